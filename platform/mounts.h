// Facts about the file system a path lives on, as it is mounted.
//
// Thread safety: plain functions over paths; any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace zuvi::platform {

// Whether the file system holding path forbids running programs from it (mounted noexec).
// Errors are those of base/fs.h ("statvfs <path>: <reason>", with the mapped kind).
base::Result<bool> MountedNoExec(std::string_view path);

// The unit the file system holding path allocates file space in (its fragment size): a file
// takes a whole number of them.
base::Result<int64_t> AllocationBytes(std::string_view path);

// The disk space the file (or folder) at path takes, its blocks; a final link is not followed.
base::Result<int64_t> AllocatedBytes(std::string_view path);

}  // namespace zuvi::platform
