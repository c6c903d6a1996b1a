// Trace queries within one audit file: pages with filters, search and keyset cursors; target IDs
// of a page; the detail of one trace; the newest gap windows.
#include <algorithm>
#include <charconv>
#include <unordered_map>

#include "base/json.h"
#include "base/text.h"
#include "internal/audit/db_file.h"
#include "internal/audit/vocab.h"

namespace zuvi::audit {
namespace {

constexpr size_t kMaxPageTargets = 1024;
constexpr int64_t kMaxDetailAttempts = 128;
constexpr int64_t kMaxDetailTargets = 1024;

void MarkDetailLimit(TraceSummary& t) {
  t.Incomplete = true;
  if (t.IncompleteReason.empty()) t.IncompleteReason = "detail_limit";
}

}  // namespace

std::optional<std::pair<int64_t, std::string_view>> ParseCursor(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon + 1 >= text.size()) return std::nullopt;
  std::string_view num = text.substr(0, colon);
  if (num.empty()) return std::nullopt;
  size_t start = (num[0] == '-' || num[0] == '+') ? 1 : 0;
  if (start == num.size()) return std::nullopt;
  for (size_t i = start; i < num.size(); ++i) {
    if (num[i] < '0' || num[i] > '9') return std::nullopt;
  }
  int64_t v = 0;
  auto [ptr, ec] =
      std::from_chars(num.data() + (num[0] == '+' ? 1 : 0), num.data() + num.size(), v);
  if (ec != std::errc() || ptr != num.data() + num.size()) return std::nullopt;
  return std::pair{v, text.substr(colon + 1)};
}

TraceSummary ScanTraceSummary(const sqldb::Columns& r, int f) {
  TraceSummary t;
  t.TraceID = r.Text(f + 0);
  t.Kind = r.Text(f + 1);
  t.Origin = r.Text(f + 2);
  t.EntryType = r.Text(f + 3);
  t.HistoryID = r.Text(f + 4);
  t.ParentTraceID = r.Text(f + 5);
  t.SourceAppID = SourceAppID(r.Text(f + 6));
  t.SourceAppPlatform = r.Text(f + 7);
  t.OSMarker = r.Text(f + 8);
  t.ContentType = r.Text(f + 9);
  t.SizeBytes = r.Int64(f + 10);
  t.ItemCount = r.Int64(f + 11);
  t.Impact = r.Text(f + 12);
  t.PrimaryReason = r.Text(f + 13);
  t.Incomplete = r.Int64(f + 14) != 0;
  t.IncompleteReason = r.Text(f + 15);
  t.CreatedMs = r.Int64(f + 16);
  t.UpdatedMs = r.Int64(f + 17);
  t.Stages.Capture = r.Text(f + 18);
  t.Stages.Processing = r.Text(f + 19);
  t.Stages.Commit = r.Text(f + 20);
  t.Stages.Sync = r.Text(f + 21);
  t.Stages.Use = r.Text(f + 22);
  t.Stages.End = r.Text(f + 23);
  t.StepCount = r.Int64(f + 24);
  return t;
}

