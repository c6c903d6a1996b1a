// The conveniences every Executor offers, built on its statements.
#include <fmt/format.h>

#include <cstdint>
#include <utility>

#include "internal/sqldb/sqldb.h"

namespace zuvi::sqldb {

base::Result<Row> Executor::QueryRowArgs(const base::Context& ctx, const Sql& sql,
                                         std::span<const Arg> args) {
  ZUVI_ASSIGN_OR_RETURN(Rows rows, QueryImpl(ctx, sql, args, true));
  if (!rows.Next()) {
    ZUVI_RETURN_IF_ERROR(rows.Err());
    return base::Err(kErrNoRows);
  }
  return Row(std::move(rows));
}

base::Result<int64_t> Executor::QueryInt64Args(const base::Context& ctx, const Sql& sql,
                                               std::span<const Arg> args) {
  // The rows end inside this call, so the arguments need not be copied.
  ZUVI_ASSIGN_OR_RETURN(Rows rows, QueryImpl(ctx, sql, args, false));
  if (!rows.Next()) {
    ZUVI_RETURN_IF_ERROR(rows.Err());
    return base::Err(kErrNoRows);
  }
  return rows.Int64(0);
}

base::Result<std::string> Executor::QueryTextArgs(const base::Context& ctx, const Sql& sql,
                                                  std::span<const Arg> args) {
  ZUVI_ASSIGN_OR_RETURN(Rows rows, QueryImpl(ctx, sql, args, false));
  if (!rows.Next()) {
    ZUVI_RETURN_IF_ERROR(rows.Err());
    return base::Err(kErrNoRows);
  }
  return std::string(rows.Text(0));
}

base::Result<int64_t> Executor::UserVersion(const base::Context& ctx) {
  return QueryInt64(ctx, "PRAGMA user_version");
}

base::Status Executor::SetUserVersion(const base::Context& ctx, int64_t version) {
  if (version < INT32_MIN || version > INT32_MAX) {
    return base::Err("sqldb: user_version out of range");
  }
  // PRAGMA takes no parameters; the text is a fixed prefix and a number formatted here.
  return RunGenerated(ctx, fmt::format("PRAGMA user_version={}", version));
}

base::Result<int64_t> Executor::PageCount(const base::Context& ctx) {
  return QueryInt64(ctx, "PRAGMA page_count");
}

base::Result<int64_t> Executor::PageSize(const base::Context& ctx) {
  return QueryInt64(ctx, "PRAGMA page_size");
}

base::Result<int64_t> Executor::FreelistCount(const base::Context& ctx) {
  return QueryInt64(ctx, "PRAGMA freelist_count");
}

base::Result<int64_t> Executor::SynchronousLevel(const base::Context& ctx) {
  return QueryInt64(ctx, "PRAGMA synchronous");
}

base::Result<std::string> Executor::JournalMode(const base::Context& ctx) {
  return QueryText(ctx, "PRAGMA journal_mode");
}

base::Result<CheckpointResult> Executor::WalCheckpointTruncate(const base::Context& ctx) {
  ZUVI_ASSIGN_OR_RETURN(Row row, QueryRow(ctx, "PRAGMA wal_checkpoint(TRUNCATE)"));
  return CheckpointResult{row.Int64(0), row.Int64(1), row.Int64(2)};
}

base::Result<bool> Executor::HasColumn(const base::Context& ctx, std::string_view table,
                                       std::string_view column) {
  ZUVI_ASSIGN_OR_RETURN(
      int64_t n,
      QueryInt64(ctx, "SELECT count(*) FROM pragma_table_info(?) WHERE name = ?", table, column));
  return n > 0;
}

}  // namespace zuvi::sqldb
