// The integrity check of zuvi.db at open, after a process that used it ended without closing it.
//
// Thread safety: the functions run on the caller's connection (REQUIRES: its lease held).
#pragma once

#include <filesystem>

#include "base/context.h"
#include "base/error.h"
#include "internal/sqldb/damage.h"
#include "internal/store/conn.h"

namespace zuvi::store::internal {

// Whether the last process that had the database at path open ended without closing it: closing
// the last connection moves the write-ahead log into the file and removes it, so a log still
// beside the file was left by a crash, a kill or a power cut (or by a close whose final move
// failed, which a check costs no more than).
bool LeftOpen(const std::filesystem::path& path);

// Runs SQLite's integrity check over the database itself (not the attached short-term index).
// Faults mark the file damaged with the first of them, and the mark's error is returned; a check
// that cannot run returns its error.
base::Status CheckIntegrity(db::Conn& conn, const base::Context& ctx, sqldb::DamageMark& damage);

}  // namespace zuvi::store::internal
