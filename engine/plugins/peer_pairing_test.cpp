// Two engines in one process, each hosting an in-process peer-session plugin through the plugin
// host: they pair by code through the engine API (the pairing-code service on 127.0.0.1), a copy
// on one reaches the other's history, and unpairing stops it.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "base/fs.h"
#include "base/json.h"
#include "engine/core.h"
#include "engine/engine.h"
#include "engine/engine_test_util.h"
#include "engine/pairing/pairing_test_util.h"
#include "engine/pairing/rendezvous_test_server.h"
#include "engine/peer/peer_test_util.h"
#include "engine/plugins/builtins.h"
#include "engine/plugins/host.h"
#include "engine/plugins/test_util.h"
#include "engine/sync/sync_service.h"
#include "internal/rendezvous/client.h"
#include "internal/rendezvous/http.h"
#include "plugin/plugin_json.h"

namespace zuvi::engine::plugins {
namespace {

namespace rpc = plugin::rpc;

class LinkedPeerPlugin;

// Pairing addresses ("addr-<name>") to the plugins listening there.
class PluginNetwork {
 public:
  void Listen(const std::string& address, LinkedPeerPlugin* p) {
    std::lock_guard lock(mu_);
    at_[address] = p;
  }
  LinkedPeerPlugin* At(const std::string& address) {
    std::lock_guard lock(mu_);
    auto it = at_.find(address);
    return it == at_.end() ? nullptr : it->second;
  }

