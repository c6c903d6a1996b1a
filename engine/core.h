// The state every engine component shares: fixed identity and configuration, the owned resources,
// and the fields guarded by the engine lock. Internal to the engine package.
//
// Thread safety: fields marked "fixed" are written only by New before the engine is handed out;
// fields marked "guarded by mu" REQUIRE events->mu() held; atomics may be read anywhere.
// Lock order (engine/README.md, checked by the ranked mutexes): plugin start lock, then the call
// gate `use`, then the observation lock (Clipboard), then syncMu, then the history lock, then mu
// (events->mu()).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/ranked_mutex.h"
#include "engine/connections.h"
#include "engine/content/content_import.h"
#include "engine/content/content_store.h"
#include "engine/core/dir_lock.h"
#include "engine/core/hooks.h"
#include "engine/core/lock_order.h"
#include "engine/core/settings.h"
#include "engine/devices/channel_gate.h"
#include "engine/devices/channel_service.h"
#include "engine/history/file_cache.h"
#include "engine/history/history.h"
#include "engine/history/history_annotations.h"
#include "engine/history/history_audit.h"
#include "engine/history/history_cleanup.h"
#include "engine/history/history_content.h"
#include "engine/history/history_enrich.h"
#include "engine/history/history_gate.h"
#include "engine/history/history_import.h"
#include "engine/history/history_list.h"
#include "engine/history/history_restore.h"
#include "engine/history/history_search.h"
#include "engine/history/history_write_gate.h"
#include "engine/history/persist.h"
#include "engine/history/storage_budget.h"
#include "engine/history/sync_state.h"
#include "engine/lan/lan_direct.h"
#include "engine/lifecycle/lifecycle.h"
#include "engine/lifecycle/lifecycle_host.h"
#include "engine/neighbours.h"
#include "engine/observe/clipboard.h"
#include "engine/observe/observe_gate.h"
#include "engine/options.h"
#include "engine/pairing/pairing.h"
#include "engine/peer_gate.h"
#include "engine/plugins_gate.h"
#include "engine/received/directory_snapshot.h"
#include "engine/received/directory_view.h"
#include "engine/received/folder_listing.h"
#include "engine/received/received_files.h"
#include "engine/received/received_gate.h"
#include "engine/received/received_reader.h"
#include "engine/relay_gate.h"
#include "engine/settings/events.h"
#include "engine/settings/import_policy.h"
#include "engine/settings/settings_gate.h"
#include "engine/settings/settings_service.h"
#include "engine/settings/settings_update.h"
#include "engine/settings/state.h"
#include "engine/settings/state_snapshot.h"
#include "engine/storage.h"
#include "engine/submit/commit.h"
#include "engine/submit/operations.h"
#include "engine/submit/submission_run.h"
#include "engine/submit/submissions.h"
#include "engine/submit/submit_gate.h"
#include "engine/sync_gate.h"
#include "internal/identity/identity.h"
#include "platform/boot_clock.h"

namespace zuvi::engine {

class DeviceHost;
class DeviceService;

struct Core {
  // ---- fixed after New ----
  base::Clock* clock = nullptr;
  platform::BootClock* boot_clock = nullptr;
  std::unique_ptr<platform::BootClock> own_boot_clock;  // boot_clock when the engine made it
  Hooks hooks;
  std::string instance_id;
  std::string data_dir;
  std::string inbox_dir;
  std::string cache_dir;
  bool migration_mode = false;
  ResourcePolicy res;
  int64_t history_max_bytes = 0;  // the history budget after checks
  DeviceInfo local_device_info;
  std::string default_name;
  std::shared_ptr<const identity::Identity> ident;
  std::vector<std::string> known_backends;       // sync backends fixed at creation, in order
  std::vector<PluginInstance> plugin_instances;  // in pipeline order
  // The peer-session backends' side of the engine (peer_host.h); declared before nb, so that it
  // outlives the plugin host's backends.
  std::unique_ptr<PeerGate> peer_gate;
  Neighbours nb;                                         // every member non-null
  std::shared_ptr<const rendezvous::Client> rv_default;  // the pairing-code rendezvous client

