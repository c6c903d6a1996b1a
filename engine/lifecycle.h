// The engine's lifecycle: the call gate, start, stop, close, runtime state and network changes.
//
// created -> starting -> running -> stopping -> stopped -> closed (a migration-mode engine never
// starts: Stop moves it from created to stopped, Close closes it). A run (the work that needs the
// network) exists only while starting or running with the runtime state "active".
//
// Thread safety: every public method may be called from any thread at once. Teardown and the
// close sequence run on threads of their own, which the controller joins at destruction; Stop and
// Close only wait for signals. Lock order: plugin start lock, then `use`, then the engine lock.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/context.h"
#include "base/error.h"
#include "base/ranked_mutex.h"
#include "base/sync.h"
#include "engine/core.h"
#include "engine/core/call_guard.h"
#include "engine/core/lock_order.h"

namespace zuvi::engine {

class LifecycleController {
 public:
  // core must outlive the controller.
  explicit LifecycleController(Core& core);
  // Runs Close under a context that never ends unless a Close already began, then joins the
  // teardown and close threads.
  ~LifecycleController();
  LifecycleController(const LifecycleController&) = delete;
  LifecycleController& operator=(const LifecycleController&) = delete;

  // The entry guard of every public call except New, Stop and Close: an ended context gives its
  // CtxErr, a closing engine the shared closed error. Keep the guard until the call returns.
  base::Result<CallGuard> Enter(const base::Context& ctx);

  base::Status Start(const base::Context& ctx);
  base::Status Stop(const base::Context& ctx);
  base::Status Close(const base::Context& ctx);
  // "active" or "suspended"; anything else invalid_argument "unknown runtime state".
  base::Status SetRuntimeState(const base::Context& ctx, std::string_view state);
  base::Status NotifyNetworkChanged(const base::Context& ctx);

  // Operations in flight (submissions, finishing tasks, sweep ticks); a teardown waits for them.
  void AddOperation() { ops_.Add(1); }
  void OperationDone() { ops_.Done(); }
  // Read-held by every commit into history; a stopping run takes it exclusively once.
  std::shared_mutex& commit_gate() { return commit_gate_; }
  // The send context of the current run (cancelled while sync is off), or nullopt without a run.
  // REQUIRES: core.mu() held.
  std::optional<base::Context> SendContextLocked() const { return send_ctx_; }
  // Replaces the send context (after a settings change). REQUIRES: core.mu() held.
  void ResetSendCtxLocked();
  // The network generation. REQUIRES: core.mu() held.
  uint64_t NetworkGenerationLocked() const { return net_gen_; }
  // Whether the network side is up (a run exists and is active). REQUIRES: core.mu() held.
  bool NetworkUpLocked() const { return net_up_; }
  // The refusals of work on the peers' network, in this order: invalid_state "the engine is not
  // running", suspended "the host suspended networking", unsupported "no peer-to-peer backend is
  // installed". REQUIRES: core.mu() held.
  base::Status NetworkReadyLocked() const;
  // Raises the network generation by one and pushes the peer states, so that the backends
  // re-evaluate their links. Call without core.mu().
  void AdvanceNetworkGeneration();
  // The current run's context (cancelled when the run stops), or nullopt without a run.
  // REQUIRES: core.mu() held.
  std::optional<base::Context> RunContextLocked() const { return run_ctx_; }
  // Pushes the run state to every peer-session backend. Call without core.mu().
  void SyncPeerStates();
  // True once Close began; for the calls that skip the entry guard.
  bool Closing() const { return closing_.load(std::memory_order_acquire); }
  // Serialises plugin restarts and live plugin changes with finalization; taken before mu.
  base::RankedMutex& plugin_start_mu() { return plugin_start_mu_; }

 private:
  base::Status StartRun(const base::Context& ctx);
  base::Status StopRun(const base::Context& ctx);
  void BeginStop();
  // BeginStop, then the cancelled apply it may have ended is reported with no lock held.
  void RequestStop(const base::Context& ctx);
  void Teardown();
  void Finalize();
  base::Result<uint64_t> AdvancePeerRuntimeGeneration(const base::Context& ctx);
  void SetLifeLocked(Lifecycle life);

  Core& core_;
  std::shared_mutex use_;
  std::shared_mutex commit_gate_;
  base::RankedMutex plugin_start_mu_{lock_rank::kPluginStart, "plugin start"};
  base::ContextMutex ctl_;  // serialises SetRuntimeState, giving up with the caller's context
  base::WaitGroup ops_;
  base::Event stopped_;
  base::Event closed_;
  std::atomic<bool> closing_{false};

  // ---- guarded by core_.mu() ----
  bool close_begun_ = false;
  bool stop_req_ = false;
  uint64_t net_gen_ = 0;
  bool net_up_ = false;
  std::optional<base::CancelFunc> start_cancel_;
  std::shared_ptr<base::Event> start_done_;
  std::optional<base::CancelFunc> run_cancel_;
  std::shared_ptr<base::Event> run_done_;
  std::optional<base::Context> run_ctx_;
  std::optional<base::Context> send_ctx_;
  std::optional<base::CancelFunc> send_cancel_;
  std::string close_failure_;  // read after closed_ is set
  std::jthread teardown_thread_;
  std::jthread finalize_thread_;
};

}  // namespace zuvi::engine