 private:
  std::mutex mu_;
  std::map<std::string, LinkedPeerPlugin*> at_;
};

plugin::Spec PeerSpec() {
  plugin::Spec s = testing::SpecOf("builtin.p2p", {"sync_backend"});
  s.transport_kind = "peer_sessions";
  return s;
}

// The plugin side of a peer transport inside the engine: each connection is authenticated by
// both engines' authorities, and sends are carried to the other engine's receiver by the peer
// tests' fake transport.
class LinkedPeerPlugin final : public testing::BasePlugin,
                               public rpc::PeerBackend,
                               public rpc::PeerPairing,
                               public rpc::PeerDispatcher,
                               public rpc::PeerAuthorityAware,
                               public rpc::PeerReceiverAware,
                               public rpc::PeerLinkInspector,
                               public rpc::PeerDeviceInfoBridge {
 public:
  LinkedPeerPlugin(std::string name, PluginNetwork& net)
      : BasePlugin(PeerSpec(), nullptr), name_(std::move(name)), net_(net) {
    net_.Listen("addr-" + name_, this);
  }

  base::Status Bind(const base::Context& ctx, const rpc::Bind& bind) override {
    {
      std::lock_guard lock(carrier.mu);
      carrier.self = bind.self_id;
    }
    return carrier.Bind(ctx, bind);
  }
  base::Status ApplyState(const base::Context& ctx, const rpc::SyncState& state) override {
    return carrier.ApplyState(ctx, state);
  }
  base::Result<rpc::SendResult> Send(const base::Context& ctx, const rpc::Send& send,
                                     rpc::SendSource& source) override {
    return carrier.Send(ctx, send, source);
  }
  void SetPeerReceiver(rpc::PeerReceiver* r) override { carrier.SetPeerReceiver(r); }
  std::map<std::string, rpc::PeerLinkStatus> LinkSnapshots() override {
    return carrier.LinkSnapshots();
  }
  base::Result<std::vector<rpc::PeerLinkStatus>> ProbePeers(
      const base::Context& ctx, const std::vector<std::string>& ids) override {
    return carrier.ProbePeers(ctx, ids);
  }
  void SetPeerAuthority(rpc::PeerAuthority* a) override { auth_ = a; }
  void SetDeviceInfoCallbacks(
      std::function<rpc::DeviceInfo()> local,
      std::function<void(std::string_view, std::string_view, const rpc::DeviceInfo&)> report)
      override {
    local_info = std::move(local);
    report_info = std::move(report);
  }

  base::Result<rpc::ConnectResult> Connect(const base::Context&, const rpc::Connect& c) override {
    LinkedPeerPlugin* peer = net_.At(c.address);
    if (peer == nullptr) return base::Err(rpc::MakeError(rpc::kCodeUnavailable));
    engine::testing::LinkResult r = LinkTo(*peer, c.attempt_id);
    if (!r.at_dialer) return base::Err(r.at_dialer.error());
    if (!r.at_listener) return base::Err(r.at_listener.error());
    return rpc::ConnectResult{r.at_dialer->peer_id, r.at_listener->decision != "allow"};
  }
  base::Result<std::string> PairingAddress(const base::Context&, std::string_view) override {
    return "addr-" + name_;
  }

  // A new connection to peer, as the transport makes one for a pairing attempt or for a paired
  // device in its state; when both sides allow it, both report it connected and sends use it.
  engine::testing::LinkResult LinkTo(LinkedPeerPlugin& peer,
                                     std::optional<std::string> attempt = std::nullopt) {
    engine::testing::LinkResult r =
        engine::testing::Link({*auth_, name_}, {*peer.auth_, peer.name_}, std::move(attempt));
    if (!r.at_dialer || !r.at_listener || r.at_dialer->decision != "allow" ||
        r.at_listener->decision != "allow") {
      return r;
    }
    const std::string mine = *r.at_dialer->session_token;
    const std::string theirs = *r.at_listener->session_token;
    const uint64_t seq = ++events_;
    r.dial_event =
        auth_->PeerEvent(engine::testing::Ctx(), {r.dial_conn, mine, seq, "connected", true});
    r.listen_event = peer.auth_->PeerEvent(engine::testing::Ctx(),
                                           {r.listen_conn, theirs, seq, "connected", true});
    std::scoped_lock lock(carrier.mu, peer.carrier.mu);
    carrier.sessions_of[peer.carrier.self] = {r.dial_conn, mine};
    carrier.network[peer.carrier.self] = &peer.carrier;
    peer.carrier.sessions_of[carrier.self] = {r.listen_conn, theirs};
    peer.carrier.network[carrier.self] = &carrier;
    return r;
  }

  // Reports the connection ended, as the transport does when it goes away.
  base::Status EndSession(const std::string& conn, const std::string& token) {
    return auth_->PeerEvent(engine::testing::Ctx(), {conn, token, rpc::U64{1000}, "disconnected", false});
  }

  peer::testing::FakePeerPlugin carrier;
  // What the engine handed over for device information: this device's, and where the peer's goes.
  std::function<rpc::DeviceInfo()> local_info;
  std::function<void(std::string_view, std::string_view, const rpc::DeviceInfo&)> report_info;

 private:
  std::string name_;
  PluginNetwork& net_;
  rpc::PeerAuthority* auth_ = nullptr;
  uint64_t events_ = 0;
};

// One engine with its plugin host, sync and the linked peer plugin as "builtin.p2p".
struct Node {
  [[nodiscard]] ::testing::AssertionResult Open(const base::Context& ctx, base::ManualClock& clock,
                                                const std::string& dir, const std::string& rv_url,
                                                PluginNetwork& net, std::string name) {
    plugin = std::make_shared<LinkedPeerPlugin>(std::move(name), net);
    sync::SyncParts parts = sync::NewSync();
    service = parts.service;
    HostOptions ho;
    ho.pipeline = pipeline::Pipeline::New({});
    PluginInstance inst;
    inst.plugin = plugin;
    inst.builtin = true;
    ho.plugins.push_back(std::move(inst));
    ho.sync = service;
    auto h = Host::New(std::move(ho));
    if (!h) return ::testing::AssertionFailure() << h.error().message();
    host = *h;
    service->SetBackendSource(host);
    Options o;
    o.data_dir = dir;
    o.clock = &clock;
    o.local_device_info = local_device_info;
    o.neighbours.dispatch = std::move(parts.dispatch);
    o.neighbours.received = std::move(parts.received);
    auto rv = rendezvous::Client::New(rv_url, rendezvous::NewCurlHttpClient(5000));
    if (!rv) return ::testing::AssertionFailure() << rv.error().message();
    o.rendezvous = std::make_shared<const rendezvous::Client>(std::move(*rv));
    host->Wire(o);
    if (auto opened = engine.Open(ctx, std::move(o), true); !opened) return opened;
    return engine::testing::UpdateSettingsWith(*engine, ctx, [](Settings& s) {
      s.sync.enabled = true;
      s.sync.automatic = true;
    });
  }
  std::string self() { return engine->core().ident->DeviceID(); }
  std::shared_ptr<peer::PeerSessionBackend> backend() {
    auto all = host->peers()->Backends();
    return all.empty() ? nullptr : all.front();
  }

