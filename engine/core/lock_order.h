// The ranks of the engine's locks: a thread takes them in increasing rank only, which the test
// build checks (base/ranked_mutex.h). engine/README.md explains the order.
#pragma once

namespace zuvi::engine::lock_rank {

inline constexpr int kPluginStart = 10;   // lifecycle: serialises plugin process starts
inline constexpr int kObservation = 20;   // obsMu: observations against apply begins and reports
inline constexpr int kSyncState = 30;     // syncMu: sync-state changes of history items
inline constexpr int kHistory = 40;       // the history lock: history records and blobs
inline constexpr int kEngine = 50;        // the engine lock `mu` (EventHub): all guarded state
inline constexpr int kPluginRegistry = 55;  // the plugin host's registries (engine/plugins)
inline constexpr int kPairing = 56;   // the live pairing ticket, the code timer (engine/pairing)
inline constexpr int kPeerAuth = 57;  // `am`: a peer-session backend's authentication state
inline constexpr int kCleanupTimer = 60;  // the history cleanup timer's own fields
inline constexpr int kContentStore = 70;  // content objects, leases and reservations
inline constexpr int kFileCache = 80;     // received-file cache rows and holds (a leaf)
inline constexpr int kBlobTracker = 80;   // history blob holds (a leaf)

}  // namespace zuvi::engine::lock_rank
