#include <cerrno>

#include "base/fs.h"
#include "internal/audit/db_file.h"

namespace zuvi::audit {
namespace {

// One transaction, so that opening a file costs one sync instead of one per statement.
constexpr sqldb::Sql kSchema = R"sql(
BEGIN;
CREATE TABLE IF NOT EXISTS audit_meta (
  k TEXT PRIMARY KEY,
  v TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS audit_traces (
  trace_id TEXT PRIMARY KEY,
  generation INTEGER NOT NULL DEFAULT 1,
  kind TEXT NOT NULL,
  origin TEXT NOT NULL,
  entry_type TEXT NOT NULL DEFAULT '',
  history_id TEXT NOT NULL DEFAULT '',
  parent_trace_id TEXT NOT NULL DEFAULT '',
  source_app_id TEXT NOT NULL DEFAULT '',
  source_app_platform TEXT NOT NULL DEFAULT '',
  os_marker TEXT NOT NULL DEFAULT '',
  content_type TEXT NOT NULL DEFAULT '',
  size_bytes INTEGER NOT NULL DEFAULT -1,
  item_count INTEGER NOT NULL DEFAULT 0,
  impact TEXT NOT NULL DEFAULT 'local_only',
  primary_reason TEXT NOT NULL DEFAULT '',
  incomplete INTEGER NOT NULL DEFAULT 0,
  incomplete_reason TEXT NOT NULL DEFAULT '',
  created_ms INTEGER NOT NULL,
  updated_ms INTEGER NOT NULL,
  stage_capture TEXT NOT NULL DEFAULT 'unavailable',
  stage_processing TEXT NOT NULL DEFAULT 'unavailable',
  stage_commit TEXT NOT NULL DEFAULT 'unavailable',
  stage_sync TEXT NOT NULL DEFAULT 'unavailable',
  stage_use TEXT NOT NULL DEFAULT 'unavailable',
  stage_end TEXT NOT NULL DEFAULT 'unavailable',
  step_count INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_audit_traces_updated ON audit_traces(updated_ms DESC, trace_id DESC);
CREATE INDEX IF NOT EXISTS idx_audit_traces_created ON audit_traces(created_ms DESC);
CREATE INDEX IF NOT EXISTS idx_audit_traces_history ON audit_traces(history_id) WHERE history_id <> '';
CREATE INDEX IF NOT EXISTS idx_audit_traces_parent ON audit_traces(parent_trace_id) WHERE parent_trace_id <> '';
CREATE INDEX IF NOT EXISTS idx_audit_traces_impact ON audit_traces(impact, updated_ms DESC);
CREATE INDEX IF NOT EXISTS idx_audit_traces_reason ON audit_traces(primary_reason, updated_ms DESC) WHERE primary_reason <> '';
CREATE TABLE IF NOT EXISTS audit_steps (
  trace_id TEXT NOT NULL REFERENCES audit_traces(trace_id) ON DELETE CASCADE,
  seq INTEGER NOT NULL,
  stage TEXT NOT NULL,
  step_type TEXT NOT NULL,
  status TEXT NOT NULL,
  at_ms INTEGER NOT NULL,
  duration_ms INTEGER NOT NULL DEFAULT -1,
  actor_id TEXT NOT NULL DEFAULT '',
  attempt_id TEXT NOT NULL DEFAULT '',
  operation_id TEXT NOT NULL DEFAULT '',
  reason_code TEXT NOT NULL DEFAULT '',
  meta_json TEXT NOT NULL DEFAULT '{}',
  PRIMARY KEY (trace_id, seq)
);
CREATE TABLE IF NOT EXISTS audit_attempts (
  attempt_id TEXT PRIMARY KEY,
  trace_id TEXT NOT NULL REFERENCES audit_traces(trace_id) ON DELETE CASCADE,
  operation_id TEXT NOT NULL DEFAULT '',
  trigger TEXT NOT NULL DEFAULT 'auto',
  disposition TEXT NOT NULL DEFAULT 'queued',
  reason_code TEXT NOT NULL DEFAULT '',
  started_ms INTEGER NOT NULL,
  finished_ms INTEGER NOT NULL DEFAULT 0,
  in_flight INTEGER NOT NULL DEFAULT 1
);
CREATE INDEX IF NOT EXISTS idx_audit_attempts_trace ON audit_attempts(trace_id, started_ms ASC);
CREATE INDEX IF NOT EXISTS idx_audit_attempts_op ON audit_attempts(operation_id) WHERE operation_id <> '';
CREATE TABLE IF NOT EXISTS audit_targets (
  attempt_id TEXT NOT NULL REFERENCES audit_attempts(attempt_id) ON DELETE CASCADE,
  trace_id TEXT NOT NULL REFERENCES audit_traces(trace_id) ON DELETE CASCADE,
  target_id TEXT NOT NULL,
  target_kind TEXT NOT NULL DEFAULT 'device',
  backend_id TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'queued',
  receipt_stage TEXT NOT NULL DEFAULT '',
  p2p_outcome TEXT NOT NULL DEFAULT '',
  relay_outcome TEXT NOT NULL DEFAULT '',
  reason_code TEXT NOT NULL DEFAULT '',
  updated_ms INTEGER NOT NULL,
  PRIMARY KEY (attempt_id, target_id, backend_id)
);
CREATE INDEX IF NOT EXISTS idx_audit_targets_trace ON audit_targets(trace_id);
CREATE INDEX IF NOT EXISTS idx_audit_targets_target ON audit_targets(target_id, trace_id);
CREATE TABLE IF NOT EXISTS audit_gaps (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  started_ms INTEGER NOT NULL,
  ended_ms INTEGER NOT NULL,
  reason TEXT NOT NULL,
  dropped_count INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_audit_gaps_ended ON audit_gaps(ended_ms DESC);
CREATE TABLE IF NOT EXISTS audit_perf_samples (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  generation INTEGER NOT NULL,
  run_id TEXT NOT NULL,
  seq INTEGER NOT NULL,
  at_ms INTEGER NOT NULL,
  elapsed_ns INTEGER NOT NULL DEFAULT 0,
  go_elapsed_ns INTEGER NOT NULL DEFAULT 0,
  kind TEXT NOT NULL,
  gui_absent INTEGER NOT NULL DEFAULT 0,
  background_session_id TEXT NOT NULL DEFAULT '',
  entries_json TEXT NOT NULL,
  UNIQUE (generation, run_id, seq)
);
CREATE INDEX IF NOT EXISTS idx_audit_perf_samples_time ON audit_perf_samples(at_ms, id);
CREATE INDEX IF NOT EXISTS idx_audit_perf_samples_boot ON audit_perf_samples(generation, run_id, elapsed_ns, seq);
CREATE INDEX IF NOT EXISTS idx_audit_perf_samples_go ON audit_perf_samples(generation, run_id, go_elapsed_ns, seq);
CREATE INDEX IF NOT EXISTS idx_audit_perf_samples_session ON audit_perf_samples(background_session_id, id) WHERE background_session_id <> '';
CREATE TABLE IF NOT EXISTS audit_perf_sessions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  generation INTEGER NOT NULL,
  session_id TEXT NOT NULL,
  run_id TEXT NOT NULL,
  status TEXT NOT NULL,
  started_ms INTEGER NOT NULL,
  ended_ms INTEGER NOT NULL DEFAULT 0,
  duration_ms INTEGER NOT NULL DEFAULT 0,
  started_elapsed_ns INTEGER NOT NULL DEFAULT 0,
  ended_elapsed_ns INTEGER NOT NULL DEFAULT 0,
  at_ms INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_audit_perf_sessions_time ON audit_perf_sessions(at_ms, id);
CREATE INDEX IF NOT EXISTS idx_audit_perf_sessions_session ON audit_perf_sessions(session_id, id);
COMMIT;
)sql";

}  // namespace

base::Result<int64_t> AuditFileBytes(const std::string& path) {
  base::Result<base::FileInfo> info = base::Lstat(path);
  if (!info) {
    if (info.error().Is(base::kErrNotExist)) return 0;
    return base::Err(info.error());
  }
  if (!info->IsRegular()) return base::Err(kErrInvalidFile);
  return info->size;
}

base::Result<std::unique_ptr<Store>> Store::Open(const std::string& path, int64_t max_steps,
                                                 int64_t max_meta_bytes, int64_t now_ms) {
  const base::Context ctx = base::Context::Background();
  sqldb::Options wo;
  wo.path = path;
  wo.busy_timeout_ms = 5000;
  wo.journal_mode_wal = true;
  wo.foreign_keys = true;
  wo.max_open = 1;
  wo.max_idle = 1;
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<sqldb::DB> write, sqldb::DB::Open(wo));
  auto fail = [&](base::Error err) -> base::Result<std::unique_ptr<Store>> {
    (void)write->Close();
    return base::Err(std::move(err));
  };
  if (auto s = write->ExecScript(ctx, kSchema); !s) return fail(s.error());
  if (auto s =
          write->Exec(ctx, "INSERT OR IGNORE INTO audit_meta(k, v) VALUES ('generation', '1')");
      !s) {
    return fail(s.error());
  }
  std::unique_ptr<Store> store(new Store(path, std::move(write), max_steps, max_meta_bytes));
  if (auto s = store->RecoverInFlightOnRestart(ctx, now_ms); !s) {
    (void)store->Close();
    return base::Err(s.error());
  }
  sqldb::Options ro;
  ro.path = path;
  ro.read_only = true;
  ro.create = false;
  ro.busy_timeout_ms = 1000;
  ro.query_only = true;
  ro.foreign_keys = true;
  ro.max_open = 4;
  // A trail holds up to 129 files: keeping four idle readers on each would cost over a thousand
  // descriptors, so only one stays open between queries.
  ro.max_idle = 1;
  auto read = sqldb::DB::Open(ro);
  if (!read) {
    (void)store->Close();
    return base::Err(read.error());
  }
  store->read_ = std::move(*read);
  return store;
}

Store::~Store() { (void)Close(); }

base::Status Store::Close() {
  if (closed_) return {};
  closed_ = true;
  std::vector<base::Error> errs;
  if (read_) {
    if (auto s = read_->Close(); !s) errs.push_back(s.error());
  }
  if (write_) {
    if (auto s = write_->Close(); !s) errs.push_back(s.error());
  }
  if (errs.empty()) return {};
  return base::Err(base::Join(std::move(errs)));
}

base::Status Store::RecoverInFlightOnRestart(const base::Context& ctx, int64_t t) {
  return write_->WithTx(ctx, [&](sqldb::Tx& tx) -> base::Status {
    ZUVI_RETURN_IF_ERROR(tx.Exec(ctx, R"sql(
UPDATE audit_traces SET
  incomplete = 1,
  incomplete_reason = CASE WHEN incomplete_reason = '' THEN 'service_restart' ELSE incomplete_reason END,
  stage_sync = CASE WHEN stage_sync = 'pending' THEN 'unknown' ELSE stage_sync END,
  stage_use = CASE WHEN stage_use = 'pending' THEN 'unknown' ELSE stage_use END,
  impact = CASE WHEN impact = 'pending' THEN 'unknown' ELSE impact END,
  updated_ms = CASE WHEN updated_ms < ?1 THEN ?1 ELSE updated_ms END
WHERE stage_use = 'pending'
   OR trace_id IN (SELECT trace_id FROM audit_attempts WHERE in_flight = 1)
   OR trace_id IN (SELECT trace_id FROM audit_steps WHERE status = 'in_flight'))sql",
                                 t));
    ZUVI_RETURN_IF_ERROR(tx.Exec(ctx, R"sql(
UPDATE audit_targets SET status = 'unknown', updated_ms = ?1
WHERE status IN ('queued', 'sending')
  AND attempt_id IN (SELECT attempt_id FROM audit_attempts WHERE in_flight = 1))sql",
                                 t));
    ZUVI_RETURN_IF_ERROR(tx.Exec(ctx, R"sql(
UPDATE audit_attempts SET
  in_flight = 0,
  disposition = CASE WHEN disposition IN ('queued', '') THEN 'unknown' ELSE disposition END,
  reason_code = CASE WHEN reason_code = '' THEN 'service_restart' ELSE reason_code END,
  finished_ms = CASE WHEN finished_ms = 0 THEN ?1 ELSE finished_ms END
WHERE in_flight = 1)sql",
                                 t));
    ZUVI_RETURN_IF_ERROR(tx.Exec(ctx, R"sql(
UPDATE audit_steps SET
  status = 'unknown',
  reason_code = CASE WHEN reason_code = '' THEN 'service_restart' ELSE reason_code END
WHERE status = 'in_flight')sql"));
    ZUVI_RETURN_IF_ERROR(tx.Exec(
        ctx, "UPDATE audit_perf_sessions SET status = 'interrupted' WHERE status = 'active'"));
    return {};
  });
}

int64_t Store::DiskBytes() const {
  int64_t total = 0;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    auto n = AuditFileBytes(path_ + suffix);
    if (n) total += *n;
  }
  return total;
}

base::Result<std::pair<int64_t, int64_t>> Store::Settings(const base::Context& ctx,
                                                          int64_t default_retention_ms) {
  ZUVI_ASSIGN_OR_RETURN(sqldb::Row row, read_->QueryRow(ctx, R"sql(
SELECT CAST(g.v AS INTEGER),
       COALESCE((SELECT CAST(v AS INTEGER) FROM audit_meta WHERE k = 'retention_days'), 0)
FROM audit_meta g WHERE g.k = 'generation')sql"));
  const int64_t generation = row.Int64(0);
  const int64_t days = row.Int64(1);
  if (generation <= 0) return base::Err(kErrInvalidGeneration);
  if (days == 0) return std::pair{generation, default_retention_ms};
  if (days == 7 || days == 30 || days == 90) return std::pair{generation, days * kDayMs};
  return base::Err(kErrInvalidStoredRetention);
}

}  // namespace zuvi::audit