  DeviceInfo local_device_info{"computer", "linux"};
  engine::testing::FixtureEngine engine;
  std::shared_ptr<sync::SyncService> service;
  std::shared_ptr<Host> host;
  std::shared_ptr<LinkedPeerPlugin> plugin;
};

class PeerPairingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a_.local_device_info = {"phone", "android"};
    ASSERT_TRUE(a_.Open(ctx_, clock_, dir_.Sub("a"), rv_.url(), net_, "alpha"));
    ASSERT_TRUE(b_.Open(ctx_, clock_, dir_.Sub("b"), rv_.url(), net_, "beta"));
  }
  void TearDown() override {
    a_.engine.Close(ctx_);
    b_.engine.Close(ctx_);
  }

  // Follows the operation through the engine's events until it ends.
  Operation AwaitOperation(Node& n, const std::string& id) {
    auto sub = n.engine->SubscribeEvents(ctx_);
    EXPECT_TRUE(sub);
    for (;;) {
      auto op = n.engine->GetOperation(ctx_, id);
      if (!op) {
        ADD_FAILURE() << op.error().message();
        return {};
      }
      if (op->phase == operation_phases::kSucceeded || op->phase == operation_phases::kFailed) {
        return *op;
      }
      if (!sub || !(*sub)->Next(ctx_)) {
        ADD_FAILURE() << "the event stream ended";
        return *op;
      }
    }
  }
  // Approves the peer's device and its pending bindings on n.
  void Approve(Node& n, const std::string& peer_id) {
    auto d = n.engine->GetDevice(ctx_, peer_id);
    ASSERT_TRUE(d) << d.error().message();
    ApproveDeviceRequest req;
    req.id = peer_id;
    req.expected_revision = d->revision;
    req.expected_fingerprint = d->fingerprint;
    for (const DeviceBinding& b : d->bindings) req.bindings.push_back({b.id, b.revision});
    auto done = n.engine->ApproveDevice(ctx_, req);
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(done->trust, "trusted");
  }
  // a joins b's pairing code, both approve, and a's transport connects to b: both allow it.
  void PairAndLink(engine::testing::LinkResult& link) {
    auto code = b_.engine->CreatePairingCode(ctx_);
    ASSERT_TRUE(code) << code.error().message();
    auto op_id = a_.engine->JoinByCode(ctx_, {"", "join-1", code->code});
    ASSERT_TRUE(op_id) << op_id.error().message();
    Operation op = AwaitOperation(a_, *op_id);
    ASSERT_EQ(op.phase, operation_phases::kSucceeded) << (op.error ? op.error->Text() : "");
    ASSERT_TRUE(op.pairing.has_value());
    EXPECT_EQ(op.pairing->peer_id, b_.self());

    // Both sides approve; the transport's next connection is allowed on both.
    Approve(a_, b_.self());
    Approve(b_, a_.self());
    link = a_.plugin->LinkTo(*b_.plugin);
    ASSERT_TRUE(link.at_dialer && link.at_listener);
    ASSERT_EQ(link.at_dialer->decision, "allow");
    ASSERT_EQ(link.at_listener->decision, "allow");
    ASSERT_TRUE(link.dial_event);
    ASSERT_TRUE(link.listen_event);
  }
  std::string CommitText(Node& n, const std::string& request_id, std::string_view text) {
    base::BytesReader reader(text);
    ContentInput in;
    in.representations.push_back({"text/plain", static_cast<int64_t>(text.size()), &reader});
    auto h = n.engine->ImportContent(ctx_, in);
    EXPECT_TRUE(h) << (h ? "" : h.error().message());
    CommitRequest req;
    req.request_id = request_id;
    req.lease_id = h ? h->lease_id : "";
    SubmissionResult result;
    EXPECT_TRUE(n.engine->CommitContent(ctx_, req, &result));
    n.backend()->WaitIdle();
    return result.sync_disposition;
  }
  // The origins of n's history items, newest first: "<kind> <device>".
  std::vector<std::string> HistoryOrigins(Node& n) {
    std::vector<std::string> out;
    auto page = n.engine->ListHistory(ctx_, {});
    EXPECT_TRUE(page);
    if (page) {
      for (const auto& item : page->items) {
        out.push_back(item.origin.kind + " " + item.origin.device_id);
      }
    }
    return out;
  }

