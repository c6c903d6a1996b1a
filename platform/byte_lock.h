// An exclusive, non-waiting lock on the first byte of an open file, held by the open file
// description (Linux open file description locks): two opens of the same file conflict even
// inside one process, and closing the file releases the lock, also when its holder dies.
//
// Thread safety: the function may be called from any thread.
#pragma once

#include "base/error.h"
#include "platform/file_lock.h"

namespace zuvi::platform {

// Locks byte 0 of fd for writing without waiting; kErrLocked when another holder has it.
// REQUIRES: fd is open for reading and writing.
base::Status TryLockFirstByte(int fd);

}  // namespace zuvi::platform
