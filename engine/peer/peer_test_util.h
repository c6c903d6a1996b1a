// Test support for the peer-session backend: an in-process fake peer plugin that records what the
// engine hands it and carries sends to another fake plugin's engine, and a running engine wired
// with the sync component and one peer-session backend over that plugin.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/io.h"
#include "base/random.h"
#include "engine/core.h"
#include "engine/engine.h"
#include "engine/engine_test_util.h"
#include "engine/lifecycle/lifecycle.h"
#include "engine/peer/hedge.h"
#include "engine/peer/peer_backend.h"
#include "engine/sync/held_items.h"
#include "engine/sync/sync_service.h"
#include "internal/store/store.h"
#include "plugin/rpc/error.h"
#include "plugin/rpc/peer_transport.h"

namespace zuvi::engine::peer::testing {

namespace rpc = plugin::rpc;

// Parts handed out in the order given (which a test may get wrong on purpose).
class FakeParts final : public rpc::ReceiveParts {
 public:
  explicit FakeParts(std::vector<std::pair<int64_t, std::string>> parts)
      : parts_(std::move(parts)) {}
  base::Result<std::pair<int64_t, plugin::PartReader>> Next(const base::Context& ctx) override {
    if (ctx.Done()) return base::Err(ctx.Err().error());
    if (next_ >= parts_.size()) return base::Err(base::kErrEOF);
    const auto& [index, data] = parts_[next_++];
    return std::pair<int64_t, plugin::PartReader>{index, std::make_unique<base::BytesReader>(data)};
  }