  engine::testing::TempDir dir_;
  base::ManualClock clock_{1'700'000'000'000};
  base::Context ctx_ = base::Context::Background(clock_);
  engine::testing::FakeRendezvous rv_{clock_};
  PluginNetwork net_;
  Node a_;
  Node b_;
};

TEST_F(PeerPairingTest, PairedByCodeACopyArrivesAndUnpairingStopsIt) {
  // The plugin host made the peer-session backend; pairing finds it.
  ASSERT_NE(a_.backend(), nullptr);
  EXPECT_EQ(a_.backend()->ID(), "builtin.p2p");
  EXPECT_EQ(a_.plugin->carrier.bound.backend_id, "builtin.p2p");
  EXPECT_GE(a_.plugin->carrier.Applied().size(), 1u);

  engine::testing::LinkResult link;
  ASSERT_NO_FATAL_FAILURE(PairAndLink(link));
  ASSERT_TRUE(a_.backend()->Push(ctx_));
  ASSERT_EQ(a_.backend()->LiveTargets().size(), 1u);

  EXPECT_EQ(CommitText(a_, "c1", "copied on alpha"), "queued");
  const std::vector<std::string> received = {"remote_device " + a_.self()};
  EXPECT_EQ(HistoryOrigins(b_), received);

  // Unpairing on b ends the session there: the next copy on a reaches nothing.
  auto d = b_.engine->GetDevice(ctx_, a_.self());
  ASSERT_TRUE(d);
  ASSERT_TRUE(b_.engine->UnpairDevice(ctx_, {a_.self(), d->revision}));
  EXPECT_TRUE(b_.backend()->LiveTargets().empty());
  CommitText(a_, "c2", "copied after unpairing");
  EXPECT_EQ(HistoryOrigins(b_), received);
  // Nor does b's authority let a back in.
  engine::testing::LinkResult again = a_.plugin->LinkTo(*b_.plugin);
  ASSERT_TRUE(again.at_listener);
  EXPECT_NE(again.at_listener->decision, "allow");
}

