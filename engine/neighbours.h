// What the engine core calls of the subsystems around it, as narrow interfaces. Each has a null
// implementation that behaves as an engine without that subsystem behaves: no plugins, no peer
// backend, no relay, no enrichment, no audit recorder (audit generation 0), no history timers, an
// empty content store. The issues that build those subsystems supply real implementations through
// Options::neighbours without changing the core.
//
// Thread safety: implementations must accept calls from any thread; the core never calls them with
// the engine lock held unless a method says "Locked".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "engine/state.h"

namespace zuvi::engine {

// The run state pushed to peer-session backends.
struct PeerRunState {
  RuntimeState runtime = RuntimeState::kActive;
  uint64_t network_generation = 0;
  bool run = false;  // a run exists
};

// Loaded plugins: processors, actions, enrichers, observers, sync backends.
class PluginHost {
 public:
  virtual ~PluginHost() = default;
  // Loads the ordered instances; the engine closes itself when this fails.
  virtual base::Status Load(const base::Context& ctx) = 0;
  // Offers a pipeline event to subscribed observers without waiting (dropped when full).
  virtual void NotifyObservers(std::string_view kind, const std::vector<std::string>& ids) = 0;
  // Observers first, then plugins in reverse registration order; errors ignored.
  virtual void Close(const base::Context& ctx) = 0;
};

// The peer-session backends and their links.
class PeerBackends {
 public:
  virtual ~PeerBackends() = default;
  virtual bool Any() const = 0;
  virtual bool SupportsRuntimeGeneration() const = 0;
  // Pushes state to every backend (each push bounded by its own limit); failures are logged by
  // the implementation and never returned.
  virtual void SyncPeerStates(const PeerRunState& state) = 0;
};

// The relay mailboxes.
class RelayCoordinator {
 public:
  virtual ~RelayCoordinator() = default;
  virtual void Reconcile() = 0;
  virtual void Stop() = 0;
};

// The asynchronous enrichment loop.
class EnrichmentScheduler {
 public:
  virtual ~EnrichmentScheduler() = default;
  // run_ctx is the run context; the loop ends with it or with Stop.
  virtual void Start(const base::Context& run_ctx) = 0;
  virtual void Stop() = 0;
};

// The local audit trail.
class AuditRecorder {
 public:
  virtual ~AuditRecorder() = default;
  // 0 without a recorder.
  virtual uint64_t Generation() const = 0;
  virtual base::Status Close() = 0;
};

// The plugin performance sampler.
class PerformanceTracker {
 public:
  virtual ~PerformanceTracker() = default;
  virtual void Start(std::string_view run_id, uint64_t audit_generation) = 0;
  virtual void Stop() = 0;
};

// History maintenance the lifecycle drives: the expiry sweep timer.
class HistoryTimers {
 public:
  virtual ~HistoryTimers() = default;
  virtual void Arm() = 0;
  virtual void Disarm() = 0;
};

// Leased content and the received-file cache.
class ContentStore {
 public:
  virtual ~ContentStore() = default;
  // Drops every held content object (close sequence).
  virtual void DropAll() = 0;
  // Closes the file cache's directory handle (close sequence).
  virtual void CloseCache() = 0;
};

struct Neighbours {
  std::unique_ptr<PluginHost> plugins;
  std::unique_ptr<PeerBackends> peers;
  std::unique_ptr<RelayCoordinator> relay;
  std::unique_ptr<EnrichmentScheduler> enrichment;
  std::unique_ptr<AuditRecorder> audit;
  std::unique_ptr<PerformanceTracker> perf;
  std::unique_ptr<HistoryTimers> history_timers;
  std::unique_ptr<ContentStore> content;

  // Fills every missing member with its null implementation.
  void FillNull();
};

}  // namespace zuvi::engine