  // ---- owned resources, released by the close sequence ----
  std::unique_ptr<Storage> storage;
  // hist, cache and budget are declared before content: the content store points at them.
  std::unique_ptr<History> hist;     // history lock, blobs, cursor key (history.h)
  std::unique_ptr<FileCache> cache;  // received-file cache (file_cache.h); closed by Close
  // Stored-content budget with the storage limit (storage_budget.h); built with the history's
  // writing side.
  std::unique_ptr<StorageBudget> budget;
  std::unique_ptr<ContentStore> content;  // leases, content objects, staging (content_store.h)
  // Imports into content over the engine's settings (content_import.h, settings/import_policy.h).
  std::unique_ptr<EngineImportPolicy> import_policy;
  std::unique_ptr<ContentImporter> importer;
  // LAN direct's landing hook and resume-state sweep (engine/lan/lan_direct.h).
  std::unique_ptr<LanDirect> lan;
  // Devices and bindings over the store (engine/devices/device_service.h), and its engine side.
  std::unique_ptr<DeviceHost> device_host;
  std::shared_ptr<DeviceService> devices;
  // Pairing codes, tickets and joins (engine/pairing/pairing.h) and its engine side; stopped at
  // teardown, destroyed (waiting for its tasks) before the storage it uses.
  std::unique_ptr<PairingHost> pairing_host;
  std::unique_ptr<Pairing> pairing;
  // The external-channel calls (engine/devices/channel_service.h) behind their gate, over the
  // store, the devices and the device host's events and audit.
  std::unique_ptr<ChannelGate> channel_gate;
  std::unique_ptr<ChannelService> channels;
  DirLock lock;  // zuvi.lock
  // The plugin host's side of the engine (plugins_host.h), handed to it by creation.
  std::unique_ptr<PluginsGate> plugins_gate;
  std::unique_ptr<RelayGate> relay_gate;  // the relay transport's side of the engine

  // ---- the engine lock and what it guards ----
  std::shared_ptr<EventHub> events;  // events->mu() is the engine lock `mu`
  // Settings and the state snapshot (engine/settings/): the gate and neighbours first, so that
  // they outlive the calls over them.
  std::unique_ptr<SettingsGate> settings_gate;              // the call gate, lifecycle state
  std::unique_ptr<SettingsNeighbours> settings_neighbours;  // peers, relay, received, devices
  std::unique_ptr<SettingsService> settings;                // the record; guarded by mu
  std::unique_ptr<SettingsUpdater> settings_updater;        // updates and what they re-apply
  std::unique_ptr<StateSnapshots> snapshots;                // the state snapshot
  // The lifecycle (engine/lifecycle/): its states, run, call gate, plugin start lock and instance
  // locks. The engine owns the controller and destroys it before the core; its host is built
  // first, so that it outlives the controller.
  std::unique_ptr<LifecycleHost> lifecycle_host;  // the sequences' engine side
  LifecycleController* lifecycle = nullptr;       // the engine's controller
  // Connection refreshes over the lifecycle, devices and peer backends (connections.h).
  std::unique_ptr<ConnectionRefresher> connections;
  // Submissions and operations (engine/submit/), built in creation once the lifecycle exists;
  // their tables are guarded by mu. The gate and neighbours are declared first, so that they
  // outlive the tables.
  std::unique_ptr<SubmitGate> submit_gate;              // the call gate, "operations" changes
  std::unique_ptr<SubmitNeighbours> submit_neighbours;  // audit, devices, sync state, the run
  std::unique_ptr<OperationTable> ops;                  // the operations table
  std::unique_ptr<SubmissionRegistry> submissions;      // the submission registry
  std::unique_ptr<CommitService> commits;               // commits and history sends
  // The run of admitted submissions, with its engine side (the commit gate, settings, neighbours).
  std::unique_ptr<SubmissionRunGate> run_gate;
  std::unique_ptr<SubmissionRunNeighbours> run_neighbours;
  std::unique_ptr<SubmissionRunner> runner;