 private:
  std::vector<std::pair<int64_t, std::string>> parts_;
  size_t next_ = 0;
};

// A fake peer-session plugin offering every optional capability of an in-process transport.
class FakePeerPlugin final : public rpc::PeerBackend,
                             public rpc::PeerDispatcher,
                             public rpc::PeerReceiverAware,
                             public rpc::PeerLinkInspector,
                             public rpc::PeerRelayBridge,
                             public rpc::PeerOriginalImages,
                             public rpc::PeerLargeFiles,
                             public rpc::PeerSendSequences,
                             public HedgeBridge {
 public:
  using SendFn = std::function<base::Result<rpc::SendResult>(const base::Context&, const rpc::Send&,
                                                             rpc::SendSource&)>;

  // ---- PeerBackend ----
  base::Status Bind(const base::Context&, const rpc::Bind& bind) override {
    std::lock_guard lock(mu);
    bound = bind;
    return {};
  }
  base::Status ApplyState(const base::Context&, const rpc::SyncState& state) override {
    std::function<base::Status(const rpc::SyncState&)> fn;
    {
      std::lock_guard lock(mu);
      ++apply_calls;
      fn = apply_fn;
    }
    if (fn) {
      if (base::Status st = fn(state); !st) return st;
    }
    std::lock_guard lock(mu);
    applied.push_back(state);
    return {};
  }

  // ---- PeerDispatcher ----
  base::Result<rpc::SendResult> Send(const base::Context& ctx, const rpc::Send& send,
                                     rpc::SendSource& source) override {
    SendFn fn;
    {
      std::lock_guard lock(mu);
      sends.push_back(send);
      if (!send_script.empty()) {
        fn = std::move(send_script.front());
        send_script.erase(send_script.begin());
      }
    }
    if (fn) return fn(ctx, send, source);
    return Deliver(ctx, send, source);
  }

  // Authorises, reads every part, reports progress and hands the clip to the peer's engine.
  base::Result<rpc::SendResult> Deliver(const base::Context& ctx, const rpc::Send& send,
                                        rpc::SendSource& source) {
    rpc::Authorize a{send.dispatch_id, send.content_handle, send.connection_id, send.session_token};
    auto grant = source.Authorize(ctx, a);
    if (!grant) return base::Err(grant.error());
    std::vector<std::pair<int64_t, std::string>> bodies;
    uint64_t sent = 0;
    const uint64_t total = rpc::ClipTotal(send.clip);
    for (size_t i = 0; i < send.clip.parts.size(); ++i) {
      auto r = source.OpenPart(ctx, grant->grant_id, static_cast<int64_t>(i));
      if (!r) return base::Err(r.error());
      auto data = base::ReadAll(**r, 1 << 26);
      if (!data) return base::Err(data.error());
      sent += data->size();
      bodies.emplace_back(static_cast<int64_t>(i), std::move(*data));
      rpc::SendProgress p{grant->grant_id, "sending", sent, total, static_cast<int64_t>(i)};
      if (auto st = source.ReportProgress(ctx, p); !st) return base::Err(st.error());
    }
    rpc::SendProgress done{grant->grant_id, "awaiting_receipt", sent, total, std::nullopt};
    if (auto st = source.ReportProgress(ctx, done); !st) return base::Err(st.error());
    FakePeerPlugin* remote = nullptr;
    std::pair<std::string, std::string> route;
    {
      std::lock_guard lock(mu);
      auto it = network.find(send.peer_id);
      if (it == network.end()) return base::Err(rpc::MakeError(rpc::kCodeUnavailable));
      remote = it->second;
    }
    {
      std::lock_guard lock(remote->mu);
      route = remote->sessions_of[self];
    }
    auto g =
        remote->receiver->OpenReceive(ctx, rpc::ReceiveOpen{route.first, route.second, send.clip});
    if (!g) return base::Err(g.error());
    if (g->decision != "accept") return rpc::SendResult{"sent", "remote_discarded", g->reason};
    FakeParts parts(std::move(bodies));
    auto outcome = remote->receiver->Receive(ctx, *g->receive_id, parts);
    if (!outcome) return base::Err(outcome.error());
    return rpc::SendResult{"sent", *outcome == "committed" ? "remote_received" : "remote_discarded",
                           ""};
  }

  // ---- receiver, links, relay bridge, capabilities ----
  void SetPeerReceiver(rpc::PeerReceiver* r) override { receiver = r; }
  std::map<std::string, rpc::PeerLinkStatus> LinkSnapshots() override {
    std::lock_guard lock(mu);
    return links;
  }
  base::Result<std::vector<rpc::PeerLinkStatus>> ProbePeers(
      const base::Context&, const std::vector<std::string>&) override {
    std::lock_guard lock(mu);
    std::vector<rpc::PeerLinkStatus> out;
    for (const auto& [id, l] : links) out.push_back(l);
    return out;
  }
  void SetRelayCallbacks(rpc::RelayProvide, rpc::RelayRecord) override {}
  void PushRelayProfiles() override {}
  void WakePeer(std::string_view peer_id) override {
    std::function<void(std::string_view)> fn;
    {
      std::lock_guard lock(mu);
      wakes.emplace_back(peer_id);
      fn = on_wake;
    }
    if (fn) fn(peer_id);
  }
  bool SupportsOriginalImages(std::string_view) override { return original_images; }
  bool SupportsOriginalImagesV2(std::string_view) override { return original_images_v2; }
  bool SupportsLargeFiles(std::string_view) override { return large_files; }
  bool SupportsSendSequence() override { return send_sequence; }

  // ---- hedge bridge ----
  bool HedgeAvailable(std::string_view, std::string_view) override {
    std::lock_guard lock(mu);
    return hedge_available;
  }
  // Records the control and, with forward_controls, hands it to the peer's handler as arriving
  // on the connection that peer knows this device by.
  bool SendHedgeControl(std::string_view peer_id, std::string_view conn,
                        const wire::HedgeControl& control) override {
    wire::HedgeControl sent = control;
    sent.t = std::string(wire::kHedgeType);
    FakePeerPlugin* remote = nullptr;
    {
      std::lock_guard lock(mu);
      if (!hedge_send_ok) return false;
      controls.push_back({std::string(conn), sent});
      cv.notify_all();
      if (forward_controls) {
        auto it = network.find(std::string(peer_id));
        if (it != network.end()) remote = it->second;
      }
    }
    if (remote != nullptr) {
      HedgeBridge::Handler h;
      std::string remote_conn;
      {
        std::lock_guard lock(remote->mu);
        h = remote->hedge_handler;
        remote_conn = remote->sessions_of[self].first;
      }
      if (h) h(self, remote_conn, sent);
    }
    return true;
  }
  void SetHedgeHandler(Handler handler) override {
    std::lock_guard lock(mu);
    hedge_handler = std::move(handler);
  }
  // Delivers a control from peer_id on conn as the bridge would.
  void Control(const std::string& peer_id, const std::string& conn, wire::HedgeControl c) {
    HedgeBridge::Handler h;
    {
      std::lock_guard lock(mu);
      h = hedge_handler;
    }
    ASSERT_TRUE(h) << "no hedge handler installed";
    c.t = std::string(wire::kHedgeType);
    h(peer_id, conn, std::move(c));
  }
  std::vector<std::pair<std::string, wire::HedgeControl>> Controls() {
    std::lock_guard lock(mu);
    return controls;
  }

  std::vector<rpc::Send> Sends() {
    std::lock_guard lock(mu);
    return sends;
  }
  std::vector<rpc::SyncState> Applied() {
    std::lock_guard lock(mu);
    return applied;
  }

  std::mutex mu;
  std::condition_variable cv;
  std::string self;  // this engine's device ID
  rpc::Bind bound;
  int apply_calls = 0;
  std::vector<rpc::SyncState> applied;
  std::function<base::Status(const rpc::SyncState&)> apply_fn;
  std::vector<rpc::Send> sends;
  std::vector<SendFn> send_script;                 // one function per send, then Deliver
  std::map<std::string, FakePeerPlugin*> network;  // peer device ID to its plugin
  // Peer device ID to the connection and token this plugin's engine knows for it.
  std::map<std::string, std::pair<std::string, std::string>> sessions_of;
  std::map<std::string, rpc::PeerLinkStatus> links;
  std::vector<std::string> wakes;
  std::function<void(std::string_view)> on_wake;
  rpc::PeerReceiver* receiver = nullptr;
  bool original_images = true;
  bool original_images_v2 = true;
  bool large_files = true;
  bool send_sequence = true;
  bool hedge_available = true;
  bool hedge_send_ok = true;
  bool forward_controls = false;
  HedgeBridge::Handler hedge_handler;
  std::vector<std::pair<std::string, wire::HedgeControl>> controls;  // connection, control
};

// A relay that plans one copy per explicit device of a view and stores what it is given, unless a
// test scripts its sends.
class FakeRelay final : public RelayFallbacks {
 public:
  using SendFn =
      std::function<base::Result<RelaySendOutcome>(const base::Context&, const RelayPlan&)>;

