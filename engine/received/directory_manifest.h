// Finding the folder manifest inside a content object, and checking a received snapshot's files
// against it.
//
// Thread safety: functions over a content object whose parts are no longer being built; any
// thread. Nothing here takes an engine lock.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "engine/content/content_store.h"
#include "internal/directory/directory.h"

namespace zuvi::engine {

// The parts of kind "file", in part order: file index i of a manifest is element i. The pointers
// live as long as c's parts.
std::vector<const PartRec*> FileParts(const ContentObj& c);
std::vector<PartRec*> FileParts(ContentObj& c);

// The decoded manifest, or nullopt when c holds no manifest part. May read one stored blob (its
// error comes back unchanged). Errors: invalid_argument "duplicate directory manifest",
// invalid_argument "invalid directory manifest".
base::Result<std::optional<directory::Manifest>> DirectoryManifest(const ContentObj& c);

// Every file entry's part must deliver exactly its size and digest: invalid_argument "directory
// payload integrity failed" otherwise (read failures and an ended context included). A part that
// does not open gives its opening error; content without a manifest passes. The caller keeps c
// referenced.
base::Status VerifyDirectory(const base::Context& ctx, const ContentObj& c);

}  // namespace zuvi::engine
