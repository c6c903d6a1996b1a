// One audit database file (the catalog or a segment): its schema, its two connection handles, the
// recovery of rows left in flight by an earlier process, its size on disk, its stored settings,
// the applier of write operations and the single-file trace queries.
//
// Thread safety: a Store may be used from many threads; it has no lock of its own. The segmented
// store's read-write lock decides who uses which file when. Its write handle has one connection,
// so writes to one file are serialised by the handle itself.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/audit/errors.h"
#include "internal/audit/ops.h"
#include "internal/audit/records.h"
#include "internal/sqldb/sqldb.h"

namespace zuvi::audit {

inline const base::ErrorKind kErrInvalidGeneration{"invalid audit generation"};
inline const base::ErrorKind kErrInvalidStoredRetention{"invalid stored audit retention"};
inline const base::ErrorKind kErrInvalidFile{"invalid audit database file"};

// What a trace query reads through: a file's read pool or a transaction open on the file.
using QueryReader = sqldb::Executor;

// The size of one member file: 0 when it does not exist, kErrInvalidFile when it is not a regular
// file (links are not followed).
base::Result<int64_t> AuditFileBytes(const std::string& path);

class Store {
 public:
  // Opens (creating what is missing of the schema), runs restart recovery at now_ms, and opens the
  // read pool. On failure nothing stays open.
  static base::Result<std::unique_ptr<Store>> Open(const std::string& path, int64_t max_steps,
                                                   int64_t max_meta_bytes, int64_t now_ms);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Closes the read pool, then the write handle; both failures joined. A second call does nothing.
  base::Status Close();

  // Called by Open; ends in-flight attempts, targets, steps and active sessions at time t.
  base::Status RecoverInFlightOnRestart(const base::Context& ctx, int64_t t);

  // Sum of the four member files' sizes; a member that cannot be measured counts 0.
  int64_t DiskBytes() const;

  // The stored generation and retention (default_retention_ms when none is stored).
  base::Result<std::pair<int64_t, int64_t>> Settings(const base::Context& ctx,
                                                     int64_t default_retention_ms);

  // Writes one operation inside tx (a transaction open on this file's write handle). Never commits
  // or rolls back. Missing parents and empty IDs are no-ops.
  base::Status ApplyOpTx(const base::Context& ctx, sqldb::Tx& tx, const WriteOp& op);

  // Single-file queries (generation 0 is list mode, above 0 export mode).
  base::Result<std::pair<std::vector<TraceSummary>, std::string>> ListTraces(
      const base::Context& ctx, QueryReader& db, int64_t generation, const ListQuery& q);
  // How many traces match q's filters (its cursor and limit aside).
  base::Result<int64_t> CountTraces(const base::Context& ctx, QueryReader& db, const ListQuery& q);
  base::Status FillTargetIDs(const base::Context& ctx, QueryReader& db,
                             std::vector<TraceSummary>& page);
  // The detail without children and parent availability; nullopt when not found.
  base::Result<std::optional<TraceDetail>> GetTrace(const base::Context& ctx, QueryReader& db,
                                                    std::string_view trace_id);
  base::Result<std::vector<GapWindow>> ListGaps(const base::Context& ctx, int64_t max);

  const std::string& path() const { return path_; }
  sqldb::DB& write_db() { return *write_; }
  sqldb::DB& read_db() { return *read_; }
  int64_t max_steps() const { return max_steps_; }

 private:
  Store(std::string path, std::unique_ptr<sqldb::DB> write, int64_t max_steps,
        int64_t max_meta_bytes)
      : path_(std::move(path)),
        write_(std::move(write)),
        max_steps_(max_steps),
        max_meta_bytes_(max_meta_bytes) {}
  base::Status ApplyPerfOpTx(const base::Context& ctx, sqldb::Tx& tx, const WriteOp& op);

  std::string path_;
  std::unique_ptr<sqldb::DB> write_;
  std::unique_ptr<sqldb::DB> read_;
  int64_t max_steps_;
  int64_t max_meta_bytes_;
  bool closed_ = false;
};

// Cursor "<ms>:<trace id>"; nullopt when the text is not one.
std::optional<std::pair<int64_t, std::string_view>> ParseCursor(std::string_view text);

// The 25 summary columns of the trace queries, in order, as a select list (a literal, so that
// statement texts stay compile-time joins).
#define ZUVI_AUDIT_SUMMARY_COLUMNS                                                      \
  "t.trace_id, t.kind, t.origin, t.entry_type, t.history_id, t.parent_trace_id, "       \
  "t.source_app_id, t.source_app_platform, t.os_marker, t.content_type, t.size_bytes, " \
  "t.item_count, t.impact, t.primary_reason, t.incomplete, t.incomplete_reason, "       \
  "t.created_ms, t.updated_ms, t.stage_capture, t.stage_processing, t.stage_commit, "   \
  "t.stage_sync, t.stage_use, t.stage_end, t.step_count"
// Fills a summary from columns first .. first+24 of the current row.
TraceSummary ScanTraceSummary(const sqldb::Columns& row, int first = 0);

}  // namespace zuvi::audit