// Pairing by an exported ticket, which pairs once; then each side trusts the other by its
// fingerprint as the user would type it, authorises the binding and names the device.
TEST_F(PeerPairingTest, PairedByTicketOnceThenTrustedAuthorisedAndRenamed) {
  auto ticket = b_.engine->ExportPairingTicket(ctx_);
  ASSERT_TRUE(ticket) << ticket.error().message();
  auto op_id = a_.engine->JoinByTicket(ctx_, {"", "ticket-1", ticket->ticket});
  ASSERT_TRUE(op_id) << op_id.error().message();
  Operation op = AwaitOperation(a_, *op_id);
  ASSERT_EQ(op.phase, operation_phases::kSucceeded) << (op.error ? op.error->Text() : "");
  ASSERT_TRUE(op.pairing.has_value());
  EXPECT_EQ(op.pairing->peer_id, b_.self());
  EXPECT_TRUE(op.pairing->awaiting_local_approval);
  // The issuer knows the joiner came through its ticket; the joiner's record of b did not.
  auto at_b = b_.engine->GetDevice(ctx_, a_.self());
  ASSERT_TRUE(at_b) << at_b.error().message();
  ASSERT_EQ(at_b->bindings.size(), 1u);
  EXPECT_TRUE(at_b->bindings[0].ticket);
  auto at_a = a_.engine->GetDevice(ctx_, b_.self());
  ASSERT_TRUE(at_a) << at_a.error().message();
  EXPECT_EQ(at_a->fingerprint, op.pairing->fingerprint);
  ASSERT_EQ(at_a->bindings.size(), 1u);
  EXPECT_FALSE(at_a->bindings[0].ticket);

  // The ticket was used up by that join.
  auto twice = a_.engine->JoinByTicket(ctx_, {"", "ticket-2", ticket->ticket});
  ASSERT_TRUE(twice) << twice.error().message();
  Operation refused = AwaitOperation(a_, *twice);
  ASSERT_EQ(refused.phase, operation_phases::kFailed);
  ASSERT_TRUE(refused.error.has_value());
  EXPECT_EQ(refused.error->message, "could not reach the device");

  for (auto [n, peer] : {std::pair{&a_, b_.self()}, std::pair{&b_, a_.self()}}) {
    auto d = n->engine->GetDevice(ctx_, peer);
    ASSERT_TRUE(d);
    std::string typed;
    for (size_t i = 0; i < d->fingerprint.size(); ++i) {
      if (i % 4 == 0) typed += ' ';
      typed += static_cast<char>(std::tolower(static_cast<unsigned char>(d->fingerprint[i])));
    }
    auto trusted = n->engine->TrustDevice(ctx_, {peer, d->revision, typed});
    ASSERT_TRUE(trusted) << trusted.error().message();
    EXPECT_EQ(trusted->trust, "trusted");
    ASSERT_EQ(trusted->bindings.size(), 1u);
    EXPECT_EQ(trusted->bindings[0].state, "pending");
    auto authorised =
        n->engine->AuthorizeBinding(ctx_, trusted->bindings[0].id, trusted->bindings[0].revision);
    ASSERT_TRUE(authorised) << authorised.error().message();
    EXPECT_EQ(authorised->state, "authorized");
  }
  engine::testing::LinkResult link = a_.plugin->LinkTo(*b_.plugin);
  ASSERT_TRUE(link.at_dialer && link.at_listener);
  EXPECT_EQ(link.at_dialer->decision, "allow");
  EXPECT_EQ(link.at_listener->decision, "allow");

  auto d = a_.engine->GetDevice(ctx_, b_.self());
  ASSERT_TRUE(d);
  auto renamed = a_.engine->RenameDevice(ctx_, {b_.self(), d->revision, "Beta desk"});
  ASSERT_TRUE(renamed) << renamed.error().message();
  {
    std::lock_guard lock(a_.plugin->carrier.mu);
    a_.plugin->carrier.links[b_.self()] = {b_.self(), "connected", "direct", 12, clock_.Now()};
  }
  auto peers = a_.engine->ListPeers(ctx_);
  ASSERT_TRUE(peers) << peers.error().message();
  ASSERT_EQ(peers->size(), 1u);
  EXPECT_EQ((*peers)[0].kind, "device");
  ASSERT_TRUE((*peers)[0].device.has_value());
  EXPECT_EQ((*peers)[0].device->name, "Beta desk");
  // The binding shows the session and the link the transport reports.
  const DeviceBinding& shown = (*peers)[0].device->bindings.at(0);
  EXPECT_EQ(shown.connection, "connected");
  EXPECT_EQ(shown.connection_path, "direct");
  EXPECT_EQ(shown.latency_ms, 12);
  EXPECT_EQ(shown.last_checked_ms, clock_.Now());
  // b sees the session from its side too, with no link report of its transport.
  auto at_b_now = b_.engine->GetDevice(ctx_, a_.self());
  ASSERT_TRUE(at_b_now);
  EXPECT_EQ(at_b_now->bindings.at(0).connection, "connected");
  EXPECT_EQ(at_b_now->bindings.at(0).connection_path, "");
}

