// zuvi-p2p as a real child process driven over real pipes by the process plugin host: two plugin
// processes on 127.0.0.1 authenticate through test authorities that run the engine's identity
// exchange with real keys, then exchange clips; refused and misbehaving peers lose only their own
// connection.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/p2p/addresses.h"
#include "app/p2p/framing.h"
#include "app/p2p/plugin_spec.h"
#include "app/p2p/tls_channel.h"
#include "app/p2p/wire.h"
#include "base/encoding.h"
#include "base/fs.h"
#include "base/io.h"
#include "base/random.h"
#include "internal/identity/handshake.h"
#include "internal/identity/identity.h"
#include "internal/pluginproc/process_plugin.h"
#include "internal/pluginproc/test_fixture.h"
#include "platform/tcp.h"
#include "plugin/rpc/error.h"
#include "plugin/rpc/peer_transport.h"

namespace zuvi::p2p {
namespace {

namespace rpc = plugin::rpc;
using pluginproc::testing::Eventually;

constexpr auto kWait = std::chrono::seconds(20);

std::string B64(std::span<const uint8_t> b) { return base::EncodeBase64(b, base::kBase64RawUrl); }
std::vector<uint8_t> UnB64(std::string_view t) {
  base::Result<std::vector<uint8_t>> r = base::DecodeBase64(t, base::kBase64RawUrl);
  return r ? *r : std::vector<uint8_t>{};
}
base::Error Code(std::string_view c) { return rpc::MakeError(c); }

// The engine's side of authentication, with a real device key: hellos, possession proofs over
// the transcript of both hellos and the connection's binding, and a decision from an allow list.
class TestAuthority final : public rpc::PeerAuthority {
 public:
  explicit TestAuthority(uint8_t seed_byte) {
    std::vector<uint8_t> seed(32, seed_byte);
    id_ = *identity::Identity::FromSeed(seed);
  }
  std::string id() const { return id_->DeviceID(); }
  void Allow(const std::string& peer) {
    std::lock_guard<std::mutex> lock(mu_);
    allowed_.insert(peer);
  }

  base::Result<rpc::IdentityHelloResult> IdentityHello(const base::Context&,
                                                       const rpc::IdentityHello& h) override {
    const identity::PublicKey pk = id_->Public();
    ZUVI_ASSIGN_OR_RETURN(identity::Hello hello, identity::NewHello(pk));
    std::lock_guard<std::mutex> lock(mu_);
    ++hellos_;
    hello_at_.push_back(base::RealClock().Now());
    hello_sources_.emplace_back(h.direction, h.source_address);
    peer_hellos_.push_back(h.peer_hello);
    if (h.direction == "outgoing") dialled_for_.emplace_back(h.attempt_id, h.expected_peer_id);
    cv_.notify_all();
    Hs& hs = hs_[h.connection_id];
    hs.outgoing = h.direction == "outgoing";
    hs.binding = UnB64(h.context_binding);
    hs.mine = hello.Encode();
    return rpc::IdentityHelloResult{B64(hs.mine)};
  }
  base::Result<rpc::IdentityProveResult> IdentityProve(const base::Context&,
                                                       const rpc::IdentityProve& p) override {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = hs_.find(p.connection_id);
    if (it == hs_.end()) return base::Err(Code(rpc::kCodeNotFound));
    Hs& hs = it->second;
    const std::vector<uint8_t> peer = UnB64(p.peer_hello);
    if (peer.size() != 66) return base::Err(Code(rpc::kCodeInvalidArgument));
    hs.peer_pk.assign(peer.begin() + 2, peer.begin() + 34);
    const std::vector<uint8_t>& first = hs.outgoing ? hs.mine : peer;
    const std::vector<uint8_t>& second = hs.outgoing ? peer : hs.mine;
    ZUVI_ASSIGN_OR_RETURN(hs.transcript,
                          identity::Transcript(identity::kHandshakeTag, hs.binding, first, second));
    const identity::Signature sig = id_->Prove(
        hs.outgoing ? identity::kRoleInitiator : identity::kRoleResponder, hs.transcript);
    return rpc::IdentityProveResult{B64(sig), std::nullopt};
  }
  base::Result<rpc::PeerDecision> CheckPeer(const base::Context&,
                                            const rpc::CheckPeer& c) override {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = hs_.find(c.connection_id);
    if (it == hs_.end()) return base::Err(Code(rpc::kCodeNotFound));
    Hs hs = it->second;
    hs_.erase(it);
    const uint8_t role = hs.outgoing ? identity::kRoleResponder : identity::kRoleInitiator;
    if (!identity::VerifyProof(hs.peer_pk, role, UnB64(c.peer_proof), hs.transcript)) {
      return base::Err(Code(rpc::kCodeBadProof));
    }
    rpc::PeerDecision d;
    d.peer_id = identity::DeviceID(hs.peer_pk);
    names_[d.peer_id] = c.hello.name;
    if (allowed_.count(d.peer_id) == 0) {
      d.decision = "reject";
      return d;
    }
    d.decision = "allow";
    d.session_token = base::RandomHex(32);
    tokens_[c.connection_id] = {d.peer_id, *d.session_token};
    return d;
  }
  base::Status Introduce(const base::Context&, const rpc::Introduce&) override { return {}; }
  base::Status PeerEvent(const base::Context&, const rpc::PeerEvent& e) override {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = tokens_.find(e.connection_id);
    if (it == tokens_.end()) return base::Err(Code(rpc::kCodeNotFound));
    if (it->second.second != e.session_token) return base::Err(Code(rpc::kCodePermissionDenied));
    if (e.state == "connected") {
      live_[e.connection_id] = it->second;
    } else {
      live_.erase(e.connection_id);
      ++disconnects_;
    }
    cv_.notify_all();
    return {};
  }

  // A live session with peer: (connection ID, token); waits for one.
  std::optional<std::pair<std::string, std::string>> WaitLive(const std::string& peer) {
    std::unique_lock<std::mutex> lock(mu_);
    std::optional<std::pair<std::string, std::string>> found;
    cv_.wait_for(lock, kWait, [&] {
      for (const auto& [conn, pt] : live_) {
        if (pt.first == peer) found = std::make_pair(conn, pt.second);
      }
      return found.has_value();
    });
    return found;
  }
  bool WaitNotLive(const std::string& peer) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, kWait, [&] {
      for (const auto& [conn, pt] : live_) {
        if (pt.first == peer) return false;
      }
      return true;
    });
  }
  size_t LiveCount() {
    std::lock_guard<std::mutex> lock(mu_);
    return live_.size();
  }
  int hellos() {
    std::lock_guard<std::mutex> lock(mu_);
    return hellos_;
  }
  // Real-clock milliseconds of each hello, in order.
  std::vector<int64_t> hello_times() {
    std::lock_guard<std::mutex> lock(mu_);
    return hello_at_;
  }
  // The direction and source address of each hello, in order, once there are n of them (what
  // came by the deadline otherwise).
  std::vector<std::pair<std::string, std::optional<std::string>>> WaitHelloSources(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, kWait, [&] { return hello_sources_.size() >= n; });
    return hello_sources_;
  }
  // The peer's hello each hello request handed over, in order.
  std::vector<std::optional<std::string>> PeerHellos() {
    std::lock_guard<std::mutex> lock(mu_);
    return peer_hellos_;
  }
  // What each outgoing hello named: its pairing attempt and the device it was dialled for.
  std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> DialledFor() {
    std::lock_guard<std::mutex> lock(mu_);
    return dialled_for_;
  }
  std::string NameOf(const std::string& peer) {
    std::lock_guard<std::mutex> lock(mu_);
    return names_[peer];
  }

 private:
  struct Hs {
    bool outgoing = false;
    std::vector<uint8_t> binding, mine, peer_pk;
    identity::Digest transcript{};
  };
  std::shared_ptr<const identity::Identity> id_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<std::string> allowed_;
  std::map<std::string, Hs> hs_;
  std::map<std::string, std::pair<std::string, std::string>> tokens_, live_;
  std::map<std::string, std::string> names_;
  int hellos_ = 0;
  std::vector<int64_t> hello_at_;
  std::vector<std::pair<std::string, std::optional<std::string>>> hello_sources_;
  std::vector<std::optional<std::string>> peer_hellos_;
  std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> dialled_for_;
  int disconnects_ = 0;
};

