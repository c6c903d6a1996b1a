// Making the files of a received item durable before it is recorded: in the host's storage through
// its hooks (file by file, or a folder snapshot at once), or else in the engine's received-file
// cache. Afterwards no file part points at a staged file of the transfer.
//
// Thread safety: runs on the receive path's thread for a content object nobody else changes yet
// (its parts are rewritten). No engine lock is held while a host hook runs; the cache takes its own
// lock inside promotion, and the content store lock is taken only to return reserved bytes.
#pragma once

#include "base/context.h"
#include "base/error.h"
#include "engine/content/content_store.h"
#include "engine/core.h"
#include "engine/received/received_types.h"

namespace zuvi::engine {

// Limits on what the host's hooks return.
inline constexpr size_t kMaxPersistentRefBytes = 65536;
inline constexpr size_t kMaxStoredRootsJSONBytes = 65536;

// What the single-file store gives back.
struct StoredFile {
  std::shared_ptr<PersistentFileSource> source;
  FileMeta meta;
};

// Finalises every file part of c (the caller holds a reference): a snapshot with a file hook goes
// to the directory hook; otherwise each file goes to the file hook, or without one into the cache.
// On a failure parts finalised before stay finalised (a directory failure changes no part).
base::Status FinalizeReceivedFiles(Core& core, const base::Context& ctx, ContentObj& c);

// Hands one file part to the file hook and checks what it returned. Errors: unavailable "host file
// storage failed" (hook failed, threw or gave nothing), invalid_argument "host file storage did
// not consume the received file", "host file storage returned an invalid reference", "host file
// storage returned the wrong size", unavailable "host file storage returned unreadable content",
// the part's opening error, or the context's error.
base::Result<StoredFile> StoreReceivedFile(const ReceivedStorageHooks& hooks,
                                           const base::Context& ctx, const PartRec& part);

// Hands a snapshot to the directory hook and, when every returned member checks out, rebinds the
// file parts to the host's sources and records the roots on the manifest part. Errors:
// unsupported "host cannot store directories", unavailable "custom directory storage failed",
// limit_exceeded "custom directory roots exceed limit", source_changed "custom directory member
// changed".
base::Status StoreReceivedDirectory(Core& core, const base::Context& ctx, ContentObj& c,
                                    const directory::Manifest& manifest);

}  // namespace zuvi::engine