  RelayPlans Plan(const std::set<std::string>& exclude, const sync::BackendView& view) override {
    RelayPlans out;
    std::lock_guard lock(mu);
    if (!plans) return out;
    for (const std::string& d : view.devices) {
      if (exclude.contains(d)) continue;
      RelayPlan p;
      p.peer_id = d;
      p.key = {std::string(sync::kBuiltinP2P), "device", d};
      p.view = view;
      out.plans.push_back(std::move(p));
    }
    return out;
  }
  base::Result<RelaySendOutcome> Send(const base::Context& ctx, std::shared_ptr<sync::BackendHost>,
                                      int64_t, const RelayPlan& plan) override {
    SendFn fn;
    {
      std::lock_guard lock(mu);
      sent.push_back(plan);
      fn = send_fn;
      cv.notify_all();
    }
    if (fn) return fn(ctx, plan);
    return RelaySendOutcome{};
  }
  P2PFirstOutcome SendP2PFirst(const base::Context&, std::string_view,
                               std::shared_ptr<sync::BackendHost>, PeerSendLog&, const PeerSession&,
                               const sync::BackendView&, const sync::TargetKey&, int64_t) override {
    return {};
  }
  size_t Sent() {
    std::lock_guard lock(mu);
    return sent.size();
  }

  std::mutex mu;
  std::condition_variable cv;
  bool plans = true;
  SendFn send_fn;
  std::vector<RelayPlan> sent;
};

using engine::testing::FixtureEngine;

// A running engine with sync on, the sync component and one "builtin.p2p" peer-session backend
// over a fake plugin, with its sessions in a SessionTable.
class PeerEngine {
 public:
  [[nodiscard]] ::testing::AssertionResult Open(const base::Context& ctx, base::ManualClock& clock,
                                                const std::string& dir, bool start = true,
                                                std::shared_ptr<RelayFallbacks> relay = nullptr,
                                                std::unique_ptr<AuditRecorder> audit = nullptr) {
    Options o;
    o.data_dir = dir;
    o.clock = &clock;
    o.extra_backends = {std::string(sync::kBuiltinP2P)};
    sync::SyncParts parts = sync::NewSync();
    o.neighbours.dispatch = std::move(parts.dispatch);
    o.neighbours.received = std::move(parts.received);
    service = parts.service;
    set = std::make_shared<PeerBackendSet>();
    o.neighbours.peers = NewPeerBackendsNeighbour(set);
    if (audit) o.neighbours.audit = std::move(audit);
    if (options) options(o);
    auto opened = engine.Open(ctx, std::move(o), false);
    if (!opened) return opened;
    set->Attach(*core().peer_gate);
    plugin = std::make_shared<FakePeerPlugin>();
    plugin->self = self();
    table = std::make_shared<SessionTable>(db(), std::string(sync::kBuiltinP2P));
    PeerBackendConfig cfg;
    cfg.gate = core().peer_gate.get();
    cfg.sync = service;
    cfg.id = std::string(sync::kBuiltinP2P);
    cfg.implementation = std::string(sync::kBuiltinP2P);
    cfg.builtin = true;
    cfg.plugin = plugin;
    cfg.sessions = table;
    cfg.relay = relay ? std::move(relay) : set->relay().For(cfg.id);
    cfg.hedges = set->Hedges();
    cfg.run_state = set->RunStateFn();
    cfg.refresh = set->RefreshFn();
    if (configure) configure(cfg);
    backend = NewPeerSessionBackend(std::move(cfg));
    if (auto st = backend->Load(ctx); !st) {
      return ::testing::AssertionFailure() << "Load: " << st.error().message();
    }
    set->Add(backend);
    if (auto st = service->AddBackend(backend); !st) {
      return ::testing::AssertionFailure() << "AddBackend: " << st.error().message();
    }
    if (!start) return ::testing::AssertionSuccess();
    if (auto st = engine->Start(ctx); !st) {
      return ::testing::AssertionFailure() << "Start: " << st.error().message();
    }
    return UpdateSettings(ctx, [](Settings& s) {
      s.sync.enabled = true;
      s.sync.automatic = true;
      s.sync.files = true;
      s.sync.cross_network_file_max_bytes = 1 << 20;
    });
  }
  [[nodiscard]] ::testing::AssertionResult UpdateSettings(
      const base::Context& ctx, const std::function<void(Settings&)>& fn) {
    return engine::testing::UpdateSettingsWith(*engine, ctx, fn);
  }
  void Close(const base::Context& ctx) {
    if (backend) {
      backend->WaitIdle();
      service->RemoveBackend(backend->ID());
      backend->Close();
    }
    if (set) set->Join();
    engine.Close(ctx);
    backend.reset();
    set.reset();
    service.reset();
  }

