// The peer-session backend: the engine's side of a sync backend plugin of transport kind
// "peer_sessions". One object per such plugin instance is at once a sync backend of the engine
// (Submit: per-peer send queues and send jobs), the plugin's peer receiver (OpenReceive,
// Receive), the owner of the send sources handed to the plugin, and the source of the sync state
// pushed to the plugin whenever devices, bindings, settings or the network change.
//
//   auto b = peer::NewPeerSessionBackend(config);  // the plugin host, for a "peer_sessions" plugin
//   if (auto st = b->Load(ctx); !st) ...           // binds the plugin and pushes the first state
//   set->Add(b); sync->AddBackend(b);              // then the plugin is started
//
// Thread safety: every method may be called from any thread. Lock order: the push mutex `pm`
// before the engine lock; the engine lock before the session table's `am`; the queue mutex
// before the engine lock. No lock is held across a call into the plugin, a host report, a store
// call or admission. Ownership: the engine's gate (peer_gate.h) and the sync service outlive the
// backend; Close joins the backend's tasks and must run before they go.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "engine/core/diagnostics.h"
#include "engine/core/error.h"
#include "engine/neighbours.h"
#include "engine/peer/hedge.h"
#include "engine/peer/relay.h"
#include "engine/peer/relay_slot.h"
#include "engine/peer/send_log.h"
#include "engine/peer/send_queue.h"
#include "engine/peer/sessions.h"
#include "engine/peer/tasks.h"
#include "engine/peer_gate.h"
#include "engine/sync/admission_types.h"
#include "engine/sync/backend.h"
#include "plugin/rpc/messages_peer.h"
#include "plugin/rpc/messages_transfer.h"
#include "plugin/rpc/peer_transport.h"

namespace zuvi::engine::sync {
class SyncService;
}

