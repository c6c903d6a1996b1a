// Performance samples and background-session markers: sanitising writers and keyset-paged
// queries across the segments.
#include <algorithm>
#include <cmath>
#include <map>

#include "base/encoding.h"
#include "base/json.h"
#include "internal/audit/audit.h"
#include "internal/audit/ops.h"
#include "internal/audit/perf_entries.h"
#include "internal/audit/segments.h"

namespace zuvi::audit {
namespace {

constexpr size_t kMaxPerfEntries = 1024;
constexpr size_t kMaxEntriesJSON = 128 * 1024;
constexpr int64_t kMaxPerfPage = 2048;

struct PerfCursor {
  std::string s;
  int64_t r = 0;
};

}  // namespace
}  // namespace zuvi::audit

namespace zuvi::base::json {
template <>
struct Fields<audit::PerfCursor> {
  static constexpr auto kList =
      FieldList{Field("s", &audit::PerfCursor::s), Field("r", &audit::PerfCursor::r)};
};
}  // namespace zuvi::base::json

namespace zuvi::audit {
namespace {

std::string EncodePerfCursor(std::string_view segment, int64_t row) {
  PerfCursor c{std::string(segment), row};
  auto text = base::json::Marshal(c);
  return base::EncodeBase64(text ? *text : std::string(), base::kBase64RawUrl);
}

base::Result<PerfCursor> DecodePerfCursor(std::string_view text) {
  if (text.empty()) return PerfCursor{};
  auto raw = base::DecodeBase64(text, base::kBase64RawUrl);
  if (!raw || raw->size() > 256) return base::Err(kErrPerfCursorExpired);
  std::string_view json(reinterpret_cast<const char*>(raw->data()), raw->size());
  auto c = base::json::Unmarshal<PerfCursor>(json);
  if (!c || c->s.empty() || c->r <= 0) return base::Err(kErrPerfCursorExpired);
  return std::move(*c);
}

#define ZUVI_AUDIT_SAMPLE_COLUMNS                                         \
  "id, run_id, seq, at_ms, elapsed_ns, go_elapsed_ns, kind, gui_absent, " \
  "background_session_id, entries_json"

base::Result<std::pair<int64_t, PerfSample>> ScanPerfSample(const sqldb::Columns& r) {
  PerfSample s;
  s.RunID = r.Text(1);
  s.Seq = static_cast<uint64_t>(r.Int64(2));
  s.AtMs = r.Int64(3);
  s.ElapsedNs = r.Int64(4);
  s.GoElapsedNs = r.Int64(5);
  s.Kind = r.Text(6);
  s.GUIAbsent = r.Int64(7) != 0;
  s.BackgroundSessionID = r.Text(8);
  ZUVI_RETURN_IF_ERROR(DecodePerfEntries(r.Text(9), s.Entries));
  return std::pair{r.Int64(0), std::move(s)};
}

// The first row of a one-row sample query, if any.
base::Result<std::optional<std::pair<int64_t, PerfSample>>> OneSample(
    base::Result<sqldb::Row> row) {
  if (!row) {
    if (row.error().Is(sqldb::kErrNoRows)) return std::optional<std::pair<int64_t, PerfSample>>();
    return base::Err(row.error());
  }
  ZUVI_ASSIGN_OR_RETURN(auto s, ScanPerfSample(*row));
  return std::optional<std::pair<int64_t, PerfSample>>(std::move(s));
}

}  // namespace

bool Recorder::RecordPerfSample(PerfSample s) {
  auto reject = [this] {
    RejectPerfMetadata();
    return false;
  };
  if (s.AtMs <= 0 || s.RunID.empty() || s.Seq == 0 || s.Entries.size() > kMaxPerfEntries) {
    return reject();
  }
  s.RunID = SanitizeToken(s.RunID, kRunIDBytes);
  s.BackgroundSessionID = SanitizeToken(s.BackgroundSessionID, kRunIDBytes);
  if (!MatchPerfToken(s.RunID) ||
      (!s.BackgroundSessionID.empty() && !MatchPerfToken(s.BackgroundSessionID))) {
    return reject();
  }
  s.Kind = SanitizeEnum(s.Kind, {"tick", "start", "stop", "boundary"});
  if (s.Kind.empty()) s.Kind = "tick";
  s.ElapsedNs = std::max<int64_t>(s.ElapsedNs, 0);
  s.GoElapsedNs = std::max<int64_t>(s.GoElapsedNs, 0);
  for (PerfEntry& e : s.Entries) {
    e.ID = SanitizeToken(e.ID, kIDBytes);
    if (!MatchPerfEntryID(e.ID)) e.ID.clear();
    e.Runtime = SanitizeEnum(e.Runtime, {"core", "proc", "lua", "builtin"});
    if (!e.MemoryBasis.empty()) {
      e.MemoryBasis = SanitizeEnum(e.MemoryBasis, {"private_working_set", "phys_footprint", "pss"});
    }
    e.Name.clear();
    if (e.ID.empty() || e.Runtime.empty()) return reject();
    e.PID = std::max<int64_t>(e.PID, 0);
    if (!std::isfinite(e.CPUPercent) || e.CPUPercent < 0) {
      e.CPUPercent = 0;
      e.CPUValid = false;
    }
  }
  auto entries = base::json::Marshal(s.Entries);
  if (!entries || entries->size() > kMaxEntriesJSON) return reject();
  WriteOp op;
  op.kind = OpKind::kPerfSample;
  op.generation = s.Generation;
  s.Entries.clear();
  op.perfSample.Sample = std::move(s);
  op.perfSample.EntriesJSON = std::move(*entries);
  return Enqueue(std::move(op));
}

bool Recorder::RecordPerfSession(PerfSession s) {
  auto reject = [this] {
    RejectPerfMetadata();
    return false;
  };
  if (s.SessionID.empty() || s.RunID.empty() || s.StartedAtMs <= 0) return reject();
  s.SessionID = SanitizeToken(s.SessionID, kRunIDBytes);
  s.RunID = SanitizeToken(s.RunID, kRunIDBytes);
  if (!MatchPerfToken(s.SessionID) || !MatchPerfToken(s.RunID)) return reject();
  s.Status = SanitizeEnum(s.Status, {"active", "completed", "interrupted"});
  if (s.Status.empty()) return reject();
  if (s.Status == "active") {
    s.EndedAtMs = 0;
    s.DurationMs = 0;
    s.EndedElapsedNs = 0;
  } else {
    s.EndedAtMs = std::max(s.EndedAtMs, s.StartedAtMs);
    s.DurationMs = std::max<int64_t>(s.DurationMs, 0);
  }
  s.StartedElapsedNs = std::max<int64_t>(s.StartedElapsedNs, 0);
  s.EndedElapsedNs = std::max<int64_t>(s.EndedElapsedNs, 0);
  WriteOp op;
  op.kind = OpKind::kPerfSession;
  op.generation = s.Generation;
  op.perfSession = std::move(s);
  return Enqueue(std::move(op));
}

base::Result<std::pair<std::vector<PerfSample>, std::string>> Recorder::QueryPerfSamples(
    const base::Context& ctx, int64_t since, int64_t until, std::string_view cursor_text,
    int64_t limit, bool background_only) {
  if (since < 0 || until < since) return base::Err(kErrInvalidPerfSampleQuery);
  ZUVI_ASSIGN_OR_RETURN(PerfCursor cursor, DecodePerfCursor(cursor_text));
  limit = std::clamp<int64_t>(limit, 1, kMaxPerfPage);
  return st_->WithSegments([&](bool closed, std::vector<AuditSegment>& segs, int64_t gen)
                               -> base::Result<std::pair<std::vector<PerfSample>, std::string>> {
    if (closed) return base::Err(kErrStoreClosed);
    size_t start = 0;
    if (!cursor.s.empty()) {
      auto it = std::find_if(segs.begin(), segs.end(),
                             [&](const AuditSegment& a) { return a.id == cursor.s; });
      if (it == segs.end()) return base::Err(kErrPerfCursorExpired);
      start = static_cast<size_t>(it - segs.begin());
    }
    std::vector<PerfSample> out;
    std::string last_segment;
    int64_t last_row = 0;
    for (size_t i = start; i < segs.size() && static_cast<int64_t>(out.size()) < limit; ++i) {
      int64_t after = i == start && !cursor.s.empty() ? cursor.r : 0;
      sqldb::DB& db = segs[i].file->read_db();
      // The rows of the range lie between these two, found from the time index alone: a
      // segment without any is skipped, and the walk reads no row before or after them.
      ZUVI_ASSIGN_OR_RETURN(sqldb::Row bounds,
                            db.QueryRow(ctx,
                                        "SELECT IFNULL(MIN(id), 0), IFNULL(MAX(id), 0)"
                                        " FROM audit_perf_samples WHERE at_ms >= ? AND at_ms <= ?",
                                        since, until));
      const int64_t last = bounds.Int64(1);
      after = std::max(after, bounds.Int64(0) - 1);
      if (last == 0 || after >= last) continue;
      // A walk in row order from the cursor that stops at the page's end: the unary plus keeps
      // SQLite from taking an index on generation or time, which would read and sort every
      // matching row of the segment (the whole segment for a long window) for each page.
      ZUVI_ASSIGN_OR_RETURN(
          sqldb::Rows rows,
          db.Query(ctx,
                   "SELECT " ZUVI_AUDIT_SAMPLE_COLUMNS
                   " FROM audit_perf_samples WHERE id > ? AND id <= ?"
                   " AND +generation = ? AND +at_ms >= ? AND +at_ms <= ?"
                   " AND (? = 0 OR (+gui_absent <> 0 AND +background_session_id <> ''))"
                   " ORDER BY id LIMIT ?",
                   after, last, gen, since, until, background_only ? 1 : 0,
                   limit - static_cast<int64_t>(out.size())));
      while (rows.Next()) {
        auto s = ScanPerfSample(rows);
        if (!s) {
          auto closed_err = rows.Close();
          if (!closed_err) return base::Err(base::Join({s.error(), closed_err.error()}));
          return base::Err(s.error());
        }
        last_segment = segs[i].id;
        last_row = s->first;
        out.push_back(std::move(s->second));
      }
      ZUVI_RETURN_IF_ERROR(rows.Close());
    }
    std::string next;
    if (static_cast<int64_t>(out.size()) == limit) next = EncodePerfCursor(last_segment, last_row);
    return std::pair{std::move(out), std::move(next)};
  });
}

base::Result<std::optional<PerfSample>> Recorder::QueryPerfSampleBefore(const base::Context& ctx,
                                                                        int64_t before) {
  if (before < 0) return base::Err(kErrInvalidPerfBaselineQuery);
  return st_->WithSegments([&](bool closed, std::vector<AuditSegment>& segs,
                               int64_t gen) -> base::Result<std::optional<PerfSample>> {
    if (closed) return base::Err(kErrStoreClosed);
    std::optional<PerfSample> best;
    for (AuditSegment& seg : segs) {
      ZUVI_ASSIGN_OR_RETURN(auto found,
                            OneSample(seg.file->read_db().QueryRow(
                                ctx,
                                "SELECT " ZUVI_AUDIT_SAMPLE_COLUMNS
                                " FROM audit_perf_samples WHERE generation = ? AND at_ms < ?"
                                " ORDER BY at_ms DESC, id DESC LIMIT 1",
                                gen, before)));
      if (found && (!best || found->second.AtMs >= best->AtMs)) best = std::move(found->second);
    }
    return best;
  });
}

base::Result<std::optional<PerfSample>> Recorder::QueryPerfRunSampleBeforeElapsed(
    const base::Context& ctx, std::string_view run_id, int64_t elapsed, bool boot_clock) {
  if (run_id.empty() || elapsed < 0) return base::Err(kErrInvalidPerfRunBaselineQuery);
  return st_->WithSegments([&](bool closed, std::vector<AuditSegment>& segs,
                               int64_t gen) -> base::Result<std::optional<PerfSample>> {
    if (closed) return base::Err(kErrStoreClosed);
    for (auto it = segs.rbegin(); it != segs.rend(); ++it) {
      sqldb::DB& db = it->file->read_db();
      auto row = boot_clock
                     ? db.QueryRow(ctx,
                                   "SELECT " ZUVI_AUDIT_SAMPLE_COLUMNS
                                   " FROM audit_perf_samples WHERE generation = ? AND run_id = ?"
                                   " AND elapsed_ns <= ? ORDER BY seq DESC LIMIT 1",
                                   gen, run_id, elapsed)
                     : db.QueryRow(ctx,
                                   "SELECT " ZUVI_AUDIT_SAMPLE_COLUMNS
                                   " FROM audit_perf_samples WHERE generation = ? AND run_id = ?"
                                   " AND go_elapsed_ns <= ? ORDER BY seq DESC LIMIT 1",
                                   gen, run_id, elapsed);
      ZUVI_ASSIGN_OR_RETURN(auto found, OneSample(std::move(row)));
      if (found) return std::optional<PerfSample>(std::move(found->second));
    }
    return std::optional<PerfSample>();
  });
}

base::Result<std::vector<PerfSession>> Recorder::QueryPerfSessions(const base::Context& ctx,
                                                                   int64_t since, int64_t until,
                                                                   int64_t limit) {
  if (since < 0 || until < since || limit < 0) return base::Err(kErrInvalidPerfSessionQuery);
  return st_->WithSegments([&](bool closed, std::vector<AuditSegment>& segs,
                               int64_t gen) -> base::Result<std::vector<PerfSession>> {
    if (closed) return base::Err(kErrStoreClosed);
    std::map<std::string, PerfSession> markers;
    for (AuditSegment& seg : segs) {
      ZUVI_ASSIGN_OR_RETURN(sqldb::Rows rows, seg.file->read_db().Query(ctx, R"sql(
SELECT session_id, run_id, status, started_ms, ended_ms, duration_ms, started_elapsed_ns,
  ended_elapsed_ns, at_ms FROM audit_perf_sessions
WHERE generation = ? AND started_ms <= ? ORDER BY id)sql",
                                                                        gen, until));
      while (rows.Next()) {
        PerfSession p;
        p.SessionID = rows.Text(0);
        p.RunID = rows.Text(1);
        p.Status = rows.Text(2);
        p.StartedAtMs = rows.Int64(3);
        p.EndedAtMs = rows.Int64(4);
        p.DurationMs = rows.Int64(5);
        p.StartedElapsedNs = rows.Int64(6);
        p.EndedElapsedNs = rows.Int64(7);
        p.RecordedAtMs = rows.Int64(8);
        markers[p.SessionID] = std::move(p);
      }
      ZUVI_RETURN_IF_ERROR(rows.Close());
    }
    std::vector<PerfSession> out;
    for (auto& [id, p] : markers) {
      if (p.EndedAtMs == 0) {
        if (p.Status == "interrupted") {
          int64_t end = p.StartedAtMs;
          int64_t end_elapsed = 0;
          for (AuditSegment& seg : segs) {
            auto row = seg.file->read_db().QueryRow(
                ctx,
                "SELECT at_ms, elapsed_ns FROM audit_perf_samples"
                " WHERE background_session_id = ? ORDER BY id DESC LIMIT 1",
                p.SessionID);
            if (!row) {
              if (row.error().Is(sqldb::kErrNoRows)) continue;
              return base::Err(row.error());
            }
            if (row->Int64(0) != 0 && row->Int64(1) != 0) {
              end_elapsed = std::max(end_elapsed, row->Int64(1));
              end = std::max(p.StartedAtMs, row->Int64(0));
            }
          }
          p.EndedAtMs = end;
          p.EndedElapsedNs = end_elapsed;
          p.DurationMs = end - p.StartedAtMs < 1 ? 0 : end - p.StartedAtMs;
          if (p.StartedElapsedNs > 0 && end_elapsed >= p.StartedElapsedNs) {
            p.DurationMs = (end_elapsed - p.StartedElapsedNs) / 1'000'000;
          }
        } else {
          p.EndedAtMs = until;
        }
      }
      if (std::min(p.EndedAtMs, until) < since) continue;
      out.push_back(std::move(p));
    }
    std::sort(out.begin(), out.end(), [](const PerfSession& a, const PerfSession& b) {
      if (a.StartedAtMs != b.StartedAtMs) return a.StartedAtMs > b.StartedAtMs;
      return a.SessionID > b.SessionID;
    });
    if (limit > 0 && static_cast<int64_t>(out.size()) > limit)
      out.resize(static_cast<size_t>(limit));
    return out;
  });
}

}  // namespace zuvi::audit
