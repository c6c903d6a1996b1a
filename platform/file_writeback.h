// Early write-back of file data: asks the kernel to start writing a range of a file's dirty pages
// to its device now, without waiting for it, so that a later Sync finds little left to write
// instead of flushing everything at once.
//
// Thread safety: may be called from any thread, also on a File another thread writes to.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "base/fs.h"

namespace zuvi::platform {

// Starts writing the dirty pages of f's bytes [offset, offset + length) to the device. It only
// starts the write: the data is durable after a Sync, never because of this call. A file that
// is closed or whose file system cannot do it gives an error; callers may treat it as a hint.
base::Status StartWriteback(const base::File& f, int64_t offset, int64_t length);

}  // namespace zuvi::platform
