// For tests: damage a page of a real database file, as a failing disk or a stray writer would.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "base/clock.h"
#include "base/fs.h"
#include "internal/store/store.h"

namespace zuvi::store::testing {

// The number and size of the first (or with last, the last) leaf page of table, read through a
// connection of its own. Call it while no log is beside the file: closing that connection would
// move the log into it.
inline std::pair<int64_t, int64_t> LeafPage(const std::filesystem::path& db,
                                            const std::string& table, bool last) {
  std::pair<int64_t, int64_t> out{0, 0};
  sqlite3* conn = nullptr;
  // Read and write: the last connection to close removes the log it made, as a clean close does.
  if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    const std::string sql =
        std::string(
            "SELECT pageno, (SELECT page_size FROM pragma_page_size) FROM dbstat WHERE "
            "name = ? AND pagetype = 'leaf' ORDER BY pageno ") +
        (last ? "DESC " : "") + "LIMIT 1";
    if (sqlite3_prepare_v2(conn, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(stmt, 1, table.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(stmt) == SQLITE_ROW) {
        out = {sqlite3_column_int64(stmt, 0), sqlite3_column_int64(stmt, 1)};
      }
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(conn);
  return out;
}

inline std::pair<int64_t, int64_t> FirstLeafPage(const std::filesystem::path& db,
                                                 const std::string& table) {
  return LeafPage(db, table, /*last=*/false);
}

// Writes bytes at offset of the file.
inline void OverwriteAt(const std::filesystem::path& file, int64_t offset,
                        const std::string& bytes) {
  auto f = base::File::Open(file.string(), base::OpenMode::kReadWrite);
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->Seek(offset, base::SeekFrom::kStart));
  ASSERT_TRUE(f->Write(base::AsBytes(bytes)));
}

// Overwrites a page (a number and size from FirstLeafPage) with zeros.
inline void ZeroPage(const std::filesystem::path& db, std::pair<int64_t, int64_t> leaf) {
  const auto [page, size] = leaf;
  ASSERT_GT(page, 1);
  OverwriteAt(db, (page - 1) * size, std::string(static_cast<size_t>(size), '\0'));
}

// Fills the history of the database at db (no store has it open) with items "item-0" .. of one
// 900-byte text each, kept in their rows, so that they fill many pages; item n is copied at
// first_ms + n.
inline void FillHistory(const std::filesystem::path& db, int items, int64_t first_ms = 1000) {
  auto st = Store::Open(db, base::RealClock(), {.build_short_index = false});
  ASSERT_TRUE(st) << st.error().message();
  for (int n = 0; n < items; ++n) {
    HistoryItem item;
    item.ID = "item-" + std::to_string(n);
    item.Kind = "text";
    item.OriginKind = "local";
    item.CreatedMs = item.UpdatedMs = first_ms + n;
    item.TotalBytes = 900;
    HistoryPart part;
    part.Kind = "rep";
    part.MIME = "text/plain";
    part.Size = 900;
    part.Inline = Bytes(900, static_cast<uint8_t>('a' + n % 26));
    item.Parts.push_back(std::move(part));
    ASSERT_TRUE((*st)->InsertHistory(item)) << n;
  }
  ASSERT_TRUE((*st)->Close());
}

// Whether Debian's sqlite3 command-line tool, which the README's recovery runs, is installed.
inline bool HaveSqlite3() { return std::system("command -v sqlite3 >/dev/null 2>&1") == 0; }
inline constexpr const char* kNoSqlite3 =
    "the sqlite3 command-line tool is not installed (scripts/setup installs it)";

// The README's recovery: saves what sqlite3 can read of the damaged zuvi.db in the profile
// directory dir into a new one (no process has the file open). Gives the shell's exit status.
inline int SaveWhatIsReadable(const std::filesystem::path& dir) {
  const std::string recipe =
      "cd '" + dir.string() +
      "' && mv zuvi.db zuvi.db.damaged && { [ ! -e zuvi.db-wal ] || mv zuvi.db-wal "
      "zuvi.db.damaged-wal; } && rm -f zuvi.db-shm zuvi.short.db && "
      "sqlite3 'file:zuvi.db.damaged?mode=ro' .dump | "
      "sed 's/^ROLLBACK; -- due to errors$/COMMIT;/' | sqlite3 zuvi.db && "
      "sqlite3 zuvi.db \"PRAGMA user_version = $(sqlite3 'file:zuvi.db.damaged?mode=ro' "
      "'PRAGMA user_version')\"";
  return std::system(("(" + recipe + ") >/dev/null 2>&1").c_str());
}

}  // namespace zuvi::store::testing
