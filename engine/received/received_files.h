// Making the files of a received item durable before it is recorded: in the host's storage through
// its hooks (file by file, or a folder snapshot at once), or else in the engine's received-file
// cache. Afterwards no file part points at a staged file of the transfer.
//
// Thread safety: Finalize and StoreDirectory run on the receive path's thread for a content object
// nobody else changes yet (its parts are rewritten); several may run at once. The class has no lock
// of its own and takes no engine lock: the cache takes its own lock inside promotion, and the
// content store lock is taken only to return reserved bytes. No lock is held while a host hook
// runs. The hooks are fixed at construction and the cache attached before the engine runs.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "engine/content/content_store.h"
#include "engine/history/file_cache.h"
#include "engine/received/received_types.h"
#include "internal/directory/directory.h"

namespace zuvi::engine {

// The relative path of target below base, when it lies strictly below it (compared lexically).
std::optional<std::string> PathBelow(const std::string& base, const std::string& target);

// Limits on what the host's hooks return.
inline constexpr size_t kMaxPersistentRefBytes = 65536;
inline constexpr size_t kMaxStoredRootsJSONBytes = 65536;

// What the single-file store gives back.
struct StoredFile {
  std::shared_ptr<PersistentFileSource> source;
  FileMeta meta;
};

// The host's storage hooks, and the received-file cache for the files the host does not keep.
class ReceivedFiles {
 public:
  // content must outlive the calls.
  ReceivedFiles(ReceivedStorageHooks hooks, ContentStore& content)
      : hooks_(std::move(hooks)), content_(content) {}

  // The received-file cache, once it is open; until then a file for the cache cannot be kept.
  void AttachCache(FileCache* cache) { cache_ = cache; }
  // Whether the host keeps received files itself (it gave the file hook).
  bool HostStoresFiles() const { return static_cast<bool>(hooks_.store_file); }

  // Finalises every file part of c (the caller holds a reference): a snapshot with a file hook
  // goes to the directory hook; otherwise each file goes to the file hook, or without one into
  // the cache (unavailable "cannot retain received file" when that fails). On a failure parts
  // finalised before stay finalised (a directory failure changes no part).
  base::Status Finalize(const base::Context& ctx, ContentObj& c);

  // Hands a snapshot to the directory hook and, when every returned member checks out, rebinds
  // the file parts to the host's sources and records the roots on the manifest part. Errors:
  // unsupported "host cannot store directories", unavailable "custom directory storage failed",
  // limit_exceeded "custom directory roots exceed limit", source_changed "custom directory member
  // changed".
  base::Status StoreDirectory(const base::Context& ctx, ContentObj& c,
                              const directory::Manifest& manifest);

 private:
  base::Status StoreDirectoryUnguarded(const base::Context& ctx, ContentObj& c,
                                       const directory::Manifest& manifest);
  base::Status PromoteToCache(ContentObj& c, PartRec& p);

  const ReceivedStorageHooks hooks_;
  ContentStore& content_;
  FileCache* cache_ = nullptr;
};

// Hands one file part to the file hook and checks what it returned. Errors: unavailable "host file
// storage failed" (hook failed, threw or gave nothing), invalid_argument "host file storage did
// not consume the received file", "host file storage returned an invalid reference", "host file
// storage returned the wrong size", unavailable "host file storage returned unreadable content",
// the part's opening error, or the context's error.
base::Result<StoredFile> StoreReceivedFile(const ReceivedStorageHooks& hooks,
                                           const base::Context& ctx, const PartRec& part);

}  // namespace zuvi::engine