// A join is keyed by its request ID and normalised code: repeating it, however the code was
// typed, finds the same operation, also once the engine can no longer start one.
TEST_F(PeerPairingTest, ARepeatedJoinIsTheSameOperation) {
  auto code = b_.engine->CreatePairingCode(ctx_);
  ASSERT_TRUE(code) << code.error().message();
  auto op_id = a_.engine->JoinByCode(ctx_, {"", "join-1", code->code});
  ASSERT_TRUE(op_id) << op_id.error().message();
  ASSERT_EQ(AwaitOperation(a_, *op_id).phase, operation_phases::kSucceeded);

  const std::string digits = code->code.substr(0, 3) + code->code.substr(4);
  for (const std::string& typed : {digits, digits.substr(0, 3) + " " + digits.substr(3),
                                   digits.substr(0, 3) + "\u2013" + digits.substr(3)}) {
    auto again = a_.engine->JoinByCode(ctx_, {"", "join-1", typed});
    ASSERT_TRUE(again) << typed << ": " << again.error().message();
    EXPECT_EQ(*again, *op_id) << typed;
  }
  const std::string other = digits == "000000" ? "111-111" : "000-000";
  auto reused = a_.engine->JoinByCode(ctx_, {"", "join-1", other});
  ASSERT_FALSE(reused);
  EXPECT_EQ(ErrorOf(reused.error()).code, "conflict");

  // The same request while the engine cannot start one is still its operation; a new one is
  // refused.
  const auto kept_while = [&](std::string_view step, std::string_view code_name,
                              std::string_view message) {
    auto same = a_.engine->JoinByCode(ctx_, {"", "join-1", code->code});
    ASSERT_TRUE(same) << step << ": " << same.error().message();
    EXPECT_EQ(*same, *op_id) << step;
    auto fresh = a_.engine->JoinByCode(ctx_, {"", "join-2", code->code});
    ASSERT_FALSE(fresh) << step;
    EXPECT_EQ(ErrorOf(fresh.error()).code, code_name) << step;
    EXPECT_EQ(ErrorOf(fresh.error()).message, message) << step;
  };
  ASSERT_TRUE(a_.engine->SetRuntimeState(ctx_, "suspended"));
  kept_while("suspended", "suspended", "the host suspended networking");
  ASSERT_TRUE(a_.engine->Stop(ctx_));
  kept_while("stopped", "invalid_state", "the engine is not running");
}

// The host hands the built-in transport this device's information and takes the peer's through
// the authority: only a report on the peer's live session with its token is stored.
TEST_F(PeerPairingTest, PairedDevicesLearnEachOthersDeviceInformation) {
  ASSERT_TRUE(a_.plugin->local_info && b_.plugin->report_info);
  const rpc::DeviceInfo from_a = a_.plugin->local_info();
  EXPECT_EQ(from_a, (rpc::DeviceInfo{"phone", "android"}));
  EXPECT_EQ(b_.plugin->local_info(), (rpc::DeviceInfo{"computer", "linux"}));

  engine::testing::LinkResult link;
  ASSERT_NO_FATAL_FAILURE(PairAndLink(link));
  auto before = b_.engine->GetDevice(ctx_, a_.self());
  ASSERT_TRUE(before) << before.error().message();
  EXPECT_FALSE(before->device_info.has_value());

  // b's transport carries a's report in on b's side of the connection.
  b_.plugin->report_info(link.listen_conn, std::string(64, '0'), from_a);
  auto unchanged = b_.engine->GetDevice(ctx_, a_.self());
  ASSERT_TRUE(unchanged);
  EXPECT_FALSE(unchanged->device_info.has_value());
  EXPECT_EQ(unchanged->revision, before->revision);

  b_.plugin->report_info(link.listen_conn, *link.at_listener->session_token, from_a);
  auto after = b_.engine->GetDevice(ctx_, a_.self());
  ASSERT_TRUE(after);
  ASSERT_TRUE(after->device_info.has_value());
  EXPECT_EQ(after->device_info->kind, "phone");
  EXPECT_EQ(after->device_info->os, "android");
  // The report is no trust change: the session's grant stays current.
  EXPECT_EQ(after->revision, before->revision);

  // Once the session ended, its token speaks for the peer no more.
  ASSERT_TRUE(b_.plugin->EndSession(link.listen_conn, *link.at_listener->session_token));
  b_.plugin->report_info(link.listen_conn, *link.at_listener->session_token,
                         rpc::DeviceInfo{"tablet", "ios"});
  auto ended = b_.engine->GetDevice(ctx_, a_.self());
  ASSERT_TRUE(ended);
  ASSERT_TRUE(ended->device_info.has_value());
  EXPECT_EQ(ended->device_info->kind, "phone");
  EXPECT_EQ(ended->device_info->os, "android");
}

