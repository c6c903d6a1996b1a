// Writing and reading history blobs.
//
// A blob is written in "history/tmp-<name>/" and committed by renaming that directory to
// "history/<name>"; the file and both directories are flushed to disk first, so a record that
// names the blob never commits ahead of its bytes. A blob is invisible until a record names it, so
// none of this takes a lock.
//
// Thread safety: the functions may be called from any thread at once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "engine/content/content_store.h"
#include "engine/history/history.h"

namespace zuvi::engine {

// Copies exactly size bytes of src into a new file at dest (created exclusively, mode 0600),
// reading through ctx; the source must end there. The content store's stream copier: its
// invalid_argument errors mean the source was shorter, longer or unreadable.
using BlobCopier = std::function<base::Status(const base::Context& ctx, const std::string& dest,
                                              base::Reader& src, int64_t size)>;

// Copies size bytes of src into a new blob holding one file named file_name (already made safe)
// and returns the blob's name (32 lower-case hex digits). Errors: invalid_argument from the copy
// becomes source_changed "the file changed while it was saved"; the temporary directory or the
// commit failing is unavailable "cannot store the history item"; other copy errors come back
// unchanged. Leaves no directory behind after a failure.
base::Result<std::string> WriteBlobFrom(const base::Context& ctx, const History& hist,
                                        std::string_view file_name, base::Reader& src, int64_t size,
                                        const BlobCopier& copy_in);

// Copies one part of a content object into a new blob (WriteBlobFrom with the part's reader, its
// declared size and the content store's copier). A part whose bytes lie in a file the engine
// stored itself (a private regular file of mode 0600 and the declared size) gives the blob a hard
// link to that file instead of a copy, where the file system allows it. The part's open error comes
// back unchanged; the reader is closed on every way out. The caller keeps the part's object
// referenced meanwhile.
base::Result<std::string> WriteBlob(const base::Context& ctx, const History& hist,
                                    const PartRec& part, std::string_view file_name);

// The first size bytes of the blob file at path. resource_expired "the stored content is gone"
// when it cannot be opened, "the stored content is damaged" when it holds fewer bytes.
base::Result<std::string> ReadBlob(std::string_view path, int64_t size);

}  // namespace zuvi::engine
