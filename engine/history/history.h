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
// tracker's lock (engine/content/blob_tracker.h).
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
#include "engine/content/blob_tracker.h"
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

class History {
 public:
  // Opens the history under data_dir: creates "history" (0700), reads or makes the cursor key,
  // removes every directory entry that no record names (interrupted writes, blobs whose records
  // are gone, stray files), repairs the search index within min(max_bytes, 2 GiB) and reads the
  // owned bytes. st must outlive the history. New turns any error into unavailable "cannot prepare
  // the history". A store whose file is damaged (found before or on the way) is only read: no entry
  // is removed, no repair or key is written, and the history opens with what is readable.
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
  // Adds the share of the item just stored under seq (Store::HistoryItemBytes) to Bytes(): the
  // figure of a RefreshBytes without re-reading every row. Re-reads everything instead when the
  // share cannot be read or the last refresh failed. REQUIRES: mu() held.
  base::Status AddItemBytes(store::Store& st, int64_t seq);
  // Takes a deleted item's share (store::DeleteResult::Bytes) off Bytes(), never below 0, as
  // AddItemBytes adds one: a delete costs no re-read of every row. Re-reads everything instead
  // when the last refresh failed. REQUIRES: mu() held.
  base::Status DropItemBytes(store::Store& st, int64_t share);
  // Adds delta (which may be negative) to Bytes(), never below 0: an item whose share changed in
  // place (store::SaveEnrichmentResult::BytesDelta). Re-reads everything instead when the last
  // refresh failed. REQUIRES: mu() held.
  base::Status AdjustBytes(store::Store& st, int64_t delta);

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
  bool bytes_stale_ = true;  // the last RefreshBytes failed (or none ran yet); guarded by mu_
  base::RankedMutex mu_{lock_rank::kHistory, "history"};
  HistoryCleanupSettings cleanup_;  // guarded by mu_
  const std::string dir_;
  const std::string key_;
  const int64_t max_bytes_;
  BlobTracker blobs_;
};

}  // namespace zuvi::engine