namespace {

// The filters of a list query as conditions on audit_traces t; *pattern keeps the search's LIKE
// pattern that args refer to.
void AppendFilters(const ListQuery& q, sqldb::Sql& sql, std::vector<sqldb::Arg>& args,
                   std::string& pattern) {
  if (q.SinceMs > 0) {
    sql += " AND t.updated_ms >= ?";
    args.push_back(sqldb::Arg::Of(q.SinceMs));
  }
  if (q.UntilMs > 0) {
    sql += " AND t.updated_ms <= ?";
    args.push_back(sqldb::Arg::Of(q.UntilMs));
  }
  auto eq = [&](const std::string& v, const sqldb::Sql& cond) {
    if (v.empty()) return;
    sql += cond;
    args.push_back(sqldb::Arg::Of(v));
  };
  eq(q.Kind, " AND t.kind = ?");
  eq(q.TraceID, " AND t.trace_id = ?");
  eq(q.Origin, " AND t.origin = ?");
  eq(q.ContentType, " AND t.content_type = ?");
  eq(q.Impact, " AND t.impact = ?");
  eq(q.HistoryID, " AND t.history_id = ? AND t.history_id <> ''");
  if (!q.ReasonCode.empty()) {
    sql +=
        " AND (t.primary_reason = ? OR EXISTS (SELECT 1 FROM audit_steps s"
        " WHERE s.trace_id = t.trace_id AND s.reason_code = ?))";
    args.push_back(sqldb::Arg::Of(q.ReasonCode));
    args.push_back(sqldb::Arg::Of(q.ReasonCode));
  }
  if (!q.TargetID.empty()) {
    sql +=
        " AND (EXISTS (SELECT 1 FROM audit_targets g WHERE g.trace_id = t.trace_id"
        " AND g.target_id = ?) OR (t.kind = 'system' AND EXISTS (SELECT 1 FROM audit_steps s"
        " WHERE s.trace_id = t.trace_id AND s.stage = 'system' AND s.actor_id = ?)))";
    args.push_back(sqldb::Arg::Of(q.TargetID));
    args.push_back(sqldb::Arg::Of(q.TargetID));
  }
  if (std::string_view term = base::TrimSpace(q.Search); !term.empty()) {
    pattern.reserve(term.size() + 2);
    pattern += '%';
    pattern += term;
    pattern += '%';
    sql +=
        " AND (t.trace_id LIKE ? OR t.history_id LIKE ? OR t.primary_reason LIKE ?"
        " OR t.source_app_id LIKE ? OR EXISTS (SELECT 1 FROM audit_targets g"
        " WHERE g.trace_id = t.trace_id AND g.target_id LIKE ?) OR (t.kind = 'system' AND"
        " EXISTS (SELECT 1 FROM audit_steps s WHERE s.trace_id = t.trace_id"
        " AND s.stage = 'system' AND s.actor_id LIKE ?)))";
    for (int i = 0; i < 6; ++i) args.push_back(sqldb::Arg::Of(pattern));
  }
}

}  // namespace

base::Result<std::pair<std::vector<TraceSummary>, std::string>> Store::ListTraces(
    const base::Context& ctx, QueryReader& db, int64_t generation, const ListQuery& q) {
  int64_t page = q.Limit < 1 ? 50 : std::min<int64_t>(q.Limit, 200);
  const bool export_mode = generation > 0;
  sqldb::Sql sql("SELECT " ZUVI_AUDIT_SUMMARY_COLUMNS
                 ", (SELECT COUNT(*) FROM audit_attempts a WHERE a.trace_id = t.trace_id)"
                 " FROM audit_traces t WHERE 1 = 1");
  std::vector<sqldb::Arg> args;
  args.reserve(24);
  std::optional<std::pair<int64_t, std::string_view>> cursor = ParseCursor(q.Cursor);
  if (export_mode) {
    sql += " AND t.generation = ?";
    args.push_back(sqldb::Arg::Of(generation));
    // One upper bound on created_ms, the tighter of the cut-off and the cursor's: the index on
    // created_ms then starts each batch at the cursor, where with the cut-off alone every batch
    // walked all the rows before it again (an export of n traces read n * n / 16 rows).
    std::optional<int64_t> before;
    if (q.ExportBeforeMs > 0) before = q.ExportBeforeMs;
    if (cursor) before = before ? std::min(*before, cursor->first) : cursor->first;
    if (before) {
      sql += " AND t.created_ms <= ?";
      args.push_back(sqldb::Arg::Of(*before));
    }
  }
  std::string pattern;
  AppendFilters(q, sql, args, pattern);
  if (cursor) {
    sql += export_mode
               ? sqldb::Sql(" AND (t.created_ms < ? OR (t.created_ms = ? AND t.trace_id < ?))")
               : sqldb::Sql(" AND (t.updated_ms < ? OR (t.updated_ms = ? AND t.trace_id < ?))");
    args.push_back(sqldb::Arg::Of(cursor->first));
    args.push_back(sqldb::Arg::Of(cursor->first));
    args.push_back(sqldb::Arg::Of(cursor->second));
  }
  sql += export_mode ? sqldb::Sql(" ORDER BY t.created_ms DESC, t.trace_id DESC LIMIT ?")
                     : sqldb::Sql(" ORDER BY t.updated_ms DESC, t.trace_id DESC LIMIT ?");
  args.push_back(sqldb::Arg::Of(page + 1));

  std::vector<TraceSummary> out;
  {
    ZUVI_ASSIGN_OR_RETURN(sqldb::Rows rows, db.QueryArgs(ctx, sql, args));
    while (rows.Next()) {
      TraceSummary t = ScanTraceSummary(rows);
      t.AttemptCount = rows.Int64(25);
      out.push_back(std::move(t));
    }
    ZUVI_RETURN_IF_ERROR(rows.Close());
  }
  std::string next;
  if (static_cast<int64_t>(out.size()) > page) {
    out.resize(static_cast<size_t>(page));
    const TraceSummary& last = out.back();
    next = std::to_string(export_mode ? last.CreatedMs : last.UpdatedMs) + ":" + last.TraceID;
  }
  if (!export_mode && !out.empty()) ZUVI_RETURN_IF_ERROR(FillTargetIDs(ctx, db, out));
  return std::pair{std::move(out), std::move(next)};
}