// Takes every clip and keeps its parts; the outcome of each Receive is recorded.
class TestReceiver final : public rpc::PeerReceiver {
 public:
  base::Result<rpc::ReceiveGrant> OpenReceive(const base::Context&,
                                              const rpc::ReceiveOpen& open) override {
    std::lock_guard<std::mutex> lock(mu_);
    ++opened_;
    last_clip_ = open.clip;
    if (discard_) return rpc::ReceiveGrant{"discard", std::nullopt, "limit_exceeded"};
    return rpc::ReceiveGrant{"accept", base::RandomHex(32), ""};
  }
  base::Result<std::string> Receive(const base::Context& ctx, std::string_view,
                                    rpc::ReceiveParts& parts) override {
    std::vector<std::string> got;
    for (;;) {
      auto next = parts.Next(ctx);
      if (!next) {
        if (next.error().Is(base::kErrEOF)) break;
        Finish("error");
        return base::Err(next.error());
      }
      base::Result<std::string> data = base::ReadAll(*next->second, 64 << 20);
      if (!data) {
        Finish("error");
        return base::Err(data.error());
      }
      got.push_back(std::move(*data));
    }
    std::lock_guard<std::mutex> lock(mu_);
    clips_.push_back(std::move(got));
    outcomes_.push_back("committed");
    cv_.notify_all();
    return std::string("committed");
  }
  void Finish(const std::string& outcome) {
    std::lock_guard<std::mutex> lock(mu_);
    outcomes_.push_back(outcome);
    cv_.notify_all();
  }
  bool WaitOutcomes(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, kWait, [&] { return outcomes_.size() >= n; });
  }
  std::vector<std::string> outcomes() {
    std::lock_guard<std::mutex> lock(mu_);
    return outcomes_;
  }
  std::vector<std::vector<std::string>> clips() {
    std::lock_guard<std::mutex> lock(mu_);
    return clips_;
  }
  int opened() {
    std::lock_guard<std::mutex> lock(mu_);
    return opened_;
  }
  void set_discard(bool d) {
    std::lock_guard<std::mutex> lock(mu_);
    discard_ = d;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::vector<std::string>> clips_;
  std::vector<std::string> outcomes_;
  rpc::Clip last_clip_;
  int opened_ = 0;
  bool discard_ = false;
};

// A reader that fails after the given number of bytes.
class FailingReader final : public base::Reader {
 public:
  FailingReader(std::string data, size_t fail_at) : data_(std::move(data)), fail_at_(fail_at) {}
  base::Result<size_t> Read(std::span<uint8_t> buf) override {
    if (pos_ >= fail_at_) return base::Err("disk went away");
    const size_t n = std::min({buf.size(), data_.size() - pos_, fail_at_ - pos_});
    std::copy_n(data_.data() + pos_, n, buf.data());
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  size_t fail_at_;
  size_t pos_ = 0;
};

class TestSource final : public rpc::SendSource {
 public:
  explicit TestSource(std::vector<std::string> parts, size_t fail_at = SIZE_MAX)
      : parts_(std::move(parts)), fail_at_(fail_at) {}
  base::Result<rpc::SendGrant> Authorize(const base::Context&, const rpc::Authorize&) override {
    return rpc::SendGrant{std::string(64, 'a'), rpc::U64{1}};
  }
  base::Result<plugin::PartReader> OpenPart(const base::Context&, std::string_view,
                                            int64_t index) override {
    const std::string& p = parts_.at(static_cast<size_t>(index));
    return plugin::PartReader(std::make_unique<FailingReader>(p, std::min(fail_at_, p.size())));
  }
  base::Status ReportProgress(const base::Context&, const rpc::SendProgress& p) override {
    std::lock_guard<std::mutex> lock(mu_);
    stages_.push_back(p.stage);
    return {};
  }
  std::vector<std::string> stages() {
    std::lock_guard<std::mutex> lock(mu_);
    return stages_;
  }

 private:
  std::vector<std::string> parts_;
  size_t fail_at_;
  std::mutex mu_;
  std::vector<std::string> stages_;
};

rpc::Clip MakeClip(const std::vector<std::string>& parts) {
  rpc::Clip c;
  c.wire_id = "wire-" + base::RandomHex(4);
  c.origin = "origin-1";
  c.at_ms.value = 1700000000000;
  c.hash = std::string(64, 'b');
  for (size_t i = 0; i < parts.size(); ++i) {
    const bool file = parts[i].size() > 1000;
    c.parts.push_back(rpc::ClipPart{static_cast<int64_t>(i), file ? "file" : "representation",
                                    file ? "application/octet-stream" : "text/plain",
                                    file ? "blob.bin" : "", rpc::U64{parts[i].size()}});
  }
  return c;
}

// One device: a zuvi-p2p process behind the process plugin host, with its own key. A non-empty
// listing is the file that the plugin's test build reads the devices it discovers from.
struct Node {
  Node(const std::string& bin, const std::string& pin, uint8_t seed, std::string name,
       uint16_t port = 0, const std::string& listing = "")
      : auth(seed), name(std::move(name)) {
    pluginproc::Spec s;
    s.path = bin;
    s.sha256 = pin;
    s.expected = PluginSpec();
    s.relay_bridges = true;
    if (!listing.empty()) s.env.push_back("ZUVI_P2P_LISTED_DISCOVERY=" + listing);
    pluginproc::Options o;
    o.backoff_ms = {5};
    o.process_timeout_ms = 5000;  // sanitizer builds on a shared machine are slow
    o.stop_timeout_ms = 3000;
    o.send_timeout_ms = 60000;
    o.on_stderr_tail = [this](std::string_view, int exit_code,
                              const std::vector<std::string>& lines) {
      std::lock_guard<std::mutex> lock(ends_mu);
      std::string text = "exit " + std::to_string(exit_code) + ":";
      for (const std::string& line : lines) text += "\n" + line;
      ends.push_back(std::move(text));
    };
    plugin = pluginproc::New(std::move(s), o);
    dynamic_cast<rpc::PeerAuthorityAware&>(*plugin).SetPeerAuthority(&auth);
    dynamic_cast<rpc::PeerReceiverAware&>(*plugin).SetPeerReceiver(&receiver);
    plugin::Config config;
    config["listen"] = base::json::Value::String("127.0.0.1:" + std::to_string(port));
    config["discovery"] = base::json::Value::Bool(!listing.empty());
    config["keepalive_ms"] = base::json::Value::Number("1000");
    base::Status st = plugin->Init(ctx, host, config);
    EXPECT_TRUE(st) << (st ? "" : st.error().message());
    rpc::Bind b;
    b.binding_id = std::string(64, static_cast<char>('a' + seed % 6));
    b.self_id = auth.id();
    b.self_name = this->name;
    b.wire_version = 1;
    b.backend_id = "builtin.p2p";
    b.transport_kind = "peer_sessions";
    bind = b;
    EXPECT_TRUE(Backend().Bind(ctx, b));
    EXPECT_TRUE(Backend().ApplyState(ctx, State({})));
    st = plugin->Start(ctx);
    EXPECT_TRUE(st) << (st ? "" : st.error().message());
    base::Result<std::string> a = Pairing().PairingAddress(ctx, "export");
    EXPECT_TRUE(a) << (a ? "" : a.error().message());
    if (a) address = *a;
  }
  ~Node() {
    if (plugin) (void)plugin->Close(ctx);
  }

