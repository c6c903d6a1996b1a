// Each capability adapter against the test plugin, a real child over real pipes.

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "base/io.h"
#include "internal/pluginproc/process_plugin.h"
#include "internal/pluginproc/proxy.h"
#include "internal/pluginproc/test_fixture.h"
#include "plugin/rpc/error.h"
#include "plugin/rpc/peer_transport.h"

namespace zuvi::pluginproc {
namespace {

namespace rpc = plugin::rpc;
using testing::Eventually;
using testing::Proc;

std::string_view CodeOf(const base::Status& st) { return st ? "" : rpc::CodeOf(st.error()); }

class AdapterTest : public testing::PluginTest {
 protected:
  std::unique_ptr<plugin::Plugin> Started(Spec spec, Options opts = Quick()) {
    std::unique_ptr<plugin::Plugin> p = New(std::move(spec), std::move(opts));
    base::Status init = p->Init(ctx_, host_, {});
    EXPECT_TRUE(init) << init.error().message();
    if (!init) return p;
    base::Status start = p->Start(ctx_);
    EXPECT_TRUE(start) << (start ? "" : start.error().message());
    return p;
  }
  base::Context ctx_ = base::Context::Background();
};

// ---- processor ----

TEST_F(AdapterTest, APatchIsAppliedInOrderAndOnlyWhenValid) {
  struct Case {
    std::string name, process;
    std::vector<std::string> policy_tags;
    std::vector<std::string> changes;
    std::string_view code;
  } cases[] = {
      {"tags, persistence, sync and expiry",
       R"({"patch":{"generation":"0","persist":true,"sync":false,"expire_after_ms":"1500","tags":["b","c"]}})",
       {"a", "b"},
       {"remove a", "add c", "persist on", "sync off", "expire 1500"},
       ""},
      {"equal tags change nothing", R"({"patch":{"generation":"0","tags":["a"]}})", {"a"}, {}, ""},
      {"an empty tag list removes every tag",
       R"({"patch":{"generation":"0","tags":[]}})",
       {"a", "b"},
       {"remove a", "remove b"},
       ""},
      {"no tags leaves them alone", R"({"patch":{"generation":"0"}})", {"a"}, {}, ""},
      {"an expiry of 0 is refused",
       R"({"patch":{"generation":"0","expire_after_ms":"0"}})",
       {},
       {},
       rpc::kCodeInvalidArgument},
      {"another generation is refused",
       R"({"wrong_generation":true,"patch":{"generation":"0","persist":true}})",
       {},
       {},
       rpc::kCodeInvalidState},
  };
  for (const Case& c : cases) {
    std::unique_ptr<plugin::Plugin> p =
        Started(MakeSpec(Declared({"processor"}), ",\"process\":" + c.process));
    testing::FakeProcessContext pc;
    pc.policy.tags = c.policy_tags;
    base::Status st = dynamic_cast<plugin::Processor&>(*p).Process(ctx_, pc);
    EXPECT_EQ(CodeOf(st), c.code) << c.name << (st ? "" : ": " + st.error().message());
    EXPECT_EQ(pc.changes, c.changes) << c.name;
  }
}

// ---- action ----

class FakeActionContext final : public plugin::ActionContext {
 public:
  std::string Action() const override { return action; }
  plugin::Item Item() const override { return testing::TextItem(text); }
  base::Status SetText(std::string t) override {
    result = "text:" + t;
    return {};
  }
  base::Status OpenURL(std::string_view url) override {
    result = "url:" + std::string(url);
    return {};
  }
  base::Status SetNotice(std::string_view n) override {
    result = "notice:" + std::string(n);
    return {};
  }
  base::Status ExportFile(const plugin::ExportFileSpec&) override {
    result = "export";
    return {};
  }
  std::string action = "act";
  std::string text = "hello";
  std::string result;
};

TEST_F(AdapterTest, ActionsMustAnswerTheirDeclaredEffect) {
  struct Case {
    std::string name, declared, scenario, action_id, result;
    std::string_view code;
  } cases[] = {
      {"commit_text reads the item text and returns it",
       "",
       R"({"upper":true})",
       "act",
       "text:HELLO",
       {}},
      {"an undeclared action is commit_text", "", R"({"upper":true})", "other", "text:HELLO", {}},
      {"notify", "notify", R"({"effect":"notify","notice":"done"})", "act", "notice:done", {}},
      {"open_url",
       "open_url",
       R"({"effect":"open_url","url":"https://example.com/"})",
       "act",
       "url:https://example.com/",
       {}},
      {"an answer of another effect", "open_url", R"({"effect":"notify","notice":"x"})", "act", "",
       rpc::kCodeInvalidState},
      {"a notice without text", "notify", R"({"effect":"notify"})", "act", "",
       rpc::kCodeInvalidState},
  };
  for (const Case& c : cases) {
    plugin::Spec spec = Declared({"action"});
    plugin::ActionSpec a;
    a.id = "act";
    a.title = "Act";
    a.effect = c.declared;
    spec.actions.push_back(a);
    std::unique_ptr<plugin::Plugin> p = Started(MakeSpec(spec, ",\"action\":" + c.scenario));
    FakeActionContext ac;
    ac.action = c.action_id;
    base::Status st = dynamic_cast<plugin::Actor&>(*p).Run(ctx_, ac);
    EXPECT_EQ(CodeOf(st), c.code) << c.name << (st ? "" : ": " + st.error().message());
    EXPECT_EQ(ac.result, c.result) << c.name;
  }
}

TEST_F(AdapterTest, AnEmptyActionTextIsRefused) {
  std::unique_ptr<plugin::Plugin> p = Started(MakeSpec(Declared({"action"}), R"(,"action":{})"));
  FakeActionContext ac;
  ac.text = "";
  base::Status st = dynamic_cast<plugin::Actor&>(*p).Run(ctx_, ac);
  EXPECT_EQ(CodeOf(st), rpc::kCodeInvalidState);
  EXPECT_EQ(ac.result, "");
}

// ---- observer ----

TEST_F(AdapterTest, EventsReachTheObserverOneAtATime) {
  const std::string log = Path("events.log");
  std::unique_ptr<plugin::Plugin> p =
      Started(MakeSpec(Declared({"observer"}), ",\"peer\":{\"log_file\":\"" + log + "\"}"));
  auto& observer = dynamic_cast<plugin::Observer&>(*p);
  ASSERT_TRUE(observer.OnEvent(ctx_, {"item.created", "item-1", 1700}));
  ASSERT_TRUE(observer.OnEvent(ctx_, {"item.deleted", "item-2", -5}));  // no time before 0
  EXPECT_EQ(testing::ReadText(log),
            "event item.created item-1 1700\nevent item.deleted item-2 0\n");
  ASSERT_TRUE(p->Close(ctx_));
  EXPECT_EQ(CodeOf(observer.OnEvent(ctx_, {"item.created", "item-3", 1})), rpc::kCodeUnavailable);
}

// ---- enricher ----

class FakeEnrichContext final : public plugin::EnrichContext {
 public:
  std::vector<plugin::ActionPart> Parts() const override {
    return {{"text/plain", false, "", 5}, {"text/plain", false, "", 0}};
  }
  base::Result<plugin::PartReader> OpenPart(const base::Context&, int64_t index) override {
    static const std::string kData[] = {"world", ""};
    return plugin::PartReader(std::make_unique<base::BytesReader>(std::string_view(kData[index])));
  }
  std::string Trigger() const override { return "captured"; }
  plugin::Item Item() const override { return testing::TextItem("hello"); }
  base::Status SetResult(plugin::EnrichmentResult r) override {
    result = std::move(r);
    return {};
  }
  std::optional<plugin::EnrichmentResult> result;
};

// The result as one line: status, search documents, then each asset's key, size and first byte.
std::string Describe(const plugin::EnrichmentResult& r) {
  std::string out = r.status;
  for (const auto& d : r.search_docs) out += " " + d.kind + "=" + d.text;
  for (const auto& a : r.annotations) {
    out += " " + a.type + a.payload_json;
    for (const auto& asset : a.assets) {
      out += " " + asset.key + ":" + std::to_string(asset.data.size()) +
             (asset.data.empty() ? "" : std::string(1, static_cast<char>(asset.data[0])));
    }
  }
  return out;
}

TEST_F(AdapterTest, EnrichmentAssetsAtAndPastTheirLimits) {
  struct Case {
    std::string name, enrich, result;
    std::string_view code;
  } cases[] = {
      {"two assets of the largest size fill the sum exactly",
       R"({"assets":[262144,262144],"read_parts":true})",
       "ok text=hello parts=5 0 test.v1{} a0:262144a a1:262144b",
       {}},
      {"an asset past the size of one is refused when announced",
       R"({"assets":[262145,10]})",
       "ok text=hello refused=limit_exceeded test.v1{} a1:10b",
       {}},
      {"an asset past the sum is refused when announced",
       R"({"assets":[262144,262144,1]})",
       "ok text=hello refused=limit_exceeded test.v1{} a0:262144a a1:262144b",
       {}},
      {"a skipped enrichment", R"({"skipped":true})", "skipped", {}},
      {"one stream named by two assets", R"({"assets":[10],"same_stream":true})", "",
       rpc::kCodeInvalidArgument},
      {"an asset of another size than announced", R"({"assets":[10],"wrong_size":true})", "",
       rpc::kCodeInvalidState},
  };
  for (const Case& c : cases) {
    std::unique_ptr<plugin::Plugin> p =
        Started(MakeSpec(Declared({"enricher"}), ",\"enrich\":" + c.enrich));
    FakeEnrichContext ec;
    base::Status st = dynamic_cast<plugin::Enricher&>(*p).Enrich(ctx_, ec);
    EXPECT_EQ(CodeOf(st), c.code) << c.name << (st ? "" : ": " + st.error().message());
    EXPECT_EQ(ec.result ? Describe(*ec.result) : "", c.result) << c.name;
  }
}

// ---- sync backend ----

class FakeSyncHost final : public plugin::SyncHost {
 public:
  base::Status Register(std::span<const std::string> targets) override {
    std::lock_guard<std::mutex> lock(mu);
    registered.assign(targets.begin(), targets.end());
    return {};
  }
  void Report(std::string_view target, std::string_view state,
              const std::optional<base::Error>& err) override {
    std::lock_guard<std::mutex> lock(mu);
    reports.push_back(std::string(target) + " " + std::string(state) +
                      (err ? " " + std::string(rpc::CodeOf(*err)) : ""));
    cv.notify_all();
  }
  std::vector<std::string> WaitReports(size_t n) {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return reports.size() >= n; });
    std::vector<std::string> out = reports;
    std::sort(out.begin(), out.end());
    return out;
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> registered;
  std::vector<std::string> reports;
};

plugin::SyncView View(std::vector<std::string> targets) {
  static const std::string kData = "clip text";
  plugin::SyncView v;
  v.id = "transfer-1";
  v.timestamp_ms = 1;
  v.targets = std::move(targets);
  plugin::SyncPart part;
  part.mime = "text/plain";
  part.size = static_cast<int64_t>(kData.size());
  part.open = [](const base::Context&) -> base::Result<plugin::PartReader> {
    return plugin::PartReader(std::make_unique<base::BytesReader>(std::string_view(kData)));
  };
  v.parts.push_back(std::move(part));
  plugin::SyncPart file;
  file.mime = "application/octet-stream";
  file.file = true;
  file.size = 10;
  v.parts.push_back(std::move(file));  // never offered to a process backend
  return v;
}

TEST_F(AdapterTest, ABackendRegistersAndReportsItsTargets) {
  std::unique_ptr<plugin::Plugin> p = Started(MakeSpec(
      Declared({"sync_backend"}), R"(,"backend":{"queued":true,"states":["sending","sent"]})"));
  FakeSyncHost host;
  base::Result<bool> queued =
      dynamic_cast<plugin::SyncBackend&>(*p).Submit(ctx_, View({"t1", "t2"}), host);
  ASSERT_TRUE(queued) << queued.error().message();
  EXPECT_TRUE(*queued);
  EXPECT_EQ(host.WaitReports(4),
            (std::vector<std::string>{"t1 sending", "t1 sent", "t2 sending", "t2 sent"}));
  EXPECT_EQ(host.registered, (std::vector<std::string>{"t1", "t2"}));
}

TEST_F(AdapterTest, TargetsLeftPendingGetAFinalUnavailableReport) {
  struct Case {
    std::string name, backend;
    bool ok;
  } cases[] = {
      {"the plugin did not queue the transfer", R"({"register_unqueued":true})", true},
      {"the plugin exited during the submit", R"({"exit_in_submit":true})", false},
  };
  for (const Case& c : cases) {
    std::unique_ptr<plugin::Plugin> p =
        Started(MakeSpec(Declared({"sync_backend"}), ",\"backend\":" + c.backend));
    FakeSyncHost host;
    base::Result<bool> queued =
        dynamic_cast<plugin::SyncBackend&>(*p).Submit(ctx_, View({"t1", "t2"}), host);
    EXPECT_EQ(queued.has_value(), c.ok) << c.name;
    if (queued) {
      EXPECT_FALSE(*queued) << c.name;
    }
    EXPECT_EQ(host.WaitReports(2),
              (std::vector<std::string>{"t1 failed unavailable", "t2 failed unavailable"}))
        << c.name;
  }
}

TEST_F(AdapterTest, BackendCallsNeedARunningProcess) {
  std::unique_ptr<plugin::Plugin> p = New(MakeSpec(Declared({"sync_backend"})), Quick());
  FakeSyncHost host;
  base::Result<bool> queued =
      dynamic_cast<plugin::SyncBackend&>(*p).Submit(ctx_, View({"t"}), host);
  ASSERT_FALSE(queued);
  EXPECT_EQ(rpc::CodeOf(queued.error()), rpc::kCodeUnavailable);
}

// ---- peer transport ----

rpc::Bind MakeBind() {
  rpc::Bind b;
  b.binding_id = std::string(64, 'c');
  b.self_id = "self-device";
  b.self_name = "Laptop";
  b.wire_version = 1;
  b.backend_id = "builtin.p2p";
  b.transport_kind = "peer_sessions";
  return b;
}

rpc::SyncState MakeState(uint64_t revision, std::vector<std::string> peers) {
  rpc::SyncState s;
  s.backend_id = "builtin.p2p";
  s.binding_id = std::string(64, 'c');
  s.revision.value = revision;
  s.runtime = "active";
  s.sync_enabled = true;
  s.peers.emplace();
  s.rejected.emplace();
  for (const std::string& id : peers) {
    s.peers->push_back(rpc::StatePeer{id, "", "addr-" + id, rpc::U64{1}});
  }
  return s;
}

class PeerTest : public AdapterTest {
 protected:
  std::unique_ptr<plugin::Plugin> StartedPeer(const std::string& peer_scenario,
                                              Options o = Quick()) {
    plugin::Spec spec = Declared({"sync_backend"});
    spec.transport_kind = "peer_sessions";
    log_ = Path("peer.log");
    std::string sc = peer_scenario;
    sc.insert(1, "\"log_file\":\"" + log_ + "\"" + (sc.size() > 2 ? "," : ""));
    std::unique_ptr<plugin::Plugin> p = New(MakeSpec(spec, ",\"peer\":" + sc), std::move(o));
    EXPECT_TRUE(p->Init(ctx_, host_, {}));
    return p;
  }
  std::string Log() { return testing::ReadText(log_); }
  std::string log_;
};

rpc::PeerBackend& Peer(plugin::Plugin& p) { return dynamic_cast<rpc::PeerBackend&>(p); }

TEST_F(PeerTest, BindingAndStatesWithRefusedRevisions) {
  std::unique_ptr<plugin::Plugin> p = StartedPeer(R"({"refuse":[3]})");
  EXPECT_EQ(CodeOf(Peer(*p).ApplyState(ctx_, MakeState(1, {}))), rpc::kCodeInvalidState);
  ASSERT_TRUE(Peer(*p).Bind(ctx_, MakeBind()));
  ASSERT_TRUE(Peer(*p).Bind(ctx_, MakeBind()));  // identical: nothing sent
  rpc::Bind other = MakeBind();
  other.self_name = "Desktop";
  EXPECT_EQ(CodeOf(Peer(*p).Bind(ctx_, other)), rpc::kCodeConflict);
  ASSERT_TRUE(Peer(*p).ApplyState(ctx_, MakeState(2, {"a"})));
  ASSERT_TRUE(p->Start(ctx_));
  EXPECT_EQ(CodeOf(Peer(*p).ApplyState(ctx_, MakeState(1, {"a"}))), rpc::kCodeConflict);
  EXPECT_EQ(CodeOf(Peer(*p).ApplyState(ctx_, MakeState(2, {"b"}))), rpc::kCodeConflict);
  ASSERT_TRUE(Peer(*p).ApplyState(ctx_, MakeState(2, {"a"})));  // identical: sent again
  // Adding a peer takes nothing away: the refusal stands and state 2 is wanted again.
  EXPECT_EQ(CodeOf(Peer(*p).ApplyState(ctx_, MakeState(3, {"a", "b"}))), rpc::kCodeConflict);
  rpc::SyncState null_peers = MakeState(4, {});
  null_peers.peers.reset();
  EXPECT_EQ(CodeOf(Peer(*p).ApplyState(ctx_, null_peers)), rpc::kCodeInvalidArgument);
  std::vector<std::string> many;
  for (int i = 0; i < 4097; ++i) many.push_back("p" + std::to_string(i));
  EXPECT_EQ(CodeOf(Peer(*p).ApplyState(ctx_, MakeState(4, many))), rpc::kCodeResourceExhausted);
  EXPECT_EQ(Log(), "bind\nstate 2 peers 1\nstate 2 peers 1\nrefused 3\n");
  EXPECT_EQ(Proc(*p).RuntimeStatus(), "running");
}

TEST_F(PeerTest, ARefusedRevocationRestartsThePluginWithTheNewState) {
  std::unique_ptr<plugin::Plugin> p = StartedPeer(R"({"wrong_once":")" + Path("wrong") + "\"}");
  ASSERT_TRUE(Peer(*p).Bind(ctx_, MakeBind()));
  ASSERT_TRUE(p->Start(ctx_));
  const int first = Proc(*p).ProcessPID();
  // The answer names another revision: the plugin's state is unknown, so it is restarted and
  // the state replayed before plugin.start.
  ASSERT_TRUE(Peer(*p).ApplyState(ctx_, MakeState(5, {"a", "b"})));
  ASSERT_TRUE(Eventually(
      [&] { return Proc(*p).RuntimeStatus() == "running" && Proc(*p).ProcessPID() != first; }));
  EXPECT_EQ(Log(), "bind\nstate 5 peers 2\nbind\nstate 5 peers 2\n");
}