base::Result<int64_t> Store::CountTraces(const base::Context& ctx, QueryReader& db,
                                         const ListQuery& q) {
  sqldb::Sql sql("SELECT COUNT(*) FROM audit_traces t WHERE 1 = 1");
  std::vector<sqldb::Arg> args;
  std::string pattern;
  AppendFilters(q, sql, args, pattern);
  ZUVI_ASSIGN_OR_RETURN(sqldb::Rows rows, db.QueryArgs(ctx, sql, args));
  int64_t n = 0;
  if (rows.Next()) n = rows.Int64(0);
  ZUVI_RETURN_IF_ERROR(rows.Close());
  return n;
}

base::Status Store::FillTargetIDs(const base::Context& ctx, QueryReader& db,
                                  std::vector<TraceSummary>& page) {
  if (page.empty()) return {};
  std::unordered_map<std::string_view, TraceSummary*> by_id;
  std::vector<sqldb::Arg> args;
  args.reserve(page.size());
  for (TraceSummary& t : page) {
    by_id.emplace(t.TraceID, &t);
    args.push_back(sqldb::Arg::Of(t.TraceID));
  }
  sqldb::Sql sql = sqldb::Sql(
                       "SELECT trace_id, target_id FROM (SELECT trace_id, target_id,"
                       " ROW_NUMBER() OVER (PARTITION BY trace_id ORDER BY target_id) AS rn"
                       " FROM (SELECT DISTINCT trace_id, target_id FROM audit_targets"
                       " WHERE trace_id IN (") +
                   sqldb::Sql::Placeholders(page.size()) +
                   sqldb::Sql("))) WHERE rn <= 1025 ORDER BY trace_id, target_id");
  ZUVI_ASSIGN_OR_RETURN(sqldb::Rows rows, db.QueryArgs(ctx, sql, args));
  while (rows.Next()) {
    auto it = by_id.find(rows.Text(0));
    if (it == by_id.end()) continue;
    TraceSummary& t = *it->second;
    if (t.TargetIDs.size() < kMaxPageTargets) {
      t.TargetIDs.emplace_back(rows.Text(1));
    } else {
      MarkDetailLimit(t);
    }
  }
  return rows.Close();
}