  rpc::SyncState State(const std::vector<const Node*>& peers) {
    rpc::SyncState s;
    s.backend_id = "builtin.p2p";
    s.binding_id = bind.binding_id;
    s.revision.value = ++revision;
    s.runtime = "active";
    s.device_name = name;
    s.sync_enabled = true;
    s.peers.emplace();
    s.rejected.emplace();
    for (const Node* p : peers) {
      s.peers->push_back(rpc::StatePeer{p->auth.id(), p->name, p->address, rpc::U64{1}});
    }
    return s;
  }
  rpc::PeerBackend& Backend() { return dynamic_cast<rpc::PeerBackend&>(*plugin); }
  rpc::PeerPairing& Pairing() { return dynamic_cast<rpc::PeerPairing&>(*plugin); }

  base::Result<rpc::SendResult> SendTo(Node& peer, const std::vector<std::string>& parts,
                                       TestSource& source) {
    std::optional<std::pair<std::string, std::string>> live = auth.WaitLive(peer.auth.id());
    if (!live) return base::Err("no live session");
    rpc::Send send;
    send.dispatch_id = "dispatch-1";
    send.operation_id = "op-1";
    send.peer_id = peer.auth.id();
    send.connection_id = live->first;
    send.session_token = live->second;
    send.content_handle = std::string(64, 'c');
    send.clip = MakeClip(parts);
    send.backend_id = "builtin.p2p";
    send.mode = "automatic";
    return dynamic_cast<rpc::PeerDispatcher&>(*plugin).Send(ctx, send, source);
  }

  base::Context ctx = base::Context::Background();
  pluginproc::testing::RecordingHost host;
  TestAuthority auth;
  TestReceiver receiver;
  std::string name;
  rpc::Bind bind;
  uint64_t revision = 0;
  std::string address;
  std::mutex ends_mu;
  // Each end of a plugin process that wrote to its standard error: its exit code and last lines.
  std::vector<std::string> ends;  // guarded by ends_mu
  std::unique_ptr<plugin::Plugin> plugin;
};

class P2PTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* dir = std::getenv("ZUVI_BIN_DIR");
    if (dir == nullptr) GTEST_SKIP() << "ZUVI_BIN_DIR not set";
    bin_ = std::string(dir) + "/zuvi-p2p";
    static const std::string pin = pluginproc::testing::FileSha256(bin_);
    pin_ = pin;
  }
  std::unique_ptr<Node> MakeNode(uint8_t seed, const std::string& name, uint16_t port = 0) {
    return std::make_unique<Node>(bin_, pin_, seed, name, port);
  }
  // A node whose plugin discovers the devices listed in the file listing.
  std::unique_ptr<Node> MakeListingNode(uint8_t seed, const std::string& name,
                                        const std::string& listing) {
    const std::string bin = bin_ + "-listed-discovery";
    static const std::string pin = pluginproc::testing::FileSha256(bin);
    return std::make_unique<Node>(bin, pin, seed, name, 0, listing);
  }
  // Pairs a with b by a dial from a, both allowing each other.
  static void Pair(Node& a, Node& b) {
    a.auth.Allow(b.auth.id());
    b.auth.Allow(a.auth.id());
    rpc::Connect c;
    c.attempt_id = base::RandomHex(32);
    c.address = b.address;
    c.expected_peer_id = b.auth.id();
    base::Result<rpc::ConnectResult> r = a.Pairing().Connect(a.ctx, c);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->peer_id, b.auth.id());
    EXPECT_FALSE(r->awaiting_remote_approval);
  }
  std::string bin_, pin_;
};

// Plugins that ran, alone or connected, stop cleanly: each process ends with exit code 0, with
// no report of memory left behind (in sanitized builds such a report ends it with another code).
TEST_F(P2PTest, PluginsStopWithExitCodeZero) {
  for (const bool connected : {false, true}) {
    SCOPED_TRACE(connected ? "connected" : "alone");
    std::unique_ptr<Node> a = MakeNode(connected ? 42 : 40, "Laptop");
    std::unique_ptr<Node> b = MakeNode(connected ? 43 : 41, "Desktop");
    if (connected) {
      Pair(*a, *b);
      ASSERT_TRUE(a->auth.WaitLive(b->auth.id()));
    }
    for (Node* n : {a.get(), b.get()}) {
      ASSERT_TRUE(n->plugin->Close(n->ctx));
      std::lock_guard<std::mutex> lock(n->ends_mu);
      for (const std::string& end : n->ends) {
        EXPECT_TRUE(end.starts_with("exit 0:")) << n->name << ": " << end;
      }
    }
  }
}

TEST_F(P2PTest, PairedPluginsExchangeClipsBothWays) {
  std::unique_ptr<Node> a = MakeNode(1, "Laptop");
  std::unique_ptr<Node> b = MakeNode(2, "Desktop");
  ASSERT_EQ(a->address.rfind("127.0.0.1:", 0), 0u) << a->address;
  Pair(*a, *b);
  ASSERT_TRUE(b->auth.WaitLive(a->auth.id()));
  EXPECT_EQ(b->auth.NameOf(a->auth.id()), "Laptop");
  // The pairing dial names its attempt only: the engine's attempt holds the device it expects.
  const auto dials = a->auth.DialledFor();
  ASSERT_EQ(dials.size(), 1u);
  EXPECT_TRUE(dials[0].first.has_value());
  EXPECT_FALSE(dials[0].second.has_value());

  // A text, an empty part and a file larger than many frames and stream windows.
  std::string file(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 131 % 251);
  const std::vector<std::string> parts = {"hello from the laptop", "", file};
  TestSource source(parts);
  base::Result<rpc::SendResult> r = a->SendTo(*b, parts, source);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->state, "sent");
  EXPECT_EQ(r->receipt_stage, "remote_received");
  ASSERT_TRUE(b->receiver.WaitOutcomes(1));
  ASSERT_EQ(b->receiver.clips().size(), 1u);
  EXPECT_TRUE(b->receiver.clips()[0] == parts);
  std::vector<std::string> stages = source.stages();
  ASSERT_FALSE(stages.empty());
  EXPECT_EQ(stages.back(), "awaiting_receipt");

  // The same session carries the other direction.
  TestSource back({"reply"});
  r = b->SendTo(*a, {"reply"}, back);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->receipt_stage, "remote_received");
  ASSERT_TRUE(a->receiver.WaitOutcomes(1));
  EXPECT_EQ(a->receiver.clips()[0], std::vector<std::string>{"reply"});

  // A receiver that discards is heard as such, and the session lives on.
  b->receiver.set_discard(true);
  TestSource again({"x"});
  r = a->SendTo(*b, {"x"}, again);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->receipt_stage, "remote_discarded");
  EXPECT_EQ(r->reason, "limit_exceeded");
}

