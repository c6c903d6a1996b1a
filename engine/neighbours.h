// What the engine core calls of the subsystems around it, as narrow interfaces. Each has a null
// implementation that behaves as an engine without that subsystem behaves: no plugins, no peer
// backend, no relay, no enrichment, no audit recorder (audit generation 0), no history timers.
// The issues that build those subsystems supply real implementations through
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
#include "engine/audit_neighbour.h"
#include "engine/state.h"
#include "engine/submission_types.h"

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

struct ProcessedContent;  // persist.h
struct PipelineOrigin;    // persist.h

// What processing decided beyond the processed content itself.
struct PipelineVerdict {
  bool persist = true;   // store the item in history
  bool blocked = false;  // a processor blocked storing or syncing
};

// The capture pipeline's processors. The null pipeline passes content through unchanged, to be
// stored and synced.
class ContentPipeline {
 public:
  virtual ~ContentPipeline() = default;
  // Runs the processors of `event` over pc.c (the caller keeps its reference) and fills pc.item and
  // pc.policy. Fails with the context's end or a processing failure.
  virtual base::Result<PipelineVerdict> ProcessContent(const base::Context& ctx,
                                                       std::string_view event,
                                                       const PipelineOrigin& origin,
                                                       ProcessedContent& pc) = 0;
};

// What the submission run hands to sync dispatch. The pointers live for the call.
struct DispatchInput {
  const ProcessedContent* pc = nullptr;
  const SubmitRequest* req = nullptr;
  Digest hash{};           // lets the send operation answer later replays
  std::string history_id;  // the stored or sent item, or empty
  bool persisted = false;
  bool policy_sync = true;
  std::string trace_id;
  std::string attempt_id;
};

struct DispatchOutcome {
  std::string operation_id;  // empty when no send operation was started
  std::string disposition;
  std::vector<BackendSubmissionResult> results;
  std::optional<Error> sync_error;
};

// Sync dispatch. The null dispatch has no backends: "not_requested" for local-only content or a
// policy against syncing, else "no_backend".
class SyncDispatch {
 public:
  virtual ~SyncDispatch() = default;
  virtual base::Result<DispatchOutcome> DispatchProcessed(const base::Context& ctx,
                                                          const DispatchInput& in) = 0;
};

// A device as callers' target lists are checked against.
struct DeviceRecord {
  std::string id;
  std::string trust;  // "trusted" once paired
};

// The device records of the pairing layer. The null directory knows no device.
class DeviceDirectory {
 public:
  virtual ~DeviceDirectory() = default;
  // nullopt for no record or a revoked device; an error when the store fails. Called with the
  // engine lock held: must not take it.
  virtual base::Result<std::optional<DeviceRecord>> LoadDevice(std::string_view id) = 0;
};

std::unique_ptr<ContentPipeline> NewNullPipeline();
std::unique_ptr<SyncDispatch> NewNullDispatch();
std::unique_ptr<DeviceDirectory> NewNullDeviceDirectory();

struct Neighbours {
  std::unique_ptr<PluginHost> plugins;
  std::unique_ptr<PeerBackends> peers;
  std::unique_ptr<RelayCoordinator> relay;
  std::unique_ptr<EnrichmentScheduler> enrichment;
  std::unique_ptr<AuditRecorder> audit;
  std::unique_ptr<PerformanceTracker> perf;
  std::unique_ptr<HistoryTimers> history_timers;
  std::unique_ptr<ContentPipeline> pipeline;
  std::unique_ptr<SyncDispatch> dispatch;
  std::unique_ptr<DeviceDirectory> devices;

  // Fills every missing member with its null implementation.
  void FillNull();
};

}  // namespace zuvi::engine
