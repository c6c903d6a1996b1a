// The received-file cache: files received from other devices, kept so that the history items that
// record them ("cache:<id>" references) can be applied later.
//
// Layout: <dir>/<32 hex id>/<safe name>, a row per file in the store's file_cache table, and in
// memory the rows, hold counts, start-up protections and reservations. Every file operation goes
// through a rooted handle on the directory opened at creation; once that directory is replaced,
// turned into a link or removed, the cache refuses everything and deletes nothing.
//
// A file is deleted only when no history part refers to it, nothing holds it and the host has not
// reported it on the clipboard.
//
// Thread safety: every method may be called from any thread. The cache lock is held while an
// operation works on the rows, the store and file metadata; copying a received file in and removing
// reaped files run without it (an entry being copied is held, a reaped one is already unavailable,
// so nobody else can reach either meanwhile). Lock order: the content store lock and the history
// lock come before the cache lock; Release and Reap must not be called with either held.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/ranked_mutex.h"
#include "base/rooted_dir.h"
#include "engine/content/content_store.h"
#include "engine/core/lock_order.h"
#include "internal/store/records.h"

namespace zuvi::store {
class Store;
}

namespace zuvi::engine {

// The reference a history part holds on a cached file: this prefix and the file's ID.
inline constexpr std::string_view kCacheRefPrefix = "cache:";
// Removals per reap pass.
inline constexpr int kReapBatch = 256;

inline const base::ErrorKind kErrCacheSymlink{"default cache must not use symlinks"};
inline const base::ErrorKind kErrCacheIdentity{"invalid cache identity"};
inline const base::ErrorKind kErrCacheChanged{"default cache identity changed"};

struct CacheFileState {
  std::string id;
  int64_t size = 0;
  int64_t completed_ms = 0;
  bool available = false;
  bool held = false;
  bool operator==(const CacheFileState&) const = default;
};

struct FileCacheState {
  std::string scope = "default_directory_only";
  int64_t stored_bytes = 0;
  int64_t reserved_bytes = 0;
  std::vector<CacheFileState> files;  // by ID, ascending bytes
  bool operator==(const FileCacheState&) const = default;
};

// What a promotion does with the staged file: copies it, leaving it in place, or moves it in (when
// it is a regular file of the promoted size on the cache's file system; otherwise it is copied),
// so that its bytes are written once.
enum class StagedFile { kCopy, kMove };

// The outcome of a promotion: on a failure after the row was inserted, id is still set (the row
// stays unavailable for a later reap when it could not be undone).
struct Promoted {
  std::string id;
  std::string path;
  base::Status status;
};

class FileCache final : public CachePins {
 public:
  // Opens the cache at dir (made absolute, created 0700 with its parents; neither it nor any
  // parent may be a link) and loads its rows. st and clock must outlive the cache. Errors:
  // kErrCacheSymlink, kErrCacheIdentity (a row whose ID is not 32 lower-case hex digits or whose
  // name is not already safe), or the file-system or store error.
  static base::Result<std::unique_ptr<FileCache>> Open(std::string_view dir, store::Store& st,
                                                       base::Clock& clock);
  ~FileCache() override = default;
  FileCache(const FileCache&) = delete;
  FileCache& operator=(const FileCache&) = delete;

  const std::string& Dir() const { return dir_; }
  // The bytes of every row, available or not; read without the lock by the storage budget.
  int64_t Bytes() const { return bytes_.load(std::memory_order_relaxed); }

  // ---- CachePins ----
  // The cache path of an available, intact file after counting one hold.
  std::optional<std::string> Hold(std::string_view id) override;
  // The ID of the available file at exactly path after counting one hold.
  std::optional<std::string> PinPath(std::string_view path) override;
  // One hold less per ID (never below none), then a reap.
  void Release(std::span<const std::string> ids) override;
  // Removes up to 256 files that no history part refers to and nothing holds or protects.
  void Reap() override;