// The hello carries the name of the latest state, so a rename reaches the devices met after it
// without a new bind.
TEST_F(P2PTest, AHelloCarriesTheNameTheEngineLastStated) {
  std::unique_ptr<Node> a = MakeNode(1, "Laptop");
  std::unique_ptr<Node> b = MakeNode(2, "Desktop");
  a->name = "Work laptop";
  ASSERT_TRUE(a->Backend().ApplyState(a->ctx, a->State({})));
  Pair(*a, *b);
  ASSERT_TRUE(b->auth.WaitLive(a->auth.id()));
  EXPECT_EQ(b->auth.NameOf(a->auth.id()), "Work laptop");
}

TEST_F(P2PTest, ARefusedConnectionIsDroppedBeforeAnyContent) {
  std::unique_ptr<Node> a = MakeNode(3, "Laptop");
  std::unique_ptr<Node> b = MakeNode(4, "Stranger");
  a->auth.Allow(b->auth.id());  // b does not allow a
  rpc::Connect c;
  c.attempt_id = base::RandomHex(32);
  c.address = b->address;
  base::Result<rpc::ConnectResult> r = a->Pairing().Connect(a->ctx, c);
  ASSERT_FALSE(r);
  EXPECT_EQ(rpc::CodeOf(r.error()), rpc::kCodePermissionDenied);
  EXPECT_EQ(a->auth.LiveCount(), 0u);
  EXPECT_EQ(b->auth.LiveCount(), 0u);
  EXPECT_EQ(b->receiver.opened(), 0);

  // A state naming the refused device keeps dialling it without ever getting through, waiting
  // longer after each refusal (1 s, then 2 s; the bounds leave room for a late hello).
  ASSERT_TRUE(a->Backend().ApplyState(a->ctx, a->State({b.get()})));
  ASSERT_TRUE(Eventually([&] { return b->auth.hellos() >= 4; }));
  EXPECT_EQ(a->auth.LiveCount(), 0u);
  EXPECT_EQ(b->receiver.opened(), 0);
  const std::vector<int64_t> at = b->auth.hello_times();
  EXPECT_GE(at[2] - at[1], 800);
  EXPECT_GE(at[3] - at[2], 1500);
}

TEST_F(P2PTest, AMisbehavingPeerCostsOnlyItsOwnConnection) {
  std::unique_ptr<Node> a = MakeNode(5, "Laptop");
  std::unique_ptr<Node> b = MakeNode(6, "Desktop");
  Pair(*a, *b);
  base::Context ctx = base::Context::Background();
  const std::vector<Endpoint> at = ParseAddressList(b->address);
  ASSERT_EQ(at.size(), 1u);
  const int64_t deadline = base::RealClock().Now() + 20000;
  // The plugin admits two unfinished connections per source host and frees a slot only once it
  // is done with the connection, which may be after this side has gone on to the next one: each
  // misbehaving connection comes from a loopback host of its own, as another peer's would.
  int next_host = 10;
  const auto dial = [&] {
    return platform::DialTcp(ctx, "127.0.0." + std::to_string(next_host++), at[0].host, at[0].port,
                             deadline);
  };

  // A peer that leaves before TLS.
  {
    base::Result<platform::TcpConn> tcp = dial();
    ASSERT_TRUE(tcp) << tcp.error().message();
  }
  base::Result<std::shared_ptr<TlsContext>> tls = TlsContext::New(base::RealClock().Now());
  ASSERT_TRUE(tls);
  // Inside TLS: an unknown frame, a frame cut short, a stop in the middle of a header.
  const std::string cases[] = {
      std::string("\x63\x00\x00\x00\x00", 5),
      EncodeFrame(FrameType::kHello, "{\"wire_version\":1}")->substr(0, 12),
      std::string("\x01\x00", 2),
      *EncodeFrame(FrameType::kHello, "not json"),
  };
  for (const std::string& bytes : cases) {
    base::Result<platform::TcpConn> tcp = dial();
    ASSERT_TRUE(tcp) << tcp.error().message();
    base::Result<std::unique_ptr<TlsChannel>> ch =
        TlsChannel::Open(ctx, std::move(*tcp), *tls, false, deadline, 5000);
    ASSERT_TRUE(ch) << ch.error().message();
    ASSERT_TRUE((*ch)->Write(base::AsBytes(bytes)));
    if (bytes.size() < 20 && bytes[0] == '\x01') {
      // Stopped mid-message: our side goes away while the plugin waits for the rest.
      (*ch)->Shutdown();
      continue;
    }
    // The plugin ends the connection without a hello of its own: reading runs into its end.
    base::Result<Frame> f = ReadFrame(**ch);
    EXPECT_FALSE(f) << "a frame of type " << static_cast<int>(f->type);
  }

  // A clip whose source fails half-way is given up on both sides...
  std::string big(1 << 20, 'z');
  TestSource broken({big}, big.size() / 2);
  base::Result<rpc::SendResult> r = a->SendTo(*b, {big}, broken);
  EXPECT_FALSE(r);
  ASSERT_TRUE(b->receiver.WaitOutcomes(1));
  EXPECT_EQ(b->receiver.outcomes()[0], "error");

  // ...and the paired session still carries the next clip.
  TestSource fine({"still here"});
  r = a->SendTo(*b, {"still here"}, fine);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->receipt_stage, "remote_received");
  ASSERT_TRUE(b->receiver.WaitOutcomes(2));
  EXPECT_EQ(b->receiver.clips().back(), std::vector<std::string>{"still here"});
}