namespace zuvi::engine::peer {

inline constexpr size_t kMaxNameBytes = 256;
inline constexpr size_t kMaxEndpointBytes = 8192;
inline constexpr size_t kMaxRejected = 4096;
inline constexpr int64_t kPushTimeoutMs = 30000;
inline constexpr int64_t kSurvivorWaitMs = 5000;
inline constexpr int64_t kOpenPartTimeoutMs = 30000;
inline constexpr int64_t kLargeFileBytes = 2147483648;

// Errors after which a send may try again: the protocol codes unavailable, timeout, not_found and
// conflict, and the plugin connection's closed error.
bool RecoverablePeerSendError(const base::Error& err);

// The longest prefix of text of at most limit bytes that is valid UTF-8.
std::string ClipName(std::string_view text, size_t limit);

class LanBridge;
class LanCoordinator;

struct PeerBackendConfig {
  PeerGate* gate = nullptr;  // the engine around the backend
  std::shared_ptr<sync::SyncService> sync;
  std::string id;              // the plugin instance ID
  std::string implementation;  // the plugin's declared ID
  bool builtin = false;        // an in-process plugin: its optional capabilities are asked
  // The plugin object; its optional interfaces are found by dynamic casts.
  std::shared_ptr<plugin::rpc::PeerBackend> plugin;
  std::shared_ptr<PeerSessions> sessions;  // nullptr: a SessionTable over the store
  std::shared_ptr<RelayFallbacks> relay;   // nullptr: no relay
  // The engine's hedged receives and relay-copy slots; nullptr: the backend's own.
  std::shared_ptr<HedgeReceives> hedges;
  // The engine's run state (network flags) as last pushed; empty: suspended at generation 0.
  std::function<PeerRunState()> run_state;
  // Asks for a deferred push of every backend; may be empty.
  std::function<void()> refresh;
  // A built-in plugin's LAN-direct bridge; nullptr: the plugin's own when it offers one.
  std::shared_ptr<LanBridge> lan;
};

class PeerSendSource;
struct HedgeSend;

class PeerSessionBackend final : public sync::SyncBackend,
                                 public plugin::rpc::PeerReceiver,
                                 public PeerLinkProbe,
                                 public std::enable_shared_from_this<PeerSessionBackend> {
 public:
  explicit PeerSessionBackend(PeerBackendConfig config);
  ~PeerSessionBackend() override;

  // Registers the authority and receiver with the plugin, binds it and pushes the first state:
  // "Bind failed" / "the initial state was refused" (invalid_state) on failure.
  base::Status Load(const base::Context& ctx);
  // Joins every task of the backend and ends the grants not yet used; called while the engine's
  // gate still works, after the engine's sending stopped.
  void Close();
  // Waits until every task running now (and every task they start) has ended.
  void WaitIdle() { tasks_.Join(); }
  // Runs fn on a task of the backend, counted in the engine's operations until it ends (a
  // teardown waits for it). False, and fn not run, when the engine takes no new peer work.
  bool GoPeerWork(std::function<void()> fn);

  // ---- sync backend ----
  std::string ID() const override { return cfg_.id; }
  std::string Kind() const override { return std::string(sync::kPeerSessions); }
  // The plugin object, whose optional bridges the relay transport asks for.
  std::shared_ptr<plugin::rpc::PeerBackend> Plugin() const { return cfg_.plugin; }
  sync::BackendDescription Describe() const override;
  sync::LanDirectSender* LanDirect() override;
  base::Result<int> Submit(const base::Context& ctx, std::shared_ptr<sync::BackendHost> host,
                           const sync::BackendView& view) override;

  // ---- binding and state ----
  plugin::rpc::Bind BindMsg() const;
  base::Result<plugin::rpc::SyncState> Snapshot();
  // Sends the state when it changed since the last accepted one.
  base::Status Push(const base::Context& ctx);
  uint64_t StateRevision() const { return state_rev_.load(std::memory_order_acquire); }

  // ---- links ----
  // "" without link inspection; else the plugin's path, "unknown" for anything unexpected.
  std::string PeerTransportPath(std::string_view peer_id);
  // The plugin's last known link of each peer; empty when it does not inspect its links.
  std::map<std::string, plugin::rpc::PeerLinkStatus> LinkSnapshots();
  base::Result<PeerProbeResult> ProbePeers(const base::Context& ctx,
                                           const std::vector<std::string>& device_ids) override;

  // ---- sessions ----
  // One current session per peer: the smallest connection ID among the live, current ones.
  std::vector<PeerSession> LiveTargets();
  // Every live session whose trust revision is the peer's current one, by connection ID.
  std::vector<PeerSession> CurrentSessions();
  // Another live session of the same peer and binding.
  std::optional<PeerSession> Survivor(const PeerSession& s);
  plugin::rpc::Clip ClipOf(const sync::BackendView& view) const;

  // ---- receive ----
  base::Result<plugin::rpc::ReceiveGrant> OpenReceive(
      const base::Context& ctx, const plugin::rpc::ReceiveOpen& open) override;
  base::Result<std::string> Receive(const base::Context& ctx, std::string_view receive_id,
                                    plugin::rpc::ReceiveParts& parts) override;
  // Pending receives not yet taken.
  size_t PendingReceives();

  // ---- hedged delivery ----
  // The session can carry hedge controls and its peer, binding and the engine allow syncing.
  bool HedgeAuthorized(const PeerSession& s);
  // The hedge bridge's handler: a query answered, or a receiver's control for a running hedge.
  void HandleHedgeControl(std::string peer_id, std::string conn, wire::HedgeControl control);
  // Sends control to every live, hedge-authorised session of the peer.
  void SendHedgeNotice(std::string_view peer_id, const wire::HedgeControl& control);
  // Hedged sends running now.
  size_t HedgeSends();
  // Returns once every running hedge has handled what reached it before the call.
  void WaitHedgesCaughtUp();
  // Returns once every running hedge whose relay copy started has that copy's result.
  void WaitHedgeRelaysPosted();
  HedgeReceives& hedges() { return *hedges_; }

  PeerSessions& sessions() { return *sessions_; }
  // The plugin's pairing side; nullptr when it cannot pair.
  plugin::rpc::PeerPairing* pairing() const {
    return dynamic_cast<plugin::rpc::PeerPairing*>(cfg_.plugin.get());
  }
  PeerGate& gate() { return *cfg_.gate; }
  bool supports_send_sequence() const { return supports_send_sequence_; }
  bool supports_runtime_generation() const { return supports_runtime_generation_; }

 private:
  friend class PeerSendSource;
  friend class SendJob;
  friend class LanCoordinator;
  struct PendingRecv;

  struct HedgeOutcome {
    bool handled = false;  // false: the job goes on with its other routes
    Outcome outcome;
  };

  struct Preflight {
    PeerSession session;
    std::string reason;  // not empty: the session is not usable
    std::optional<base::Error> err;
  };

  bool StartPeerWork();
  void EndPeerWork();
  void QueueDiag(const PeerSendLog& log, std::string_view result, std::string_view code,
                 int64_t queued_ms);
  void SendDiag(const PeerSendLog& log, const Outcome& o, int64_t since_ms, bool log_failure);
  Outcome SendOutcome(const base::Context& job_ctx, const base::Context& send_ctx,
                      const base::Error* err);
  // The engine error a failed send reports for cause, under the engine state now.
  Error SendFailure(const base::Error* cause);
  Outcome ReportStartFailure(const base::Context& job_ctx, const base::Context& send_ctx,
                             sync::BackendHost& host, const base::Error& err,
                             const sync::TargetKey& key);
  void ReportNotStarted(const base::Context& job_ctx, const base::Context& send_ctx,
                        sync::BackendHost& host, const sync::TargetKey& key, PeerSendLog& log,
                        int64_t queued_ms);
  bool PeerDeliveryAuthorized(const PeerSession& s);
  std::optional<RelayPlan> RelayPlanForPeer(std::string_view peer_id,
                                            const sync::BackendView& view);
  Preflight PreflightSendSession(const base::Context& ctx, const PeerSession& s);
  std::optional<PeerSession> AwaitSurvivor(const base::Context& ctx, const PeerSession& s);
  base::Result<plugin::rpc::SendResult> SendOver(const base::Context& ctx,
                                                 plugin::rpc::PeerDispatcher& dispatcher,
                                                 PeerSendSource& source, const PeerSession& s,
                                                 const sync::BackendView& view,
                                                 const plugin::rpc::Clip& clip);
  // Races the peer-session copy of a small item against a relay copy; when it handles the target
  // it has made the target's final report. See hedge_send.cpp.
  HedgeOutcome RunHedge(const base::Context& job_ctx, const base::Context& send_ctx,
                        plugin::rpc::PeerDispatcher& dispatcher,
                        std::shared_ptr<sync::BackendHost> host, PeerSendLog& log,
                        const PeerSession& s, const sync::BackendView& view,
                        const plugin::rpc::Clip& clip, const sync::TargetKey& key,
                        int64_t queued_ms);
  Outcome RunRelaySend(const base::Context& job_ctx, const base::Context& send_ctx,
                       std::shared_ptr<sync::BackendHost> host, int64_t queued_ms, PeerSendLog& log,
                       const RelayPlan& plan);
  // Runs one planned target's job; see send_job.cpp.
  void RunSessionJob(const base::Context& job_ctx, std::shared_ptr<sync::BackendHost> host,
                     PeerSession s, sync::TargetKey key, sync::BackendView view,
                     plugin::rpc::Clip clip, std::shared_ptr<PeerSendLog> log, int64_t queued_ms);
  void RunRelayJob(const base::Context& job_ctx, std::shared_ptr<sync::BackendHost> host,
                   RelayPlan plan, std::shared_ptr<PeerSendLog> log, int64_t queued_ms);
  void WakePeer(std::string_view peer_id);
  std::shared_ptr<PendingRecv> TakeRecv(std::string_view id);

  void ExpireRecv(PendingRecv& p);

  PeerBackendConfig cfg_;
  const std::string binding_id_;  // 64 lower-case hex digits, made at creation
  std::shared_ptr<PeerSessions> sessions_;
  std::shared_ptr<RelayFallbacks> relay_;
  bool supports_runtime_generation_ = false;
  bool supports_send_sequence_ = false;
  plugin::rpc::PeerSendSessionCheck* check_send_session_ = nullptr;

  std::mutex pm_;                // serialises pushes
  uint64_t rev_ = 0;             // guarded by pm_
  plugin::rpc::SyncState last_;  // guarded by pm_
  bool have_ = false;            // guarded by pm_
  std::atomic<uint64_t> state_rev_{0};

  std::shared_ptr<HedgeReceives> hedges_;
  HedgeBridge* bridge_ = nullptr;  // the plugin's hedge bridge, when it offers one
  std::mutex hedge_mu_;
  std::map<std::pair<std::string, std::string>, std::shared_ptr<HedgeSend>>
      hedge_sends_;  // guarded by hedge_mu_: (peer, transfer) to the running hedge

  std::mutex rx_mu_;
  std::map<std::string, std::shared_ptr<PendingRecv>, std::less<>> rx_;  // guarded by rx_mu_

  TaskGroup tasks_;
  PeerQueues queues_;
  std::shared_ptr<LanBridge> plugin_lan_;  // the adapter of a plugin's carried LAN bridge
  std::unique_ptr<LanCoordinator> lan_;    // set by Load for a built-in plugin with a LAN bridge
};

// The plugin host's factory for a "peer_sessions" instance.
std::shared_ptr<PeerSessionBackend> NewPeerSessionBackend(PeerBackendConfig config);

// The peer-session backends of one engine as the engine sees them (Options::neighbours.peers):
// the state pushes of all backends, the deferred refresh, and the probes.
class PeerBackendSet final {
 public:
  explicit PeerBackendSet(PeerGate* gate = nullptr) : gate_(gate) {
    if (gate_ != nullptr) MakeHedges();
  }
  ~PeerBackendSet();
  void Attach(PeerGate& gate) {
    gate_ = &gate;
    MakeHedges();
  }
  // The gate given to Attach (or the constructor); nullptr before.
  PeerGate* Gate() const { return gate_; }
  void Add(std::shared_ptr<PeerSessionBackend> b);
  std::vector<std::shared_ptr<PeerSessionBackend>> Backends();
  // The engine's hedged receives, shared by its backends; made by Attach (or the constructor
  // given a gate).
  std::shared_ptr<HedgeReceives> Hedges();
  // The run state last handed to SyncPeerStates.
  PeerRunState RunState();
  // Pushes every backend in turn, each bounded by 30 s; failures logged.
  void SyncPeerStates(const PeerRunState& state);
  void SyncPeerStates();
  // Coalesces requests into at most one running refresh task.
  void RefreshPeerStates();
  // Waits for the refresh task.
  void Join() { tasks_.Join(); }
  // The relay fallbacks of the set's backends, filled by the relay transport.
  RelaySlot& relay() { return relay_; }
  // The functions a backend's config takes from the set.
  std::function<PeerRunState()> RunStateFn();
  std::function<void()> RefreshFn();

 private:
  void MakeHedges();

  PeerGate* gate_;
  std::shared_ptr<HedgeReceives> hedges_;
  RelaySlot relay_;
  std::mutex mu_;
  std::vector<std::shared_ptr<PeerSessionBackend>> backends_;  // guarded by mu_
  PeerRunState run_;                                           // guarded by mu_
  bool dirty_ = false;                                         // guarded by mu_
  bool refreshing_ = false;                                    // guarded by mu_
  TaskGroup tasks_;
};

// The engine neighbour over a set.
std::unique_ptr<PeerBackends> NewPeerBackendsNeighbour(std::shared_ptr<PeerBackendSet> set);

}  // namespace zuvi::engine::peer