  Core& core() { return engine->core(); }
  store::Store& db() { return core().storage->Db(); }
  std::string self() { return core().ident->DeviceID(); }

  // Stores id as a trusted device with an authorised binding on the backend whose endpoint is
  // endpoint; gives the binding.
  store::Binding Trust(const std::string& id, std::string endpoint = "peer-address") {
    std::vector<uint8_t> key = base::RandomBytes(32);
    auto d = db().AddDevice(id, key, "reported " + id);
    EXPECT_TRUE(d) << d.error().message();
    auto t = db().TrustDevice(id, d->Revision);
    EXPECT_TRUE(t) << t.error().message();
    const std::vector<uint8_t> remote = {1, 2, 3};
    auto b = db().AddBinding(base::RandomHex(16), id, sync::kBuiltinP2P, remote);
    EXPECT_TRUE(b) << b.error().message();
    auto a = db().AuthorizeBinding(b->ID, b->Revision);
    EXPECT_TRUE(a) << a.error().message();
    std::vector<uint8_t> ep(endpoint.begin(), endpoint.end());
    EXPECT_TRUE(db().SetBindingEndpoint(b->ID, ep, false));
    auto read = db().InstanceBinding(id, sync::kBuiltinP2P);
    EXPECT_TRUE(read);
    return *read;
  }
  // A live session with the peer on connection conn, current at the peer's trust revision.
  PeerSession Connect(const std::string& peer, const std::string& conn) {
    auto b = db().InstanceBinding(peer, sync::kBuiltinP2P);
    EXPECT_TRUE(b);
    PeerSession s;
    s.conn = conn;
    s.peer_id = peer;
    s.binding_id = b->ID;
    s.binding_auth_rev = b->AuthRevision;
    s.token = base::RandomHex(32);
    s.trust_rev = table->TrustRevision(peer).value_or(0);
    s.connected = true;
    table->Put(s);
    std::lock_guard lock(plugin->mu);
    plugin->sessions_of[peer] = {conn, s.token};
    return s;
  }

  // Optional changes to the engine's options and the backend's config before they are used.
  std::function<void(Options&)> options;
  std::function<void(PeerBackendConfig&)> configure;
  FixtureEngine engine;
  std::shared_ptr<sync::SyncService> service;
  std::shared_ptr<PeerBackendSet> set;
  std::shared_ptr<FakePeerPlugin> plugin;
  std::shared_ptr<SessionTable> table;
  std::shared_ptr<PeerSessionBackend> backend;
};

// Links two engines: each trusts the other and holds a session with it; sends carry over.
inline void Pair(PeerEngine& a, PeerEngine& b) {
  a.Trust(b.self());
  b.Trust(a.self());
  a.Connect(b.self(), "conn-a-1");
  b.Connect(a.self(), "conn-b-1");
  a.plugin->network[b.self()] = b.plugin.get();
  b.plugin->network[a.self()] = a.plugin.get();
}

}  // namespace zuvi::engine::peer::testing