// Each incoming connection's hello tells the engine the host it came from; a dialled one's names
// none.
TEST_F(P2PTest, IncomingHellosNameTheHostTheyCameFrom) {
  std::unique_ptr<Node> a = MakeNode(30, "Laptop");
  std::unique_ptr<Node> b = MakeNode(31, "Desktop");
  Pair(*a, *b);
  using Sources = std::vector<std::pair<std::string, std::optional<std::string>>>;
  EXPECT_EQ(a->auth.WaitHelloSources(1), (Sources{{"outgoing", std::nullopt}}));
  EXPECT_EQ(b->auth.WaitHelloSources(1), (Sources{{"incoming", "127.0.0.1"}}));

  // A stranger from another host that finishes TLS, sends a hello of its own and waits for the
  // plugin's.
  const std::vector<Endpoint> at = ParseAddressList(b->address);
  ASSERT_EQ(at.size(), 1u);
  base::Context ctx = base::Context::Background();
  const int64_t deadline = base::RealClock().Now() + 20000;
  base::Result<platform::TcpConn> tcp =
      platform::DialTcp(ctx, "127.0.0.5", at[0].host, at[0].port, deadline);
  ASSERT_TRUE(tcp) << tcp.error().message();
  base::Result<std::shared_ptr<TlsContext>> tls = TlsContext::New(base::RealClock().Now());
  ASSERT_TRUE(tls);
  base::Result<std::unique_ptr<TlsChannel>> ch =
      TlsChannel::Open(ctx, std::move(*tcp), *tls, false, deadline, 5000);
  ASSERT_TRUE(ch) << ch.error().message();
  std::vector<uint8_t> identity_hello(66, 0x5a);
  identity_hello[0] = 1;
  identity_hello[1] = 1;
  HelloMsg stranger;
  stranger.name = "Stranger";
  stranger.address = "127.0.0.5:1";
  stranger.hello = B64(identity_hello);
  base::Result<std::string> mine = base::json::Marshal(stranger);
  ASSERT_TRUE(mine);
  ASSERT_TRUE((*ch)->Write(base::AsBytes(*EncodeFrame(FrameType::kHello, *mine))));
  base::Result<Frame> hello = ReadFrame(**ch);
  ASSERT_TRUE(hello) << hello.error().message();
  EXPECT_EQ(hello->type, FrameType::kHello);
  EXPECT_EQ(b->auth.WaitHelloSources(2),
            (Sources{{"incoming", "127.0.0.1"}, {"incoming", "127.0.0.5"}}));
  // The listener read the dialler's hello first and handed it over; the dialler had none to.
  const std::vector<std::optional<std::string>> early = b->auth.PeerHellos();
  ASSERT_EQ(early.size(), 2u);
  EXPECT_TRUE(early[0].has_value());
  EXPECT_EQ(early[1], B64(identity_hello));
  EXPECT_EQ(a->auth.PeerHellos(), std::vector<std::optional<std::string>>{std::nullopt});
}

// Connections that never speak hold no one off: one source host gets two slots, and while
// strangers from many hosts hold every other slot, a peer of the state still gets through.
TEST_F(P2PTest, SilentConnectionsDoNotKeepPeersOut) {
  struct Case {
    std::string name;
    std::vector<std::string> sources;
    bool listed;  // the device that pairs is a peer of the state of the one it dials
  } cases[] = {
      {"eight from one host", std::vector<std::string>(8, "127.0.0.3"), false},
      {"one from each of eight hosts",
       {"127.0.0.10", "127.0.0.11", "127.0.0.12", "127.0.0.13", "127.0.0.14", "127.0.0.15",
        "127.0.0.16", "127.0.0.17"},
       true},
  };
  uint8_t seed = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Node> a = MakeNode(seed++, "Laptop");
    std::unique_ptr<Node> b = MakeNode(seed++, "Desktop");
    if (c.listed) {
      ASSERT_TRUE(b->Backend().ApplyState(b->ctx, b->State({a.get()})));
    }
    const std::vector<Endpoint> at = ParseAddressList(b->address);
    ASSERT_EQ(at.size(), 1u);
    base::Context ctx = base::Context::Background();
    std::vector<platform::TcpConn> silent;
    for (const std::string& from : c.sources) {
      base::Result<platform::TcpConn> tcp =
          platform::DialTcp(ctx, from, at[0].host, at[0].port, base::RealClock().Now() + 20000);
      ASSERT_TRUE(tcp) << tcp.error().message();
      silent.push_back(std::move(*tcp));
    }
    // Accepted in order, the silent ones come first; the pairing dial is not held off by them.
    Pair(*a, *b);
  }
}

TEST_F(P2PTest, PeersOfTheStateConnectByThemselvesAndReconnectAfterARestart) {
  std::unique_ptr<Node> a = MakeNode(7, "Laptop");
  std::unique_ptr<Node> b = MakeNode(8, "Desktop");
  a->auth.Allow(b->auth.id());
  b->auth.Allow(a->auth.id());
  ASSERT_TRUE(a->Backend().ApplyState(a->ctx, a->State({b.get()})));
  ASSERT_TRUE(a->auth.WaitLive(b->auth.id()));

  // What b announced it takes over the session reaches a's engine: files over 2 GiB and
  // original images of both versions.
  const std::string b_id = b->auth.id();
  auto* large = dynamic_cast<rpc::PeerLargeFiles*>(a->plugin.get());
  auto* originals = dynamic_cast<rpc::PeerOriginalImages*>(a->plugin.get());
  ASSERT_TRUE(large != nullptr && originals != nullptr);
  EXPECT_TRUE(Eventually([&] {
    return large->SupportsLargeFiles(b_id) && originals->SupportsOriginalImages(b_id) &&
           originals->SupportsOriginalImagesV2(b_id);
  }));

  // b goes away: a sees the session end (and b's features with it), then finds b again once it
  // is back on its port.
  const uint16_t port = ParseAddressList(b->address).at(0).port;
  b.reset();
  ASSERT_TRUE(a->auth.WaitNotLive(b_id));
  EXPECT_TRUE(Eventually([&] { return !large->SupportsLargeFiles(b_id); }));
  b = MakeNode(8, "Desktop", port);
  b->auth.Allow(a->auth.id());
  ASSERT_TRUE(a->auth.WaitLive(b_id));
  TestSource source({"after the restart"});
  base::Result<rpc::SendResult> r = a->SendTo(*b, {"after the restart"}, source);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(b->receiver.WaitOutcomes(1));

  // Unpairing: a state without b ends the session and no dial follows.
  ASSERT_TRUE(a->Backend().ApplyState(a->ctx, a->State({})));
  ASSERT_TRUE(a->auth.WaitNotLive(b_id));

  // Each of those dials named the device it was for, and no pairing attempt: the engine proves
  // the device's identity only to b, whoever holds b's address by then.
  const auto dials = a->auth.DialledFor();
  ASSERT_FALSE(dials.empty());
  for (const auto& [attempt, expected] : dials) {
    EXPECT_FALSE(attempt.has_value());
    EXPECT_EQ(expected, b_id);
  }
}

// A peer whose announced address went stale is dialled where discovery sees it as soon as it is
// seen there, although the failures at the stale address had made the dialler wait ever longer.
TEST_F(P2PTest, ADeviceFoundAtANewAddressIsDialledThereAtOnce) {
  std::string dir = (std::filesystem::temp_directory_path() / "p2p-listing-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const std::string listing = dir + "/seen";
  std::unique_ptr<Node> a = MakeListingNode(11, "Laptop", listing);
  std::unique_ptr<Node> b = MakeNode(12, "Desktop");
  a->auth.Allow(b->auth.id());
  b->auth.Allow(a->auth.id());

  // b's old address now belongs to something that hangs up at once.
  base::Result<platform::TcpListener> stale = platform::TcpListener::Listen("127.0.0.1", 0);
  ASSERT_TRUE(stale);
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int64_t> hangups;
  std::thread hanger([&] {
    for (;;) {
      base::Result<platform::TcpConn> c = stale->Accept(base::Context::Background());
      if (!c) return;
      std::lock_guard<std::mutex> lock(mu);
      hangups.push_back(base::RealClock().Now());
      cv.notify_all();
    }
  });
  rpc::SyncState state = a->State({b.get()});
  state.peers->at(0).address = "127.0.0.1:" + std::to_string(stale->port());
  ASSERT_TRUE(a->Backend().ApplyState(a->ctx, state));
  // After the fourth failure the next dial of the stale address is 8 s away.
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, kWait, [&] { return hangups.size() >= 4; }));
  }
  const int64_t fourth = base::RealClock().Now();
  ASSERT_TRUE(base::AtomicReplace(listing, b->auth.id() + " " + b->address + "\n"));
  ASSERT_TRUE(a->auth.WaitLive(b->auth.id()));
  EXPECT_LT(base::RealClock().Now() - fourth, 6000);
  EXPECT_EQ(b->auth.NameOf(a->auth.id()), "Laptop");
  {
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(hangups.size(), 4u);  // the stale address was not tried again meanwhile
  }
  TestSource source({"found again"});
  base::Result<rpc::SendResult> r = a->SendTo(*b, {"found again"}, source);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(b->receiver.WaitOutcomes(1));
  stale->Close();
  hanger.join();
  (void)base::RemoveAll(dir);
}

