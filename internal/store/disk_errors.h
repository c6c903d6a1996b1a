// What a failure to use the database, or a file beside it, says about the disk it lives on: the
// causes a user can act on, so that start-up errors can name them.
//
// Thread safety: pure functions.
#pragma once

#include "base/error.h"

namespace zuvi::store {

// The disk, or the user's quota on it, is full, or a file may grow no more (SQLite's "database or
// disk is full", ENOSPC, EDQUOT, EFBIG).
bool DiskFull(const base::Error& err);
// The file or its file system refuses writes (SQLite's read-only database, EROFS, EACCES,
// EPERM).
bool DiskReadOnly(const base::Error& err);

}  // namespace zuvi::store
