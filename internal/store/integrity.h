// The integrity check of zuvi.db at open, after a process that used it ended without closing it,
// and the check that a sound file's derived rows agree with its items, with their rebuild in a
// file that was written by something other than the store (the README's recovery, any tool that
// copies the rows of one file into another).
//
// Thread safety: the functions run on the caller's connection (REQUIRES: its lease held).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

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

// Who wrote the file last, as far as its header tells before the store opens it.
enum class FileOrigin {
  kNew,  // empty: the store is making it
  // In write-ahead-log mode, as every file the store has had open is (a file rebuilt from another
  // one's rows by SQLite's own tools is not), and closed cleanly.
  kStore,
  // Anything else: rebuilt from another file's rows, or left open by a process that may have
  // ended in the middle of a rebuild of the derived rows.
  kElsewhere,
};
FileOrigin InspectOrigin(const std::filesystem::path& path, bool left_open);

// What EnsureDerivedAgree found and did.
struct DerivedRepair {
  bool rebuilt = false;
  // Why (empty when nothing was rebuilt).
  std::string reason;
  // Rows deleted because the item they belonged to is gone.
  int64_t orphans = 0;
  // Items marked for their search documents to be derived again.
  int64_t rederive = 0;
};

// The application id (in the file's header) of a file whose derived rows the store knows to agree
// with its items. The tools that rebuild a file from another one's rows do not carry it.
inline constexpr int64_t kAgreedApplicationId = 0x7a757669;  // "zuvi"

// Makes sure the derived rows of a file that is not damaged agree with its items, once PrepareFile
// is done: the rows that belong to items (order, parts, tags, sync state, enrichment, annotations,
// search state and documents), the full-text index and the reservation totals. A file with the
// application id, or one the store left (origin kStore), is checked in a few counts (each item
// has one order row and at most one search state row); a file from elsewhere, or one whose counts
// disagree, is rebuilt in one transaction: the full-text index anew from the documents, the rows
// of items that are gone deleted, the totals summed again and every item marked not ready, so
// that the history's search repair derives every item's documents again, through the same path
// as an item that could not be indexed. Sets the application id.
base::Result<DerivedRepair> EnsureDerivedAgree(db::Conn& conn, const base::Context& ctx,
                                               FileOrigin origin);

}  // namespace zuvi::store::internal