TEST_F(PeerTest, ALargeStateGetsTimeInProportionToItsSize) {
  EXPECT_EQ(ApplyStateLimitMs(200, 0), 200);
  EXPECT_EQ(ApplyStateLimitMs(50, 0), 200);
  EXPECT_EQ(ApplyStateLimitMs(200, 64 << 20), 200 + (64 << 20) / 2000);
  Options o = Quick();
  o.process_timeout_ms = 100;  // far too short for 4 MB of peers without the size allowance
  plugin::Spec spec = Declared({"sync_backend"});
  spec.transport_kind = "peer_sessions";
  log_ = Path("peer.log");
  std::unique_ptr<plugin::Plugin> p =
      New(MakeSpec(spec, ",\"peer\":{\"log_file\":\"" + log_ + "\"}"), o);
  ASSERT_TRUE(Peer(*p).Bind(ctx_, MakeBind()));  // stored only: no process yet
  ASSERT_TRUE(p->Init(ctx_, host_, {}));
  // 4 MB in few, long records: the plugin reads and decodes them far faster than the 2 MB/s the
  // allowance assumes, even in a sanitized build on a loaded machine, while 200 ms stays too short.
  std::vector<std::string> many;
  for (int i = 0; i < 512; ++i) many.push_back("peer-" + std::to_string(i));
  rpc::SyncState big = MakeState(1, many);
  for (rpc::StatePeer& peer : *big.peers) peer.address = std::string(8000, 'x');
  const int pid = Proc(*p).ProcessPID();
  ASSERT_TRUE(Peer(*p).ApplyState(ctx_, big));
  EXPECT_EQ(Log(), "state 1 peers 512\n");
  EXPECT_EQ(Proc(*p).ProcessPID(), pid);
}

