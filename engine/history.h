// The engine's history object: the history lock, the owned-byte counter, the cleanup settings, the
// history directory with its blobs, the blob tracker and the list-cursor key.
//
// Records live in the database store; the bytes of parts too large for a record live in blob
// directories "history/<32 hex>/<file>". A blob becomes visible only when a record names it, so
// writing and reading blobs take no lock (history_blobs.h).
//
// Thread safety: History may be used from any thread. Methods marked "REQUIRES: mu() held" expect
// the history lock; everything else may be called without it. Lock order: the history lock before
// the engine lock `mu` and before the content store lock; the content store lock before the blob
// tracker's lock. BlobTracker is safe from any thread; its lock is a leaf.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/ranked_mutex.h"
#include "engine/core/lock_order.h"
#include "engine/core/settings.h"

namespace zuvi::store {
class Store;
}

namespace zuvi::engine {

// The meta entry holding the list-cursor key.
inline constexpr std::string_view kMetaHistoryCursorKey = "history_cursor_key";
// The history directory under the data directory.
inline constexpr std::string_view kHistoryDirName = "history";
// The file of a representation blob.
inline constexpr std::string_view kBlobDataFile = "data";
// Prefix of a blob directory while it is written.
inline constexpr std::string_view kBlobTempPrefix = "tmp-";
// The search budget never passes 2 GiB, whatever the history budget.
inline constexpr int64_t kMaxSearchBudget = int64_t{2147483648};

// Whether a name read back from a record may become a path under the history directory: a single
// path element (not empty, ".", "..", or holding "/" or NUL). New blobs are always named by 32
// lower-case hexadecimal digits; the check only keeps a damaged row from reaching outside.
bool ValidBlobName(std::string_view name);

// Keeps blob directories on disk while content objects still use them. Holds and doomed marks live
// in memory only: no content object survives a restart, and the next open removes whatever no
// record names.
class BlobTracker {
 public:
  explicit BlobTracker(std::string dir) : dir_(std::move(dir)) {}
  BlobTracker(const BlobTracker&) = delete;
  BlobTracker& operator=(const BlobTracker&) = delete;

  // One hold per entry (a name listed twice gets two holds).
  void Hold(std::span<const std::string> names);
  // Removes one hold per entry. A name whose count falls below 1 is forgotten, and when it was
  // doomed its blob directory is removed (errors ignored). Releasing a name never held behaves the
  // same way.
  void Release(std::span<const std::string> names);
  // Removes each unheld blob at once (errors ignored); marks a held one doomed, to go with its last
  // release. Called once the records naming the blobs are gone.
  void Drop(std::span<const std::string> names);

  // Current holds of a name (0 when none) and whether it is doomed; for checks and tests.
  int64_t Holds(std::string_view name) const;
  bool IsDoomed(std::string_view name) const;

 private:
  // Takes the blob's name out of the directory so no later lookup can find it; the contents are
  // removed by the caller after mu_ is released. Empty when there was nothing to take.
  // REQUIRES: mu_ held.
  std::string UnlinkLocked(std::string_view name);
  // Removes directories that UnlinkLocked set aside. Runs without mu_.
  void RemoveSetAside(std::span<const std::string> paths) const;

  const std::string dir_;
  mutable base::RankedMutex mu_{lock_rank::kBlobTracker, "blob tracker"};
  std::map<std::string, int64_t, std::less<>> holders_;  // guarded by mu_
  std::set<std::string, std::less<>> doomed_;            // guarded by mu_
};

class History {
 public:
  // Opens the history under data_dir: creates "history" (0700), reads or makes the cursor key,
  // removes every directory entry that no record names (interrupted writes, blobs whose records
  // are gone, stray files), repairs the search index within min(max_bytes, 2 GiB) and reads the
  // owned bytes. st must outlive the history. New turns any error into unavailable "cannot prepare
  // the history".
  static base::Result<std::unique_ptr<History>> Open(const std::string& data_dir, store::Store& st,
                                                     int64_t max_bytes);

  History(const History&) = delete;
  History& operator=(const History&) = delete;

  // The history lock: serialises every change of history records and blobs.
  base::RankedMutex& mu() { return mu_; }

  // The bytes the history owns as last read from the store; read without the history lock.
  int64_t Bytes() const { return bytes_.load(std::memory_order_relaxed); }
  // Re-reads the store's totals into Bytes(); a failed read keeps the previous value (and is
  // returned). REQUIRES: mu() held.
  base::Status RefreshBytes(store::Store& st);

  // The resolved history budget, fixed for the engine's life.
  int64_t MaxBytes() const { return max_bytes_; }
  // The budget of the search index: min(MaxBytes(), 2 GiB).
  int64_t SearchBudget() const;

  // The current "history" settings. REQUIRES: mu() held (both).
  const HistoryCleanupSettings& Cleanup() const { return cleanup_; }
  void SetCleanup(HistoryCleanupSettings cleanup) { cleanup_ = std::move(cleanup); }

  // The history directory (absolute as given), and where a blob's file lives.
  const std::string& Dir() const { return dir_; }
  std::string BlobDir(std::string_view blob) const;
  std::string BlobPath(std::string_view blob, std::string_view file_name) const;

  // The key that signs list cursors: the bytes of the stored 64-hex-digit text, as stored.
  std::span<const uint8_t> CursorKey() const {
    return {reinterpret_cast<const uint8_t*>(key_.data()), key_.size()};
  }

  BlobTracker& Blobs() { return blobs_; }

  // Drops the blobs among names that no part and no annotation asset names any more; a name whose
  // question fails stays on disk (the next open removes it if it is really unreferenced). Called
  // after every deletion of history records with the blob names the deletion returned.
  // REQUIRES: mu() held.
  void DropUnreferenced(store::Store& st, std::span<const std::string> names);

 private:
  History(std::string dir, std::string key, int64_t max_bytes)
      : dir_(std::move(dir)), key_(std::move(key)), max_bytes_(max_bytes), blobs_(dir_) {}

  std::atomic<int64_t> bytes_{0};
  base::RankedMutex mu_{lock_rank::kHistory, "history"};
  HistoryCleanupSettings cleanup_;  // guarded by mu_
  const std::string dir_;
  const std::string key_;
  const int64_t max_bytes_;
  BlobTracker blobs_;
};

}  // namespace zuvi::engine
