// The content store: every content object in use, the leases callers hold on them, their reference
// counts, their staging directories and their reservations against the stored-content budget.
//
// Callers never hold content objects; they hold leases (opaque IDs). Engine code holds references:
// LookupContent with take_ref, NewLease, a reader, or Register of a freshly built object. When the
// last reference goes the object leaves the store, its ID is tombstoned, its staging directory is
// deleted, its reservation is returned and its cache pins and blob holds are released. Deleting,
// unpinning and unholding always happen after the store lock is released (Dropped::Finish).
//
// Thread safety: every method may be called from any thread. The store lock mu() guards the maps,
// the tombstones, the reserved byte count and every object's refs. Lock order: the history lock and
// the engine lock `mu` come before the store lock; the store lock comes before the file cache's and
// the blob tracker's locks, but the store never calls either with its lock held. Nothing here calls
// a host hook with the lock held.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/ranked_mutex.h"
#include "engine/content/content_types.h"
#include "engine/core/lock_order.h"
#include "sourceapp/sourceapp.h"

namespace zuvi::engine {

class StoredDigest;

class BlobTracker;
class ReaderCore;

// One part of a content object. Built before the object is filed and never changed afterwards, so
// it is read without any lock. Its bytes come from exactly one of data, src and path, tried in
// that order.
struct PartRec {
  std::vector<std::string> tree_roots;  // a directory part's roots on disk
  std::string cache;                    // the received-file cache entry pinned for it, or empty
  PartDescriptor desc;
  std::optional<std::vector<uint8_t>> data;  // bytes held in memory
  std::string path;                          // staged or stored file
  std::string sha256;                        // an original image's digest, 64 lower-case hex
  // A stored file whose bytes each open checks against its recorded digest (once per object).
  std::shared_ptr<StoredDigest> stored_digest;
  std::shared_ptr<FileSource> src;           // a host-owned file
  FileMeta meta;                             // what src reported when the part was added
};

// One content object. Every field but refs (guarded by the store lock) and tree_paths (guarded by
// tree_mu) is written only while the object is built, before it is filed, and read freely after.
struct ContentObj {
  std::optional<sourceapp::Application> source;
  std::string copy_id;  // the observation key given at import
  std::mutex tree_mu;
  std::vector<std::string> tree_paths;  // directory trees materialised on disk; guarded by tree_mu
  std::vector<std::string> cached;      // received-file cache entries this object pinned
  std::string id;
  std::vector<PartRec> parts;
  int64_t total = 0;  // sum of all declared sizes, host-owned files included
  int64_t owned = 0;  // bytes reserved against the stored-content budget
  std::string dir;    // staging directory, directly inside the inbox; empty until needed
  int64_t refs = 0;   // guarded by the store lock
  std::vector<uint8_t> file_image_png;
  std::vector<std::string> blobs;  // history blobs held on hist
  BlobTracker* hist = nullptr;     // must outlive the object
};

// What the store needs of the received-file cache (the file cache implements it).
class CachePins {
 public:
  virtual ~CachePins() = default;
  // Pins the available entry id and returns its path; nullopt when it cannot be used.
  virtual std::optional<std::string> Hold(std::string_view id) = 0;
  // Pins the available entry whose path is exactly path and returns its ID; nullopt when none.
  virtual std::optional<std::string> PinPath(std::string_view path) = 0;
  // Drops one pin per ID (and may reap). Never called with the store lock held.
  virtual void Release(std::span<const std::string> ids) = 0;
  // Removes unreferenced, unheld files. Never called with the store or history lock held.
  virtual void Reap() = 0;
};

// What the store's users need of the stored-content budget (the storage budget implements it).
class StoredBudget {
 public:
  virtual ~StoredBudget() = default;
  // Reserves n bytes if they fit without evicting (through ContentStore::TryReserve).
  virtual bool TryReserveStored(int64_t n) = 0;
  // Reserves n bytes, evicting stored history (and, with evict_received, pending received
  // content) as needed. Called with no store or history lock held.
  virtual bool ReserveStored(int64_t n, bool evict_received) = 0;
};

// What an object's last reference leaves to do once the store lock is released.
struct [[nodiscard]] Dropped {
  std::string dir;
  std::vector<std::string> cached;
  std::vector<std::string> blobs;
  BlobTracker* hist = nullptr;
  CachePins* cache = nullptr;

  bool empty() const { return dir.empty() && cached.empty() && blobs.empty(); }
  // Deletes the staging directory (errors ignored), releases the cache pins and the blob holds.
  // REQUIRES: the store lock not held.
  void Finish();
};

// A lease lookup with its part.
struct Leased {
  std::shared_ptr<ContentObj> c;
  const PartRec* part = nullptr;  // lives as long as c
};

class ContentStore {
 public:
  static constexpr size_t kMaxTombstones = 8192;

  // instance_id prefixes every ID the store issues; staging directories go directly inside
  // inbox_dir.
  ContentStore(std::string instance_id, std::string inbox_dir);
  ~ContentStore();
  ContentStore(const ContentStore&) = delete;
  ContentStore& operator=(const ContentStore&) = delete;

  // ---- wiring, before the engine is shared ----
  // The received-file cache, once it opened; must outlive the store (nullptr: none).
  void AttachCache(CachePins* cache) { cache_ = cache; }
  CachePins* cache() const { return cache_; }
  // The stored-content budget; must outlive the store. Import refuses content without one.
  void AttachBudget(StoredBudget* budget) { budget_ = budget; }
  StoredBudget* budget() const { return budget_; }
  // The host's hook for stored file references (may be empty).
  void SetResolveFileRef(FileRefResolver resolve) { resolve_ = std::move(resolve); }
  const FileRefResolver& resolve_file_ref() const { return resolve_; }

