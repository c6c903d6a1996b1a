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
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "engine/audit_neighbour.h"
#include "engine/core/hooks.h"
#include "engine/device_types.h"
#include "engine/history/history_cleanup_timer.h"
#include "engine/lan/lan_direct.h"
#include "engine/received/received_items.h"
#include "engine/received/transfer_inbox.h"
#include "engine/state.h"
#include "engine/submit/run_records.h"
#include "engine/submit/submission_types.h"
#include "plugin/rpc/messages_peer.h"

namespace zuvi::store {
class Store;
}

namespace zuvi::engine {

struct PairingBackend;  // pairing/pairing.h
class PluginsGate;      // plugins_gate.h
class History;              // history/history.h
class StorageBudget;        // history/storage_budget.h
class HistoryGate;          // history/history_gate.h

// The settings of one plugin instance.
using PluginConfig = std::map<std::string, base::json::Value>;

// Loaded plugins: processors, actions, enrichers, observers, sync backends.
class PluginHost {
 public:
  virtual ~PluginHost() = default;
  // Called once by creation, before Load: the engine's side the host works through (it outlives
  // the host's use of it; Close is the last call).
  virtual void Attach(PluginsGate& /*gate*/) {}
  // Restarts the external plugin of an instance. The defaults below answer as a host without
  // plugins: not_found "no such plugin".
  virtual base::Status Restart(const base::Context& ctx, std::string_view id);
  // Reloads a Lua plugin's script (empty source: its current one); config, when given, replaces
  // its settings together with a successful commit (called once, just before the swap).
  virtual base::Status ReloadLua(const base::Context& ctx, std::string_view id,
                                 std::string_view source, const PluginConfig* config,
                                 const std::function<base::Status()>& commit);
  // Loads the ordered instances; the engine closes itself when this fails.
  virtual base::Status Load(const base::Context& ctx) = 0;
  // Offers a pipeline event to subscribed observers without waiting (dropped when full).
  virtual void NotifyObservers(std::string_view kind, const std::vector<std::string>& ids) = 0;
  // Observers first, then plugins in reverse registration order; errors ignored.
  virtual void Close(const base::Context& ctx) = 0;
};

// What one peer-session backend's probe of its links found.
struct PeerProbeResult {
  std::vector<plugin::rpc::PeerLinkStatus> links;
  bool supported = false;  // false when the backend's bridge cannot probe
};

// One peer-session backend as the connection refresh probes it.
class PeerLinkProbe {
 public:
  virtual ~PeerLinkProbe() = default;
  // Measures the links to the devices now (empty: every peer). An error is the failure of a probe
  // the backend supports. Called on a task of its own, with no engine lock held.
  virtual base::Result<PeerProbeResult> ProbePeers(const base::Context& ctx,
                                                   const std::vector<std::string>& device_ids) = 0;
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
  // The backends to probe, in registration order; the caller shares ownership for the probe's
  // length. The default (no backend) probes nothing.
  virtual std::vector<std::shared_ptr<PeerLinkProbe>> Probes() { return {}; }
  // The backends pairing may use, in registration order; the default has none.
  virtual std::vector<PairingBackend> PairingBackends();
};

class RelayGate;  // relay_gate.h

// The relay transport (engine/relay/); the null one has no relay at all.
class RelayCoordinator {
 public:
  virtual ~RelayCoordinator() = default;
  // Creation hands the engine's side before any other call.
  virtual void Attach(RelayGate& /*gate*/) {}
  virtual void Reconcile() = 0;
  virtual void Stop() = 0;
  // Whether the engine has a relay transport.
  virtual bool Present() const { return false; }
  // Whether the peer's stored relay route may carry a send now.
  virtual bool RouteReady(std::string_view /*peer_id*/) { return false; }
  // Ends the peer's relay receives; with forget also its route and delivery tokens.
  virtual void RevokePeer(std::string_view /*peer_id*/, bool /*forget*/) {}
  // Lists every mailbox now and cuts reconnect waits short; the call guard's refusal.
  virtual base::Status Refresh(const base::Context& /*ctx*/) { return {}; }
  // The host's relay credentials changed.
  virtual void NotifyAuthChanged() {}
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
  // The audit trail was cleared and now records under `generation`.
  virtual void ResetAfterAuditClear(uint64_t /*generation*/) {}
};

struct ContentObj;        // content_store.h
struct ProcessedContent;  // persist.h
struct PipelineOrigin;    // persist.h

// The history parts enrichment results are stored in: the database, the history (its lock, blob
// directory and sizes), the stored-content budget and the "history" change. Each outlives the
// pipeline's last enrichment run.
struct EnrichmentStorage {
  store::Store* db = nullptr;
  History* history = nullptr;
  StorageBudget* budget = nullptr;
  HistoryGate* history_gate = nullptr;
};

// What the engine lends its pipeline once the core exists. Every function may be called from any
// thread with no engine lock held; none of them calls back into the pipeline.
struct PipelineServices {
  std::string instance_id;
  base::Clock* clock = nullptr;
  DiagnosticsHook diagnostic;  // may be empty
  // A stored item's content with one reference the caller owns (drop it with unref).
  std::function<base::Result<std::shared_ptr<ContentObj>>(std::string_view history_id)>
      load_history;
  std::function<void(ContentObj&)> unref;
  // The audit trail the pipeline records actions and enrichment in; may be null.
  AuditRecorder* audit = nullptr;
  // New content of one "text/plain" part, with one reference the caller owns.
  std::function<base::Result<std::shared_ptr<ContentObj>>(const base::Context&, std::string text)>
      import_text;
  // Where enrichment results are stored; null members when the host has none.
  EnrichmentStorage enrichment_storage;
};

// The capture pipeline: processors, actions, cues and commit enrichment. The null pipeline passes
// content through unchanged, to be stored and synced; it has no action, cue rule or enricher.
class ContentPipeline {
 public:
  virtual ~ContentPipeline() = default;
  // Called once by creation, before any other call.
  virtual void Attach(PipelineServices /*services*/) {}
  // Runs the processors of `event` over pc.c (the caller keeps its reference) and fills pc.item and
  // pc.policy. Fails with the context's end or a processing failure.
  virtual base::Result<PipelineVerdict> ProcessContent(const base::Context& ctx,
                                                       std::string_view event,
                                                       const PipelineOrigin& origin,
                                                       ProcessedContent& pc) = 0;
  // The defaults below are those of a pipeline without actions, cue rules or enrichers.
  // Runs the action of `run` under ctx; fills audit.trace_id. Gives content or an effect, or the
  // action's failure. Without such an action: not_found "no such action".
  virtual base::Result<ActionOutput> ProduceAction(const base::Context& ctx, const ActionRun& run,
                                                   ActionAuditRecord& audit);
  // Matches a committed item against the actions' cue rules and hands matches to the host's cue
  // hook (nothing for action output or without a hook). pc lives for the call.
  virtual void PublishCue(std::string_view history_id, const ProcessedContent& pc);
  // Queues "on_commit" enrichment of a stored item for every enricher that accepts its kind
  // ("files", "image", "directory", "directory_reference" or "text") and tags.
  virtual void EnqueueCommitEnrichment(uint64_t audit_generation, std::string_view history_id,
                                       std::string_view kind, const std::vector<std::string>& tags);
  // Queues an explicit request for a stored item of that kind and tags ("manual" with force, else
  // "on_demand") for every enricher that matches it, or only plugin_id's; returns once queued.
  // not_found "no such enricher plugin" when plugin_id is set and names no enricher.
  virtual base::Status RequestEnrichment(uint64_t audit_generation, std::string_view history_id,
                                         std::string_view kind,
                                         const std::vector<std::string>& tags,
                                         std::string_view plugin_id, bool force);
  // The IDs of the registered enrichers, in registration order.
  virtual std::vector<std::string> EnricherIDs() const { return {}; }
  // Whether a plugin action of that plugin and ID is registered.
  virtual bool HasAction(std::string_view /*plugin_id*/, std::string_view /*action_id*/) const {
    return false;
  }
};

// One configured sync backend as the status list shows it.
struct SyncBackendInfo {
  std::string id;
  std::string implementation_id;
  std::string transport_kind;
  bool pairing = false;
  bool external_channels = false;
  std::string state;  // "running", "restarting", "stopped", "failed" or "suspended"
  bool operator==(const SyncBackendInfo&) const = default;
};

struct SyncAttachment;  // sync_gate.h

// Sync dispatch. A dispatch that starts a send registers it with RegisterSendLocked, advances its
// targets with RefreshOpLocked (operations_send.h) and reports its end with OpFinished
// (op_finished.h). The null dispatch has no backends: "not_requested" for local-only content or a
// policy against syncing, else "no_backend".
class SyncDispatch {
 public:
  virtual ~SyncDispatch() = default;
  // Called once by creation, once the engine's parts exist, before any other call.
  virtual void Attach(const SyncAttachment& /*attachment*/) {}
  virtual base::Result<DispatchOutcome> DispatchProcessed(const base::Context& ctx,
                                                          const DispatchInput& in) = 0;
  // The configured sync backends, sorted by ID. REQUIRES: mu held; must not take it.
  virtual std::vector<SyncBackendInfo> BackendsLocked() { return {}; }
  // Admits a transfer the host stages itself (transfer_inbox.h); without sync nothing is
  // admitted: permission_denied "the engine did not accept this transfer".
  virtual base::Result<TransferInbox> AdmitTransfer(const base::Context& ctx,
                                                    const TransferOffer& offer);
};

// A device as callers' target lists are checked against.
struct DeviceRecord {
  std::string id;
  std::string trust;  // "trusted" once paired
};

// The device records of the pairing layer. The null directory knows no device, has no pairing
// code and no pending candidate; the defaults below are that null behaviour.
class DeviceDirectory {
 public:
  virtual ~DeviceDirectory() = default;
  // nullopt for no record or a revoked device; an error when the store fails (the store's own
  // error, for DeviceStoreErr). Called with the engine lock held: must not take it.
  virtual base::Result<std::optional<DeviceRecord>> LoadDevice(std::string_view id) = 0;
  // Every stored device whose trust is not "revoked", with its bindings and live connection state;
  // a store failure as the engine error of DeviceStoreErr. Called with the engine lock held (the
  // state snapshot) or without it: must not take it.
  virtual base::Result<std::vector<Device>> DeviceList() { return std::vector<Device>{}; }
  // The pairing code at now_ms: active with its expiry only while a code exists and now_ms is
  // before its expiry, else inactive with expiry 0. REQUIRES: engine lock held; must not take it.
  virtual PairingCodeState PairingCodeLocked(int64_t /*now_ms*/) { return {}; }
  // Retries pending pairing requests to introduced candidates; after every history sweep tick.
  // Called with no engine lock held.
  virtual void RetryCandidates() {}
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
  std::unique_ptr<LanResumeSweeper> lan_resume;
  std::unique_ptr<ReceivedItems> received;  // held received items (received_items.h)

  // Fills every missing member with its null implementation.
  void FillNull();
};

}  // namespace zuvi::engine

template <>
struct zuvi::base::json::Fields<zuvi::engine::SyncBackendInfo> {
  using B = zuvi::engine::SyncBackendInfo;
  static constexpr auto kList = FieldList{Field("id", &B::id),
                                          Field("implementation_id", &B::implementation_id),
                                          Field("transport_kind", &B::transport_kind),
                                          Field("pairing", &B::pairing),
                                          Field("external_channels", &B::external_channels),
                                          Field("state", &B::state)};
};