// "builtin.p2p" as an external process (the test plugin announcing its declaration): the host
// binds it and pushes the first state through the process proxy, and the backend is one that
// dispatch and pairing find.
TEST(ProcessPeerBackendTest, AProcessPeerTransportIsBoundAndFound) {
  const char* bin = std::getenv("ZUVI_BIN_DIR");
  if (bin == nullptr) GTEST_SKIP() << "ZUVI_BIN_DIR not set";
  engine::testing::TempDir dir;
  base::ManualClock clock{1'700'000'000'000};
  const base::Context ctx = base::Context::Background(clock);
  auto inst = BuiltinP2PInstance(std::string(bin) + "/zuvi_testplugin");
  ASSERT_TRUE(inst) << inst.error().message();
  const std::string log = dir.Sub("peer.log");
  const std::string scenario = dir.Sub("scenario.json");
  auto wire = base::json::Marshal(BuiltinP2PSpec());
  ASSERT_TRUE(wire);
  ASSERT_TRUE(base::AtomicReplace(
      scenario, "{\"spec\":" + *wire + ",\"peer\":{\"log_file\":\"" + log + "\"}}"));
  inst->process->args = {scenario};
  inst->process->options.process_timeout_ms = 5000;
  inst->process->options.stop_timeout_ms = 2000;

  sync::SyncParts parts = sync::NewSync();
  HostOptions ho;
  ho.pipeline = pipeline::Pipeline::New({});
  ho.plugins.push_back(std::move(*inst));
  ho.sync = parts.service;
  auto host = Host::New(std::move(ho));
  ASSERT_TRUE(host);
  parts.service->SetBackendSource(*host);
  Options o;
  o.data_dir = dir.Sub("profile");
  o.clock = &clock;
  o.neighbours.dispatch = std::move(parts.dispatch);
  o.neighbours.received = std::move(parts.received);
  o.resources.max_sync_backends = 1;
  (*host)->Wire(o);
  engine::testing::FixtureEngine engine;
  ASSERT_TRUE(engine.Open(ctx, std::move(o), true));

  auto lines = base::ReadFile(log, 1 << 16);
  ASSERT_TRUE(lines);
  EXPECT_TRUE(lines->starts_with("bind\nstate 1 peers 0\n")) << *lines;
  std::vector<std::string> ids;
  for (const auto& b : parts.service->SelectBackends(std::nullopt)) ids.push_back(b->ID());
  EXPECT_EQ(ids, std::vector<std::string>{"builtin.p2p"});
  std::vector<PairingBackend> pairing = engine->core().nb.peers->PairingBackends();
  ASSERT_EQ(pairing.size(), 1u);
  EXPECT_EQ(pairing[0].id, "builtin.p2p");
  EXPECT_NE(pairing[0].pairing, nullptr);
  EXPECT_NE(pairing[0].auth, nullptr);

  // The process cannot measure its links on request: refreshing the connections reaches it as
  // the next state instead, with the network generation raised.
  const uint64_t revision = (*host)->peers()->Backends().at(0)->StateRevision();
  auto devices = engine->RefreshConnections(ctx, "");
  ASSERT_TRUE(devices) << devices.error().message();
  const uint64_t next = (*host)->peers()->Backends().at(0)->StateRevision();
  EXPECT_GT(next, revision);
  lines = base::ReadFile(log, 1 << 16);
  ASSERT_TRUE(lines);
  EXPECT_TRUE(lines->ends_with("state " + std::to_string(next) + " peers 0\n")) << *lines;

  // The peer-session backend counts towards the engine's sync backends.
  PluginInstance cloud;
  cloud.id = "test.cloud.home";
  cloud.process = PluginProcess{};
  cloud.process->path = std::string(bin) + "/zuvi_testplugin";
  cloud.process->sha256 = std::string(64, '0');
  cloud.process->spec = testing::SpecOf("test.cloud", {"sync_backend"});
  cloud.process->spec.external_channels = true;
  base::Status st = (*host)->StartExternalPlugin(ctx, cloud, {}, [] { return base::Status(); });
  EXPECT_EQ(ErrorOf(st.error()).code, codes::kLimitExceeded);
  EXPECT_EQ(ErrorOf(st.error()).message, "too many sync backends are enabled");
  engine.Close(ctx);
}

}  // namespace
}  // namespace zuvi::engine::plugins
