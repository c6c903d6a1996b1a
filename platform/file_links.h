// Symbolic links and file identities: creating and reading a link, and a text naming one file on
// its file system that survives renames but not deletion and re-creation.
//
// Thread safety: plain functions over paths; any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace zuvi::platform {

// Creates path as a symbolic link to target. An existing path, a link included, fails with
// base::kErrExist and is left alone.
base::Status CreateSymlink(std::string_view target, std::string_view path);

// The target text of the link at path (not resolved). A path that is not a link fails.
base::Result<std::string> ReadSymlink(std::string_view path);

// "<device>:<inode high 32 bits>:<inode low 32 bits>:<birth time ns>" of path itself (a final link
// is described, not followed). The birth time is 0 on file systems that do not keep one.
base::Result<std::string> FileIdentity(std::string_view path);

}  // namespace zuvi::platform