  base::RankedMutex& mu() { return events->mu(); }

  // ---- the history calls (engine/history/), built in creation once the lifecycle exists ----
  std::unique_ptr<HistoryGate> history_gate;              // the call gate and "history" changes
  std::unique_ptr<HistoryNeighbours> history_neighbours;  // observers, audit, enrichers
  std::unique_ptr<HistoryContentLoader> history_content;  // stored items as content
  std::unique_ptr<HistoryItemService> items;              // reading, listing, updates, deletes
  std::unique_ptr<HistorySearchService> search;           // search, counts and candidates
  std::unique_ptr<HistoryAnnotationReader> annotations;   // annotations and their assets
  std::unique_ptr<HistoryImporter> history_import;        // imports of an older history
  std::unique_ptr<HistoryEnrichHost> enrich_host;         // the lifecycle and pipeline it asks
  std::unique_ptr<HistoryEnricher> enricher;              // enrichment on request
  // ---- the history's writing side (engine/history/), built in creation with the calls above ----
  std::unique_ptr<HistorySyncOperations> sync_operations;  // the sends that carry items
  std::unique_ptr<HistorySyncState> sync_state;            // syncMu and per-target sync state
  std::unique_ptr<HistoryAuditTrail> history_audit_trail;  // the audit recorder, for removals
  std::unique_ptr<HistoryAudit> history_audit;             // removals in the audit trail
  std::unique_ptr<HistoryCleanup> cleanup;                 // eviction, cleanup and expiry
  std::unique_ptr<HistoryWriter> writer;                   // new items (persist.h)
  std::unique_ptr<HistorySweepHost> sweep_host;            // the sweep timer's engine side
  std::unique_ptr<HistoryRestoreHost> restore_host;        // the restore's engine side
  std::unique_ptr<HistoryRestore> restore;                 // restored-history sync

  // ---- the received calls (engine/received/), built in creation after the history calls ----
  std::unique_ptr<ReceivedGate> received_gate;              // the call gate and the closed check
  std::unique_ptr<ReceivedNeighbours> received_neighbours;  // settings, policies, apply record
  std::unique_ptr<ReceivedReader> received_reader;          // held items for clients and applies
  std::unique_ptr<ReceivedFiles> received_files;            // host storage hooks, cache promotion
  std::unique_ptr<DirectorySnapshots> directory_snapshots;  // folder snapshots of selections
  std::unique_ptr<DirectoryViews> directory_views;          // leased snapshots laid out on disk
  std::unique_ptr<FolderListings> folder_listings;          // host folders behind history items

  // ---- the sync component's engine side (sync_host.h), built in creation before it attaches ----
  std::unique_ptr<SyncGate> sync_gate;              // the call gate, lifecycle, settings, changes
  std::unique_ptr<SyncNeighbours> sync_neighbours;  // the plugins' observers, the file cache

  // ---- clipboard observation and apply (engine/observe/), built in creation ----
  std::unique_ptr<HostCapabilityState> host_caps;         // the host's capabilities; guarded by mu
  std::unique_ptr<AutoAppliedSeqs> auto_applied;          // by peer device; guarded by mu
  std::unique_ptr<ObserveGate> observe_gate;              // the call gate, engine state and changes
  std::unique_ptr<ObserveNeighbours> observe_neighbours;  // submissions, held items, history
  // Kept last, so that it is destroyed first: the component joins the capture finishing tasks
  // while everything they touch still exists.
  std::unique_ptr<Clipboard> clipboard;
};

}  // namespace zuvi::engine
