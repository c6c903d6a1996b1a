// The engine's lifecycle: the call gate, start, stop, close, runtime state and network changes.
//
// created -> starting -> running -> stopping -> stopped -> closed (a migration-mode engine never
// starts: Stop moves it from created to stopped, Close closes it). A run (the work that needs the
// network) exists only while starting or running with the runtime state "active". The controller
// owns the lifecycle and runtime states, the peer runtime generation, the call gate, the plugin
// start lock and the plugin instances' directory locks; what its sequences need of the rest of the
// engine goes through its host (lifecycle_host.h).
//
// Thread safety: every public method may be called from any thread at once. Teardown and the
// close sequence run on threads of their own, which the controller joins at destruction; Stop and
// Close only wait for signals. Lock order (engine/core/lock_order.h): the plugin start lock (rank
// 10), then the call gate `use`, then the engine lock `mu` (rank 50), which guards the states.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/ranked_mutex.h"
#include "base/sync.h"
#include "engine/core/call_guard.h"
#include "engine/core/dir_lock.h"
#include "engine/core/hooks.h"
#include "engine/core/lock_order.h"
#include "engine/lifecycle/lifecycle_host.h"
#include "engine/lifecycle/lifecycle_state.h"

namespace zuvi::engine {

class LifecycleController {
 public:
  // mu is the engine lock; clock, hooks and host must outlive the controller. A migration-mode
  // engine refuses Start.
  LifecycleController(base::Clock& clock, base::RankedMutex& mu, const Hooks& hooks,
                      bool migration_mode, LifecycleHost& host);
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
  // REQUIRES: mu held.
  std::optional<base::Context> SendContextLocked() const { return send_ctx_; }
  // Replaces the send context (after a settings change). REQUIRES: mu held.
  void ResetSendCtxLocked();
  // The network generation. REQUIRES: mu held.
  uint64_t NetworkGenerationLocked() const { return net_gen_; }
  // Whether the network side is up (a run exists and is active). REQUIRES: mu held.
  bool NetworkUpLocked() const { return net_up_; }
  // The refusals of work on the peers' network, in this order: invalid_state "the engine is not
  // running", suspended "the host suspended networking", unsupported "no peer-to-peer backend is
  // installed". REQUIRES: mu held.
  base::Status NetworkReadyLocked() const;
  // Raises the network generation by one and pushes the peer states, so that the backends
  // re-evaluate their links. Call without mu.
  void AdvanceNetworkGeneration();
  // The current run's context (cancelled when the run stops), or nullopt without a run.
  // REQUIRES: mu held.
  std::optional<base::Context> RunContextLocked() const { return run_ctx_; }
  // Pushes the run state to every peer-session backend. Call without mu.
  void SyncPeerStates();
  // True once Close began; for the calls that skip the entry guard.
  bool Closing() const { return closing_.load(std::memory_order_acquire); }
  // Serialises plugin restarts and live plugin changes with finalization; taken before mu.
  base::RankedMutex& plugin_start_mu() { return plugin_start_mu_; }

  // The lifecycle state. REQUIRES: mu held.
  Lifecycle LifeLocked() const { return life_; }
  // The host's runtime state. REQUIRES: mu held.
  RuntimeState RuntimeLocked() const { return runtime_; }
  // The peer runtime generation of the current run, 0 without a run (or when the peer backends
  // keep none). May be read anywhere.
  uint64_t RuntimeGeneration() const { return runtime_generation_.load(); }

  // The directory locks of the running plugin instances, released by the close sequence. Keep
  // replaces the lock of id; Take hands it back (a lock that holds nothing when id has none);
  // Holds says whether id has one. REQUIRES: plugin_start_mu() held, or no other thread yet
  // reaching the engine (creation).
  void KeepInstanceLock(std::string id, DirLock lock);
  DirLock TakeInstanceLock(std::string_view id);
  bool HoldsInstanceLock(std::string_view id) const;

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

  base::Clock& clock_;
  base::RankedMutex& mu_;
  const Hooks& hooks_;
  const bool migration_mode_;
  LifecycleHost& host_;
  std::shared_mutex use_;
  std::shared_mutex commit_gate_;
  base::RankedMutex plugin_start_mu_{lock_rank::kPluginStart, "plugin start"};
  base::ContextMutex ctl_;  // serialises SetRuntimeState, giving up with the caller's context
  base::WaitGroup ops_;
  base::Event stopped_;
  base::Event closed_;
  std::atomic<bool> closing_{false};
  std::atomic<uint64_t> runtime_generation_{0};
  std::map<std::string, DirLock, std::less<>> inst_locks_;  // under plugin_start_mu_

  // ---- guarded by mu_ ----
  Lifecycle life_ = Lifecycle::kCreated;
  RuntimeState runtime_ = RuntimeState::kActive;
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
