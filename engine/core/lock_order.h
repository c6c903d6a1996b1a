// The ranks of the engine's locks: a thread takes them in increasing rank only, which the test
// build checks (base/ranked_mutex.h). engine/README.md explains the order.
#pragma once

namespace zuvi::engine::lock_rank {

inline constexpr int kPluginStart = 10;   // lifecycle: serialises plugin process starts
// The plugin performance tracker (engine/audit/plugin_perf.h): a periodic pass holds the first two
// while it lists the loaded plugins (which takes the plugin registry), and the tracker is stopped
// under the plugin start lock.
inline constexpr int kPerfLife = 12;     // the sampling timer's hold on the tracker
inline constexpr int kPerfPass = 14;     // one sampling pass at a time
inline constexpr int kPerfPersist = 16;  // handing samples to the audit store, in order
inline constexpr int kPerfState = 18;    // the tracker's series, hosts and run
inline constexpr int kObservation = 20;   // obsMu: observations against apply begins and reports
inline constexpr int kSyncState = 30;     // syncMu: sync-state changes of history items
inline constexpr int kHistory = 40;       // the history lock: history records and blobs
inline constexpr int kEngine = 50;        // the engine lock `mu` (EventHub): all guarded state
inline constexpr int kPluginRegistry = 55;  // the plugin host's registries (engine/plugins)
inline constexpr int kPairing = 56;   // the live pairing ticket, the code timer (engine/pairing)
inline constexpr int kPeerAuth = 57;  // `am`: a peer-session backend's authentication state
// The relay transport (engine/relay): the coordinator's lock before an assembly's. The relay
// never takes the engine lock while holding either, nor holds them across network or bridge
// calls; a device listing under the engine lock may ask the coordinator for route readiness.
inline constexpr int kRelayCoordinator = 58;
inline constexpr int kRelayAssembly = 59;
inline constexpr int kCleanupTimer = 60;  // the history cleanup timer's own fields
inline constexpr int kContentStore = 70;  // content objects, leases and reservations
inline constexpr int kFileCache = 80;     // received-file cache rows and holds (a leaf)
inline constexpr int kBlobTracker = 80;   // history blob holds (a leaf)
inline constexpr int kPerfExec = 90;      // plugin call counters of the tracker (a leaf)

}  // namespace zuvi::engine::lock_rank