// The engine's side of the LAN-direct bridge: what arrived, by (peer, session).
struct LanInbox {
  void Attach(rpc::PeerLanBridge& bridge) {
    bridge.SetLanHandler(
        [this](const std::string& peer, const std::string& session, const std::string& control) {
          std::lock_guard<std::mutex> lock(mu);
          got.push_back({peer, session, control});
          cv.notify_all();
        });
  }
  bool WaitCount(size_t n) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, kWait, [&] { return got.size() >= n; });
  }
  std::vector<std::string> Last() {
    std::lock_guard<std::mutex> lock(mu);
    return got.back();
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::vector<std::string>> got;
};

std::string Fallback(char c) {
  return R"({"t":"lan_dial_fallback","v":1,"transfer_id":")" + std::string(32, c) + R"("})";
}

TEST_F(P2PTest, LanControlMessagesTravelOnTheSessionBothEndsChose) {
  std::unique_ptr<Node> a = MakeNode(9, "Laptop");
  std::unique_ptr<Node> b = MakeNode(10, "Desktop");
  auto& la = dynamic_cast<rpc::PeerLanBridge&>(*a->plugin);
  auto& lb = dynamic_cast<rpc::PeerLanBridge&>(*b->plugin);
  LanInbox at_a, at_b;
  at_a.Attach(la);
  at_b.Attach(lb);
  const std::string a_id = a->auth.id(), b_id = b->auth.id();
  EXPECT_EQ(la.LanSession(b_id), std::make_pair(std::string(), false));
  EXPECT_TRUE(la.LanSessionDone(b_id, "out-1").Done());

  Pair(*a, *b);
  ASSERT_TRUE(Eventually([&] { return !la.LanSession(b_id).first.empty(); }));
  ASSERT_TRUE(Eventually([&] { return !lb.LanSession(a_id).first.empty(); }));
  EXPECT_TRUE(la.LanSession(b_id).second);
  const std::string sa = la.LanSession(b_id).first;
  ASSERT_TRUE(la.SendLanControl(a->ctx, b_id, sa, Fallback('1')));
  ASSERT_TRUE(at_b.WaitCount(1));
  EXPECT_EQ(at_b.Last(),
            (std::vector<std::string>{a_id, lb.LanSession(a_id).first, Fallback('1')}));

  // A second connection, dialled the other way: both ends still agree on one of the two, so
  // messages keep arriving on the session each end names as current.
  Pair(*b, *a);
  ASSERT_TRUE(Eventually([&] { return a->auth.LiveCount() == 2 && b->auth.LiveCount() == 2; }));
  // The connection dialled by the lower device ID is the one both ends settle on; each host
  // learns of it by its own notice, and until both have, a message may be dropped on the way.
  const bool a_dials = a_id < b_id;
  auto settled = [](const std::string& session, bool outgoing) {
    return session.rfind(outgoing ? "out-" : "in-", 0) == 0;
  };
  ASSERT_TRUE(Eventually([&] {
    return settled(la.LanSession(b_id).first, a_dials) &&
           settled(lb.LanSession(a_id).first, !a_dials);
  }));
  ASSERT_TRUE(la.SendLanControl(a->ctx, b_id, la.LanSession(b_id).first, Fallback('2')));
  ASSERT_TRUE(at_b.WaitCount(2));
  EXPECT_EQ(at_b.Last(),
            (std::vector<std::string>{a_id, lb.LanSession(a_id).first, Fallback('2')}));
  ASSERT_TRUE(lb.SendLanControl(b->ctx, a_id, lb.LanSession(a_id).first, Fallback('3')));
  ASSERT_TRUE(at_a.WaitCount(1));
  EXPECT_EQ(at_a.Last(),
            (std::vector<std::string>{b_id, la.LanSession(b_id).first, Fallback('3')}));

  // Refused before anything is sent: not a JSON object, a session that is not the peer's.
  EXPECT_FALSE(la.SendLanControl(a->ctx, b_id, la.LanSession(b_id).first, "[1]"));
  EXPECT_FALSE(la.SendLanControl(a->ctx, b_id, "in-99-0000", Fallback('4')));

  // b goes away: the current session's done context ends and no session is left.
  const std::string current = la.LanSession(b_id).first;
  base::Context done = la.LanSessionDone(b_id, current);
  EXPECT_FALSE(done.Done());
  b.reset();
  ASSERT_TRUE(Eventually([&] { return done.Done(); }, 20000));
  ASSERT_TRUE(Eventually([&] { return la.LanSession(b_id).first.empty(); }, 20000));
}

// The engine's side of device information of one node: what it says this device is, and what
// the plugin reported of its peers, by connection.
struct DeviceInfoEngine {
  struct Report {
    std::string conn, token;
    rpc::DeviceInfo info;
  };
  void Attach(plugin::Plugin& plugin, rpc::DeviceInfo self) {
    dynamic_cast<rpc::PeerDeviceInfoBridge&>(plugin).SetDeviceInfoCallbacks(
        [self] { return self; },
        [this](std::string_view conn, std::string_view token, const rpc::DeviceInfo& info) {
          std::lock_guard<std::mutex> lock(mu);
          reports.push_back({std::string(conn), std::string(token), info});
          cv.notify_all();
        });
  }
  std::optional<Report> WaitFor(const std::string& conn) {
    std::unique_lock<std::mutex> lock(mu);
    std::optional<Report> found;
    cv.wait_for(lock, kWait, [&] {
      for (const Report& r : reports) {
        if (r.conn == conn) found = r;
      }
      return found.has_value();
    });
    return found;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mu);
    return reports.size();
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Report> reports;
};