  // Whether the file may be used now (available row, intact file of the row's size).
  bool Available(std::string_view id);
  // Reservations for files being received; Reserve fails while unsafe or deferring start-up.
  bool Reserve(int64_t n);
  void Cancel(int64_t n);
  // Copies (or, with kMove, moves) size bytes of the staged file at staged_path into a new entry
  // named after name (made safe), flushes it, publishes the row and returns the ID and cache path
  // with one hold for the caller. The entry's size leaves the reservation. A moved file is gone
  // from staged_path even when a later step fails.
  Promoted Promote(const std::string& staged_path, std::string_view name, int64_t size,
                   StagedFile how = StagedFile::kCopy);
  // Whether the history item referring to id may be deleted to free space: the file is known,
  // unheld, unprotected and no item referring to it carries one of protected_tags.
  bool Reclaimable(std::string_view id, const std::vector<std::string>& protected_tags);

  // Protects every loaded file and refuses reservations until the host reconciles (deferred
  // start-up cleanup).
  void DeferStartup();
  // Protects exactly the files at the given paths from now on and ends the deferral; returns
  // whether the start-up cleanup had been deferred (the caller runs it, then reaps).
  bool Reconcile(std::span<const std::string> clipboard_paths);

  FileCacheState State();

  // Closes the directory handle (engine close); every later operation refuses.
  void Close();

 private:
  struct Entry {
    store::CachedFile row;
    std::string path;  // the cache path
  };

  FileCache(std::string dir, base::RootedDir root, base::FileInfo identity, store::Store& st,
            base::Clock& clock)
      : dir_(std::move(dir)), root_(std::move(root)), identity_(identity), st_(st), clock_(clock) {}

  // Whether the directory is still the one opened. REQUIRES: mu_ held.
  bool SafeLocked() const;
  // Whether the entry's file exists, is regular and has the row's size. REQUIRES: mu_ held.
  bool IntactLocked(const Entry& e);
  // Copies or moves the staged file into the held, unpublished entry id. Runs without mu_.
  base::Status CopyInto(const std::string& id, const std::string& name,
                        const std::string& staged_path, int64_t size, StagedFile how);
  // Moves the staged file to id/name when it is a regular file of size bytes on the cache's file
  // system; false, leaving it in place, otherwise. REQUIRES: root_mu_ held (shared).
  base::Result<bool> MoveInLocked(const std::string& rel, const std::string& staged_path,
                                  int64_t size);
  // Undoes a failed promotion of the held entry id. Runs without mu_.
  void Unpromote(const std::string& id, int64_t size);
  void DropHoldLocked(const std::string& id);

  const std::string dir_;
  // Shared while a file operation runs outside mu_, exclusive to close the handle.
  std::shared_mutex root_mu_;
  base::RootedDir root_;
  const base::FileInfo identity_;
  store::Store& st_;
  base::Clock& clock_;
  std::atomic<int64_t> bytes_{0};

  mutable base::RankedMutex mu_{lock_rank::kFileCache, "file cache"};
  bool closed_ = false;                               // guarded by mu_
  std::map<std::string, Entry, std::less<>> files_;   // guarded by mu_
  std::map<std::string, int64_t, std::less<>> held_;  // guarded by mu_
  std::set<std::string, std::less<>> startup_held_;   // guarded by mu_
  std::set<std::string, std::less<>> reaping_;        // guarded by mu_: removals in progress
  int64_t reserved_ = 0;                              // guarded by mu_
  bool defer_startup_ = false;                        // guarded by mu_
};

}  // namespace zuvi::engine

template <>
struct zuvi::base::json::Fields<zuvi::engine::CacheFileState> {
  using R = zuvi::engine::CacheFileState;
  static constexpr auto kList = FieldList{
      Field("id", &R::id), Field("size", &R::size), Field("completed_ms", &R::completed_ms),
      Field("available", &R::available), Field("held", &R::held)};
};

template <>
struct zuvi::base::json::Fields<zuvi::engine::FileCacheState> {
  using R = zuvi::engine::FileCacheState;
  static constexpr auto kList =
      FieldList{Field("scope", &R::scope), Field("stored_bytes", &R::stored_bytes),
                Field("reserved_bytes", &R::reserved_bytes), Field("files", &R::files)};
};