base::Result<std::optional<TraceDetail>> Store::GetTrace(const base::Context& ctx, QueryReader& db,
                                                         std::string_view trace_id) {
  TraceDetail d;
  {
    auto row = db.QueryRow(
        ctx, "SELECT " ZUVI_AUDIT_SUMMARY_COLUMNS " FROM audit_traces t WHERE t.trace_id = ?",
        trace_id);
    if (!row) {
      if (row.error().Is(sqldb::kErrNoRows)) return std::optional<TraceDetail>();
      return base::Err(row.error());
    }
    d.Trace = ScanTraceSummary(*row);
  }
  {
    ZUVI_ASSIGN_OR_RETURN(sqldb::Rows rows, db.Query(ctx, R"sql(
SELECT seq, stage, step_type, status, at_ms, duration_ms, actor_id, attempt_id, operation_id,
  reason_code, meta_json FROM audit_steps WHERE trace_id = ? ORDER BY seq LIMIT ?)sql",
                                                     trace_id, max_steps_));
    while (rows.Next()) {
      StepRecord s;
      s.Seq = rows.Int64(0);
      s.Stage = rows.Text(1);
      s.Type = rows.Text(2);
      s.Status = rows.Text(3);
      s.AtMs = rows.Int64(4);
      s.DurationMs = rows.Int64(5);
      s.ActorID = rows.Text(6);
      s.AttemptID = rows.Text(7);
      s.OperationID = rows.Text(8);
      s.ReasonCode = rows.Text(9);
      std::string_view meta = rows.Text(10);
      if (!meta.empty() && meta != "{}") {
        auto m = base::json::Unmarshal<StepMeta>(meta);
        if (m) {
          m->SourceAppID = SourceAppID(m->SourceAppID);
          s.Meta = std::move(*m);
        }
      }
      d.Steps.push_back(std::move(s));
    }
    ZUVI_RETURN_IF_ERROR(rows.Close());
  }
  {
    ZUVI_ASSIGN_OR_RETURN(sqldb::Rows rows, db.Query(ctx, R"sql(
SELECT attempt_id, operation_id, trigger, disposition, reason_code, started_ms, finished_ms,
  in_flight FROM audit_attempts WHERE trace_id = ? ORDER BY started_ms, attempt_id LIMIT ?)sql",
                                                     trace_id, kMaxDetailAttempts + 1));
    while (rows.Next()) {
      if (static_cast<int64_t>(d.Attempts.size()) >= kMaxDetailAttempts) {
        MarkDetailLimit(d.Trace);
        break;
      }
      AttemptRecord a;
      a.AttemptID = rows.Text(0);
      a.OperationID = rows.Text(1);
      a.Trigger = rows.Text(2);
      a.Disposition = rows.Text(3);
      a.ReasonCode = rows.Text(4);
      a.StartedMs = rows.Int64(5);
      a.FinishedMs = rows.Int64(6);
      a.InFlight = rows.Int64(7) != 0;
      d.Attempts.push_back(std::move(a));
    }
    ZUVI_RETURN_IF_ERROR(rows.Close());
  }
  d.Trace.AttemptCount = static_cast<int64_t>(d.Attempts.size());
  if (!d.Attempts.empty()) {
    std::unordered_map<std::string_view, AttemptRecord*> attempts;
    for (AttemptRecord& a : d.Attempts) attempts.emplace(a.AttemptID, &a);
    ZUVI_ASSIGN_OR_RETURN(sqldb::Rows rows, db.Query(ctx, R"sql(
SELECT attempt_id, target_id, target_kind, backend_id, status, receipt_stage, p2p_outcome,
  relay_outcome, reason_code, updated_ms FROM audit_targets WHERE trace_id = ?
ORDER BY target_id, backend_id LIMIT ?)sql",
                                                     trace_id, kMaxDetailTargets + 1));
    int64_t used = 0;
    std::vector<std::string> ids;
    while (rows.Next()) {
      if (used >= kMaxDetailTargets) {
        MarkDetailLimit(d.Trace);
        break;
      }
      ++used;
      TargetRecord t;
      t.TargetID = rows.Text(1);
      t.TargetKind = rows.Text(2);
      t.BackendID = rows.Text(3);
      t.Status = rows.Text(4);
      t.ReceiptStage = rows.Text(5);
      t.P2POutcome = rows.Text(6);
      t.RelayOutcome = rows.Text(7);
      t.ReasonCode = rows.Text(8);
      t.UpdatedMs = rows.Int64(9);
      if (ids.empty() || ids.back() != t.TargetID) ids.push_back(t.TargetID);
      if (auto it = attempts.find(rows.Text(0)); it != attempts.end()) {
        it->second->Targets.push_back(std::move(t));
      }
    }
    ZUVI_RETURN_IF_ERROR(rows.Close());
    // Rows come ordered by target ID, so equal IDs are adjacent.
    d.Trace.TargetIDs = std::move(ids);
  }
  return std::optional<TraceDetail>(std::move(d));
}

base::Result<std::vector<GapWindow>> Store::ListGaps(const base::Context& ctx, int64_t max) {
  if (max <= 0) max = 20;
  std::vector<GapWindow> out;
  ZUVI_ASSIGN_OR_RETURN(
      sqldb::Rows rows,
      read_->Query(ctx,
                   "SELECT started_ms, ended_ms, reason, dropped_count FROM audit_gaps"
                   " ORDER BY ended_ms DESC LIMIT ?",
                   max));
  while (rows.Next()) {
    out.push_back(
        GapWindow{rows.Int64(0), rows.Int64(1), std::string(rows.Text(2)), rows.Int64(3)});
  }
  ZUVI_RETURN_IF_ERROR(rows.Close());
  return out;
}

}  // namespace zuvi::audit