class FakePeerReceiver final : public rpc::PeerReceiver {
 public:
  base::Result<rpc::ReceiveGrant> OpenReceive(const base::Context&,
                                              const rpc::ReceiveOpen&) override {
    return rpc::ReceiveGrant{"accept", std::string(64, 'd'), ""};
  }
  base::Result<std::string> Receive(const base::Context& ctx, std::string_view,
                                    rpc::ReceiveParts& parts) override {
    for (;;) {
      auto next = parts.Next(ctx);
      if (!next) {
        if (next.error().Is(base::kErrEOF)) break;
        return base::Err(next.error());
      }
      base::Result<std::string> data = base::ReadAll(*next->second, 1 << 20);
      if (!data) return base::Err(data.error());
      std::lock_guard<std::mutex> lock(mu);
      got.push_back(std::to_string(next->first) + "=" + *data);
    }
    return std::string("committed");
  }
  std::mutex mu;
  std::vector<std::string> got;
};

TEST_F(PeerTest, ReceivedPartsArriveInOrderOnly) {
  struct Case {
    std::string order, answer;
  } cases[] = {
      {"01", "committed.ok.ok"},
      {"101", "committed.conflict.ok.ok"},
      {"001", "committed.ok.conflict.ok"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<plugin::Plugin> p = StartedPeer(R"({"parts":["hello",""]})");
    FakePeerReceiver receiver;
    dynamic_cast<rpc::PeerReceiverAware&>(*p).SetPeerReceiver(&receiver);
    ASSERT_TRUE(p->Start(ctx_));
    rpc::Connect cmd;
    cmd.attempt_id = std::string(64, 'e');
    cmd.address = "receive:" + c.order;
    base::Result<rpc::ConnectResult> r = dynamic_cast<rpc::PeerPairing&>(*p).Connect(ctx_, cmd);
    ASSERT_TRUE(r) << c.order << ": " << r.error().message();
    EXPECT_EQ(r->peer_id, c.answer) << c.order;
    EXPECT_EQ(receiver.got, (std::vector<std::string>{"0=hello", "1="})) << c.order;
    ASSERT_TRUE(p->Close(ctx_));
  }
}

TEST_F(PeerTest, PairingAddressesAreCheckedBeforeAnyCall) {
  std::unique_ptr<plugin::Plugin> p = StartedPeer("{}");
  auto& pairing = dynamic_cast<rpc::PeerPairing&>(*p);
  base::Result<std::string> qr = pairing.PairingAddress(ctx_, "qr");
  ASSERT_FALSE(qr);
  EXPECT_EQ(rpc::CodeOf(qr.error()), rpc::kCodeInvalidArgument);
  base::Result<std::string> addr = pairing.PairingAddress(ctx_, "export");
  ASSERT_TRUE(addr) << addr.error().message();
  EXPECT_EQ(*addr, "addr-export");
}

// ---- identity, peer events and send ----

class FakeAuthority final : public rpc::PeerAuthority {
 public:
  base::Result<rpc::IdentityHelloResult> IdentityHello(const base::Context&,
                                                       const rpc::IdentityHello& h) override {
    Note("hello " + h.connection_id + " " + h.direction);
    return rpc::IdentityHelloResult{"HELLO"};
  }
  base::Result<rpc::IdentityProveResult> IdentityProve(const base::Context&,
                                                       const rpc::IdentityProve& p) override {
    Note("prove " + p.connection_id);
    return rpc::IdentityProveResult{"PROOF", std::nullopt};
  }
  base::Result<rpc::PeerDecision> CheckPeer(const base::Context&,
                                            const rpc::CheckPeer& c) override {
    Note("check " + c.hello.name);
    if (check_error) return base::Err(*check_error);
    return rpc::PeerDecision{"peer-7", "allow", std::string(64, 'a'), rpc::U64{3}};
  }
  base::Status Introduce(const base::Context&, const rpc::Introduce& i) override {
    Note("introduce " + (*i.candidates)[0].id);
    return {};
  }
  base::Status PeerEvent(const base::Context&, const rpc::PeerEvent& e) override {
    Note("event " + e.state + " " + std::to_string(e.sequence.value));
    return {};
  }
  void Note(std::string s) {
    std::lock_guard<std::mutex> lock(mu);
    calls.push_back(std::move(s));
  }
  std::optional<base::Error> check_error;
  std::mutex mu;
  std::vector<std::string> calls;
};

TEST_F(PeerTest, IdentityAndPeerEventsReachTheAuthority) {
  struct Case {
    std::string name;
    bool authority;
    std::optional<base::Error> check_error;
    std::string outcome, log;
    std::vector<std::string> calls;
  } cases[] = {
      {"answers are passed on",
       true,
       std::nullopt,
       "ok.ok.ok.ok.invalid_argument.ok",
       "hello HELLO\nproof PROOF\ndecision allow peer-7\n",
       {"hello conn-1 outgoing", "prove conn-1", "check Phone", "event connected 1",
        "introduce device-2"}},
      {"a protocol error keeps its code, any other becomes internal",
       true,
       rpc::MakeError(rpc::kCodeConflict),
       "ok.ok.conflict.ok.invalid_argument.ok",
       "hello HELLO\nproof PROOF\n",
       {"hello conn-1 outgoing", "prove conn-1", "check Phone", "event connected 1",
        "introduce device-2"}},
      {"a plain engine error",
       true,
       base::Error(std::string("disk on fire")),
       "ok.ok.internal.ok.invalid_argument.ok",
       "hello HELLO\nproof PROOF\n",
       {"hello conn-1 outgoing", "prove conn-1", "check Phone", "event connected 1",
        "introduce device-2"}},
      {"without an authority",
       false,
       std::nullopt,
       "unsupported.unsupported.unsupported.invalid_argument.invalid_argument.invalid_argument",
       "",
       {}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(Path("peer.log"));
    std::unique_ptr<plugin::Plugin> p = StartedPeer("{}");
    FakeAuthority authority;
    authority.check_error = c.check_error;
    if (c.authority) dynamic_cast<rpc::PeerAuthorityAware&>(*p).SetPeerAuthority(&authority);
    ASSERT_TRUE(p->Start(ctx_));
    rpc::Connect cmd;
    cmd.attempt_id = std::string(64, 'e');
    cmd.address = "identity";
    base::Result<rpc::ConnectResult> r = dynamic_cast<rpc::PeerPairing&>(*p).Connect(ctx_, cmd);
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(r->peer_id, c.outcome) << c.name;
    EXPECT_EQ(Log(), c.log) << c.name;
    EXPECT_EQ(authority.calls, c.calls) << c.name;
    ASSERT_TRUE(p->Close(ctx_));
  }
}

class FakeSendSource final : public rpc::SendSource {
 public:
  base::Result<rpc::SendGrant> Authorize(const base::Context&, const rpc::Authorize&) override {
    std::lock_guard<std::mutex> lock(mu);
    calls.push_back("authorize");
    return rpc::SendGrant{std::string(64, '9'), rpc::U64{1}};
  }
  base::Result<plugin::PartReader> OpenPart(const base::Context&, std::string_view,
                                            int64_t index) override {
    static const std::string kData[] = {"first part", std::string(200000, 'x')};
    std::lock_guard<std::mutex> lock(mu);
    calls.push_back("open " + std::to_string(index));
    return plugin::PartReader(std::make_unique<base::BytesReader>(std::string_view(kData[index])));
  }
  base::Status ReportProgress(const base::Context&, const rpc::SendProgress& p) override {
    std::lock_guard<std::mutex> lock(mu);
    calls.push_back("progress " + p.stage + " " + std::to_string(p.bytes_sent.value));
    return {};
  }
  std::mutex mu;
  std::vector<std::string> calls;
};

rpc::Send MakeSend() {
  rpc::Send s;
  s.dispatch_id = "dispatch-1";
  s.operation_id = "op-1";
  s.peer_id = "peer-1";
  s.connection_id = "conn-1";
  s.session_token = std::string(64, 'a');
  s.content_handle = std::string(64, 'b');
  s.backend_id = "builtin.p2p";
  s.mode = "automatic";
  s.clip.wire_id = "wire-1";
  s.clip.origin = "origin-1";
  s.clip.at_ms.value = 1;
  s.clip.hash = std::string(64, 'c');
  s.clip.parts.push_back(rpc::ClipPart{0, "representation", "text/plain", "", rpc::U64{10}});
  s.clip.parts.push_back(
      rpc::ClipPart{1, "representation", "application/octet-stream", "", rpc::U64{200000}});
  return s;
}

TEST_F(PeerTest, ASendIsGrantedThenStreamedThenReported) {
  const std::vector<std::string> kFull = {"authorize", "open 0", "open 1",
                                          "progress sending 200010",
                                          "progress awaiting_receipt 200010"};
  struct Case {
    std::string name, send, log;
    std::vector<std::string> calls;
    std::string_view code;
  } cases[] = {
      {"in order",
       R"({"receipt_stage":"remote_received"})",
       "authorize ok\npart 0 ok 10\npart 1 ok 200000\nprogress sending 200010 ok\n"
       "progress awaiting_receipt 200010 ok\n",
       kFull,
       {}},
      {"a part before the grant, a token off by one character, a second grant and progress "
       "going backwards are refused",
       R"({"early_part":true,"wrong_token":true,"twice":true,"backwards":true})",
       "early permission_denied\nauthorize permission_denied\nauthorize ok\nagain conflict\n"
       "part 0 ok 10\npart 1 ok 200000\nprogress sending 200010 ok\n"
       "progress sending 0 conflict\nprogress awaiting_receipt 200010 ok\n",
       kFull,
       {}},
      {"an answer outside the accepted forms", R"({"receipt_stage":"lost"})",
       "authorize ok\npart 0 ok 10\npart 1 ok 200000\nprogress sending 200010 ok\n"
       "progress awaiting_receipt 200010 ok\n",
       kFull, rpc::kCodeInvalidArgument},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(Path("peer.log"));
    plugin::Spec spec = Declared({"sync_backend"});
    spec.transport_kind = "peer_sessions";
    log_ = Path("peer.log");
    std::unique_ptr<plugin::Plugin> p = New(
        MakeSpec(spec, ",\"peer\":{\"log_file\":\"" + log_ + "\"},\"send\":" + c.send), Quick());
    ASSERT_TRUE(p->Init(ctx_, host_, {}));
    ASSERT_TRUE(p->Start(ctx_));
    FakeSendSource source;
    base::Result<rpc::SendResult> r =
        dynamic_cast<rpc::PeerDispatcher&>(*p).Send(ctx_, MakeSend(), source);
    EXPECT_EQ(r ? "" : rpc::CodeOf(r.error()), c.code) << c.name;
    if (r) {
      EXPECT_EQ(r->state, "sent") << c.name;
    }
    EXPECT_EQ(Log(), c.log) << c.name;
    EXPECT_EQ(source.calls, c.calls) << c.name;
    ASSERT_TRUE(p->Close(ctx_));
  }
}

TEST_F(PeerTest, ASendNeedsARunningProcess) {
  plugin::Spec spec = Declared({"sync_backend"});
  spec.transport_kind = "peer_sessions";
  std::unique_ptr<plugin::Plugin> p = New(MakeSpec(spec), Quick());
  FakeSendSource source;
  base::Result<rpc::SendResult> r =
      dynamic_cast<rpc::PeerDispatcher&>(*p).Send(ctx_, MakeSend(), source);
  ASSERT_FALSE(r);
  EXPECT_EQ(rpc::CodeOf(r.error()), rpc::kCodeUnavailable);
  EXPECT_TRUE(source.calls.empty());
}

}  // namespace
}  // namespace zuvi::pluginproc