  const std::string& instance_id() const { return instance_; }
  const std::string& inbox_dir() const { return inbox_; }
  // The store lock.
  base::RankedMutex& mu() { return mu_; }

  // ---- identifiers ----
  // The instance ID, "-" and 16 random lower-case hex digits.
  std::string NewID() const;

  // ---- public operations (the caller passed the engine's entry guard) ----
  // A new lease on a live object: not_found "no such content" for an unissued ID,
  // resource_expired "the content is no longer available" for a dropped or earlier-instance one.
  base::Result<ContentHandle> Retain(std::string_view content_id);
  // Ends one lease. A lease released before (while its tombstone lasts) succeeds again;
  // resource_expired "the lease belongs to an earlier instance"; not_found "no such lease".
  base::Status Release(std::string_view lease_id);

  // ---- internal reference work ----
  // The leased object; with take_ref one more reference for the caller (drop it with Unref). An
  // empty lease ID gives nullptr and no error. Errors: not_found "no such lease",
  // resource_expired "the lease is no longer valid".
  base::Result<std::shared_ptr<ContentObj>> LookupContent(std::string_view lease_id, bool take_ref);
  // Adds one reference and files a new lease on an object the caller holds a reference to.
  std::string NewLease(const std::shared_ptr<ContentObj>& c);
  // The object and part of a lease: not_found "no such lease" / "no such part", resource_expired
  // "the lease is no longer valid". REQUIRES: mu() held.
  base::Result<Leased> LeasedLocked(std::string_view lease_id, std::string_view part_id);
  // Drops one reference taken earlier; the last one drops the object (outside the lock).
  void Unref(ContentObj& c);
  // The same under the caller's lock; the caller runs Finish on the result after unlocking.
  // REQUIRES: mu() held.
  Dropped UnrefLocked(ContentObj& c);
  // Adds one reference. REQUIRES: mu() held and c live.
  void RefLocked(ContentObj& c) { ++c.refs; }

  // Files a built object (c->refs already counts its holders, at least 1) under its ID.
  void Register(std::shared_ptr<ContentObj> c);
  // Files a built object with one reference, its first lease, and describes it.
  ContentHandle RegisterWithLease(std::shared_ptr<ContentObj> c);
  // Files a lease that takes over one reference the caller already holds, and describes it.
  ContentHandle LeaseHeld(const std::shared_ptr<ContentObj>& c);

  // The caller's own copy of the object's descriptor (source application and icon copied).
  static ContentDescriptor Describe(const ContentObj& c);

  // Gives c a staging directory directly inside the inbox if it has none: unavailable "cannot
  // create the storage directory". REQUIRES: c not yet filed (only its builder touches it).
  base::Status EnsureContentDir(ContentObj& c);

  // ---- stored-content reservations ----
  // Adds n to the reserved bytes when budget >= others + reserved + n. others is the rest of the
  // usage (history and cached-file bytes).
  bool TryReserve(int64_t n, int64_t budget, int64_t others);
  // Returns bytes reserved earlier.
  void ReturnReserved(int64_t n);
  // Bytes live objects have reserved.
  int64_t Reserved();

  // ---- readers ----
  // REQUIRES: mu() held.
  void AddReaderLocked(std::shared_ptr<ReaderCore> r);
  void RemoveReaderLocked(const ReaderCore* r);

  // ---- close ----
  // Aborts every open reader and deletes every live object's staging directory, outside the
  // lock. Maps and counts stay: the engine is closing.
  void DropContent();

  // For tests and the state snapshot.
  size_t LiveCount();
  size_t LeaseCount();

 private:
  // How an ID that is not filed is classified.
  enum class Unfiled { kUnissued, kTombstoned, kEarlier };
  Unfiled ClassifyLocked(std::string_view id) const;
  void TombstoneLocked(std::string id);
  std::string FileLeaseLocked(const std::shared_ptr<ContentObj>& c);

  const std::string instance_;
  const std::string inbox_;
  CachePins* cache_ = nullptr;
  StoredBudget* budget_ = nullptr;
  FileRefResolver resolve_;

  base::RankedMutex mu_{lock_rank::kContentStore, "content store"};
  std::map<std::string, std::shared_ptr<ContentObj>, std::less<>> contents_;  // guarded by mu_
  std::map<std::string, std::shared_ptr<ContentObj>, std::less<>> leases_;    // guarded by mu_
  std::set<std::string, std::less<>> gone_;                                   // guarded by mu_
  std::deque<std::string> gone_order_;                                        // guarded by mu_
  int64_t stored_ = 0;                                                        // guarded by mu_
  std::map<const ReaderCore*, std::shared_ptr<ReaderCore>> readers_;          // guarded by mu_
};

// The content identity hash: 64 lower-case hex digits of SHA-256 over the representations sorted
// by MIME and the files sorted by name (see the .cpp); "" without parts. May read staged files.
std::string HashContentParts(std::span<const PartRec> parts);
std::string HashContentParts(std::span<const PartRec* const> parts);
// The content key observation and apply compare: the hash, plus "/copy/<copy_id>" for a directory
// reference or "/image/<sha256 of the file picture>". "" for nullptr.
std::string ContentKey(const ContentObj* c);

}  // namespace zuvi::engine