TEST_F(P2PTest, PairedDevicesTellEachOtherTheirKindAndSystem) {
  std::unique_ptr<Node> a = MakeNode(21, "Laptop");
  std::unique_ptr<Node> b = MakeNode(22, "Phone");
  std::unique_ptr<Node> c = MakeNode(23, "Silent");
  DeviceInfoEngine at_a, at_b;
  at_a.Attach(*a->plugin, {"computer", "linux"});
  // A peer's words reach the engine as they were sent; the engine keeps only those it knows.
  at_b.Attach(*b->plugin, {"toaster", std::string(40, 'x')});

  Pair(*a, *b);
  std::optional<std::pair<std::string, std::string>> at_b_live = b->auth.WaitLive(a->auth.id());
  std::optional<std::pair<std::string, std::string>> at_a_live = a->auth.WaitLive(b->auth.id());
  ASSERT_TRUE(at_b_live && at_a_live);
  // Each end reports what it heard with its own side of the session.
  std::optional<DeviceInfoEngine::Report> heard_by_b = at_b.WaitFor(at_b_live->first);
  ASSERT_TRUE(heard_by_b);
  EXPECT_EQ(heard_by_b->token, at_b_live->second);
  EXPECT_EQ(heard_by_b->info, (rpc::DeviceInfo{"computer", "linux"}));
  std::optional<DeviceInfoEngine::Report> heard_by_a = at_a.WaitFor(at_a_live->first);
  ASSERT_TRUE(heard_by_a);
  EXPECT_EQ(heard_by_a->token, at_a_live->second);
  // A word too long for the engine is heard as "unknown".
  EXPECT_EQ(heard_by_a->info, (rpc::DeviceInfo{"toaster", "unknown"}));

  // An engine that does not describe its device sends nothing; its peer's session carries on.
  Pair(*a, *c);
  ASSERT_TRUE(c->auth.WaitLive(a->auth.id()));
  TestSource source({"still talking"});
  base::Result<rpc::SendResult> r = c->SendTo(*a, {"still talking"}, source);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->receipt_stage, "remote_received");
  EXPECT_EQ(at_a.Count(), 1u);
}

// A device of wire version 1 knows no device-info frame: it hears none, and the session serves it
// as before.
TEST_F(P2PTest, APeerOfTheFirstWireVersionIsToldNothingItDoesNotKnow) {
  std::unique_ptr<Node> b = MakeNode(24, "Desktop");
  DeviceInfoEngine at_b;
  at_b.Attach(*b->plugin, {"computer", "linux"});
  TestAuthority old(25);
  old.Allow(b->auth.id());
  b->auth.Allow(old.id());

  base::Context ctx = base::Context::Background();
  const std::vector<Endpoint> at = ParseAddressList(b->address);
  ASSERT_EQ(at.size(), 1u);
  const int64_t deadline = base::RealClock().Now() + 20000;
  base::Result<platform::TcpConn> tcp =
      platform::DialTcp(ctx, "", at[0].host, at[0].port, deadline);
  ASSERT_TRUE(tcp);
  base::Result<std::shared_ptr<TlsContext>> tls = TlsContext::New(base::RealClock().Now());
  ASSERT_TRUE(tls);
  base::Result<std::unique_ptr<TlsChannel>> opened =
      TlsChannel::Open(ctx, std::move(*tcp), *tls, false, deadline, 5000);
  ASSERT_TRUE(opened);
  TlsChannel& ch = **opened;
  auto write = [&](FrameType type, const auto& msg) {
    base::Result<std::string> text = base::json::Marshal(msg);
    ASSERT_TRUE(text);
    ASSERT_TRUE(ch.Write(base::AsBytes(*EncodeFrame(type, *text))));
  };
  auto read = [&](FrameType type) -> std::string {
    base::Result<Frame> f = ReadFrame(ch);
    EXPECT_TRUE(f) << (f ? "" : f.error().message());
    if (!f) return "";
    EXPECT_EQ(static_cast<int>(f->type), static_cast<int>(type));
    return f->payload;
  };

  // The identity exchange of a device that speaks version 1.
  const std::string conn = "out-old";
  base::Result<rpc::IdentityHelloResult> mine =
      old.IdentityHello(ctx, {conn, "outgoing", std::nullopt, B64(ch.binding())});
  ASSERT_TRUE(mine);
  HelloMsg hello;
  hello.wire_version = 1;
  hello.name = "Old laptop";
  hello.hello = mine->hello;
  write(FrameType::kHello, hello);
  base::Result<HelloMsg> theirs = base::json::Unmarshal<HelloMsg>(read(FrameType::kHello));
  ASSERT_TRUE(theirs);
  EXPECT_EQ(theirs->wire_version, kWireVersion);
  base::Result<rpc::IdentityProveResult> proof = old.IdentityProve(ctx, {conn, theirs->hello});
  ASSERT_TRUE(proof);
  write(FrameType::kProof, ProofMsg{proof->proof, std::nullopt});
  base::Result<ProofMsg> their_proof = base::json::Unmarshal<ProofMsg>(read(FrameType::kProof));
  ASSERT_TRUE(their_proof);
  rpc::CheckPeer check;
  check.connection_id = conn;
  check.direction = "outgoing";
  check.hello = rpc::PeerWire{theirs->wire_version, theirs->name, theirs->address};
  check.peer_proof = their_proof->proof;
  base::Result<rpc::PeerDecision> decision = old.CheckPeer(ctx, check);
  ASSERT_TRUE(decision);
  ASSERT_EQ(decision->decision, "allow");
  write(FrameType::kDecision, DecisionMsg{"allow"});
  EXPECT_EQ(read(FrameType::kDecision), R"({"decision":"allow"})");
  ASSERT_TRUE(b->auth.WaitLive(old.id()));

  // The plugin's first words on the session answer the probe: no device-info frame came before.
  ASSERT_TRUE(ch.Write(base::AsBytes(*EncodeFrame(FrameType::kPing, ""))));
  EXPECT_EQ(read(FrameType::kPong), "");
  EXPECT_EQ(at_b.Count(), 0u);
  ch.Shutdown();
}

// The engine's side of the relay bridges of one node: the profile it offers (the fleet's
// preferred one when fleet is set, else none from the fleet and a plain one), what it recorded of
// its peers, and a handoff receiver that takes every offer and records every chunk.
struct RelayEngine {
  void Attach(plugin::Plugin& plugin, const std::string& self, bool fleet) {
    bridge = &dynamic_cast<rpc::PeerRelayBridge&>(plugin);
    handoff = &dynamic_cast<rpc::PeerRelayHandoffBridge&>(plugin);
    bridge->SetRelayCallbacks(
        [self](std::string_view) -> std::pair<rpc::RelayProfile, bool> {
          return {Profile(self, "plain"), true};
        },
        [this](std::string_view peer, const rpc::RelayProfile& p) {
          Record(std::string(peer) + " plain " + p.mailbox_id);
        });
    dynamic_cast<rpc::PeerRelayFleetBridge&>(plugin).SetRelayFleetCallbacks(
        [self, fleet](std::string_view, bool preferred) -> std::pair<rpc::RelayProfile, bool> {
          if (!fleet) return {rpc::RelayProfile{}, false};
          return {Profile(self, preferred ? "preferred" : "official"), true};
        },
        [this](std::string_view peer, const rpc::RelayProfile& p, bool preferred) {
          Record(std::string(peer) + " fleet " + p.mailbox_id + (preferred ? " *" : ""));
        });
    handoff->SetRelayHandoffCallbacks(
        [this](std::string_view peer, const rpc::RelayHandoffOffer& o) {
          Record(std::string(peer) + " offer " + o.transfer_id + " " +
                 std::string(o.envelope_json.begin(), o.envelope_json.end()));
          return rpc::RelayHandoffAck{o.transfer_id, true, "", "", "Dw"};
        },
        [this](std::string_view peer, std::string_view transfer, int64_t index,
               std::span<const uint8_t> bytes) {
          {
            std::lock_guard<std::mutex> lock(mu);
            chunk.assign(bytes.begin(), bytes.end());
          }
          Record(std::string(peer) + " chunk " + std::string(transfer) + " " +
                 std::to_string(index) + " " + std::to_string(bytes.size()));
          return rpc::RelayChunkAck{std::string(transfer), index, "recorded", "AQ",
                                    static_cast<int64_t>(bytes.size())};
        },
        [this](std::string_view peer, bool up, bool) {
          if (up) Record(std::string(peer) + " up");
        },
        nullptr);
    // As the engine does for a built-in transport: chunks come with their transfer time.
    dynamic_cast<rpc::PeerTimedRelayChunkReceiver&>(plugin).SetTimedRelayHandoffChunkReceiver(
        [this](std::string_view peer, std::string_view transfer, int64_t index,
               std::span<const uint8_t> bytes, int64_t duration_ns) {
          {
            std::lock_guard<std::mutex> lock(mu);
            chunk.assign(bytes.begin(), bytes.end());
          }
          Record(std::string(peer) + " chunk " + std::string(transfer) + " " +
                 std::to_string(index) + " " + std::to_string(bytes.size()) +
                 (duration_ns >= 0 ? " timed" : " untimed"));
          return rpc::RelayChunkAck{std::string(transfer), index, "recorded", "AQ",
                                    static_cast<int64_t>(bytes.size())};
        });
  }
  static rpc::RelayProfile Profile(const std::string& self, const std::string& kind) {
    rpc::RelayProfile p;
    p.relay_origin = "https://relay.test";
    p.mailbox_id = kind + "-" + self.substr(0, 8);
    p.delivery_token = "token";
    p.max_bytes = 104857600;
    p.epoch = 3;
    p.signature = kind == "plain" ? "" : "c2lnbmVk";
    return p;
  }
  void Record(std::string line) {
    std::lock_guard<std::mutex> lock(mu);
    seen.push_back(std::move(line));
    cv.notify_all();
  }
  bool Saw(const std::string& line, size_t times = 1) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, kWait, [&] {
      return static_cast<size_t>(std::count(seen.begin(), seen.end(), line)) >= times;
    });
  }
  size_t Count(const std::string& line) {
    std::lock_guard<std::mutex> lock(mu);
    return static_cast<size_t>(std::count(seen.begin(), seen.end(), line));
  }

  rpc::PeerRelayBridge* bridge = nullptr;
  rpc::PeerRelayHandoffBridge* handoff = nullptr;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> seen;
  std::string chunk;
};

TEST_F(P2PTest, RelayProfilesHandoffsAndAcknowledgementsCrossTheSession) {
  std::unique_ptr<Node> a = MakeNode(13, "Laptop");
  std::unique_ptr<Node> b = MakeNode(14, "Desktop");
  const std::string a_id = a->auth.id(), b_id = b->auth.id();
  RelayEngine ea, eb;
  ea.Attach(*a->plugin, a_id, true);   // a's engine runs the relay fleet
  eb.Attach(*b->plugin, b_id, false);  // b's offers only plain profiles
  EXPECT_FALSE(ea.handoff->PeerHandoffCaps(b_id).a);

  Pair(*a, *b);
  // Each side offers its profile as soon as the session carries relay traffic: the fleet's
  // preferred one where the engine has the fleet, the plain one otherwise.
  ASSERT_TRUE(eb.Saw(a_id + " fleet preferred-" + a_id.substr(0, 8) + " *"));
  ASSERT_TRUE(ea.Saw(b_id + " plain plain-" + b_id.substr(0, 8)));
  ASSERT_TRUE(ea.Saw(b_id + " up"));
  ASSERT_TRUE(Eventually([&] {
    rpc::HandoffCaps c = ea.handoff->PeerHandoffCaps(b_id);
    rpc::HandoffCaps d = eb.handoff->PeerHandoffCaps(a_id);
    return c.a && c.b && c.d && d.a && d.b && d.d;
  }));
  // Relay traffic goes both ways, so either end may start a P2P-first send, whichever dialled.
  EXPECT_TRUE(ea.handoff->PeerHandoffCaps(b_id).c);
  EXPECT_TRUE(eb.handoff->PeerHandoffCaps(a_id).c);

  // A handoff: the offer is answered by b's engine, a chunk larger than a frame reaches it
  // whole, and both acknowledgements come back to a's waiters.
  rpc::AckWaiter<std::string> clip = ea.handoff->RegisterRelayClipAckWaiter(b_id, "xfer-1");
  rpc::AckWaiter<rpc::RelayChunkAck> chunks =
      ea.handoff->RegisterRelayChunkAckWaiter(b_id, "xfer-1");
  ASSERT_TRUE(clip.registered && chunks.registered);
  EXPECT_EQ(clip.done, chunks.done);
  auto [offer_ctx, cancel] = base::WithTimeout(a->ctx, 20000);
  base::Result<rpc::RelayHandoffAck> ack = ea.handoff->SendRelayHandoffOffer(
      offer_ctx, b_id, rpc::RelayHandoffOffer{"xfer-1", {'{', '"', 'v', '"', ':', '1', '}'}, ""});
  cancel();
  ASSERT_TRUE(ack) << ack.error().message();
  EXPECT_TRUE(ack->accept);
  EXPECT_EQ(ack->want_p2p_bitmap, "Dw");
  EXPECT_TRUE(eb.Saw(a_id + R"( offer xfer-1 {"v":1})"));

  std::vector<uint8_t> sealed(4 * 1024 * 1024 + 16);
  for (size_t i = 0; i < sealed.size(); ++i) sealed[i] = static_cast<uint8_t>(i * 31 + 7);
  ASSERT_TRUE(ea.handoff->SendRelayChunk(a->ctx, b_id, "xfer-1", 2, sealed));
  ASSERT_TRUE(eb.Saw(a_id + " chunk xfer-1 2 " + std::to_string(sealed.size()) + " timed"));
  {
    std::lock_guard<std::mutex> lock(eb.mu);
    EXPECT_TRUE(eb.chunk == std::string(sealed.begin(), sealed.end()));
  }
  base::Result<rpc::RelayChunkAck> got = chunks.acks->Receive(a->ctx);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->index, 2);
  EXPECT_EQ(got->status, "recorded");
  EXPECT_EQ(got->bytes_received, static_cast<int64_t>(sealed.size()));
  ASSERT_TRUE(eb.handoff->SendRelayClipAck(a_id, "xfer-1", "received"));
  base::Result<std::string> final_ack = clip.acks->Receive(a->ctx);
  ASSERT_TRUE(final_ack);
  EXPECT_EQ(*final_ack, "received");

  // Fresh profiles on request.
  eb.bridge->PushRelayProfiles();
  ASSERT_TRUE(ea.Saw(b_id + " plain plain-" + b_id.substr(0, 8), 2));

  // b goes away: a's waiters see their session end and the flags fall.
  EXPECT_FALSE(clip.done->IsSet());
  b.reset();
  ASSERT_TRUE(Eventually([&] { return clip.done->IsSet(); }, 20000));
  EXPECT_FALSE(ea.handoff->PeerHandoffCaps(b_id).a);
  EXPECT_FALSE(ea.handoff->RegisterRelayClipAckWaiter(b_id, "xfer-2").registered);
  base::Result<rpc::RelayHandoffAck> none =
      ea.handoff->SendRelayHandoffOffer(a->ctx, b_id, rpc::RelayHandoffOffer{"x", {'{', '}'}, ""});
  ASSERT_FALSE(none);
  EXPECT_EQ(rpc::CodeOf(none.error()), "unavailable");
  clip.cancel();
  chunks.cancel();
}

}  // namespace
}  // namespace zuvi::p2p
