// The background performance history: the range rules, the sample scan and the replay of stored
// samples into session windows.
#include "engine/audit/perf_history.h"

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include "engine/core/error.h"

namespace zuvi::engine::audittrail {
namespace {

constexpr int64_t kPageSize = 2048;
constexpr int64_t kDefaultLimit = 100;
constexpr int64_t kDefaultRangeMs = 90LL * 24 * 3600 * 1000;

bool Resident(std::string_view id) {
  return std::find(std::begin(kBackgroundResident), std::end(kBackgroundResident), id) !=
         std::end(kBackgroundResident);
}
bool OnDemand(std::string_view id) {
  return std::find(std::begin(kBackgroundOnDemand), std::end(kBackgroundOnDemand), id) !=
         std::end(kBackgroundOnDemand);
}

PerfPoint PointOf(const audit::PerfEntry& e) {
  PerfPoint p;
  p.pid = static_cast<int>(e.PID);
  p.running = e.Running;
  p.cpu_valid = e.CPUValid;
  p.cpu_percent = e.CPUPercent;
  p.memory_supported = e.MemorySupported;
  p.memory_bytes = e.MemoryBytes;
  p.calls = e.Calls;
  return p;
}

// Replays one stored background sample into an accumulator.
void Replay(BackgroundSession& acc, const audit::PerfSample& s) {
  const bool tick = s.Kind == "tick";
  bool cpu_valid = false, mem_complete = true;
  int counted = 0;
  double cpu_total = 0;
  uint64_t mem_total = 0;
  for (const audit::PerfEntry& e : s.Entries) {
    if (!e.Running) continue;
    if (Resident(e.ID)) {
      if (!tick) continue;  // resident processes count at periodic passes only
      acc.Record(false, e.ID, e.ID, PointOf(e));
      ++counted;
      if (e.CPUValid) {
        cpu_valid = true;
        cpu_total += e.CPUPercent;
      }
      if (e.MemorySupported) {
        mem_total += e.MemoryBytes;
      } else {
        mem_complete = false;
      }
    } else if (OnDemand(e.ID) && e.Sampled) {
      acc.Record(true, e.ID, e.ID, PointOf(e));
    }
  }
  if (!tick) return;
  const bool mem = counted > 0 && mem_complete;
  acc.AddPass(cpu_valid, cpu_total, mem, mem, mem_total);
}

}  // namespace

struct BackgroundHistoryScan::State {
  struct Seen {
    BackgroundSession acc;
    int64_t first = 0, last = 0;
  };
  std::map<std::string, Seen, std::less<>> by_id;
  BackgroundSession all;
  int64_t first_at = 0, last_at = 0;

  void Add(const audit::PerfSample& s) {
    if (!s.GUIAbsent || s.BackgroundSessionID.empty()) return;
    first_at = first_at == 0 ? s.AtMs : std::min(first_at, s.AtMs);
    last_at = last_at == 0 ? s.AtMs : std::max(last_at, s.AtMs);
    auto [it, fresh] = by_id.try_emplace(s.BackgroundSessionID);
    if (fresh) {
      it->second.acc.started_at = WallStamp(s.AtMs);
      it->second.first = it->second.last = s.AtMs;
    }
    it->second.first = std::min(it->second.first, s.AtMs);
    it->second.last = std::max(it->second.last, s.AtMs);
    Replay(it->second.acc, s);
    Replay(all, s);
  }
};

namespace {

// acc's window over [start, end] on the wall clock alone.
std::optional<AuditBackgroundPerfWindow> WallWindow(BackgroundSession acc, std::string_view status,
                                                    int64_t start, int64_t end) {
  acc.started_at = WallStamp(start);
  const PerfStamp e = WallStamp(end);
  auto w = acc.Snapshot(status, end, false, e, e);
  if (!w) return w;
  w->started_at_ms = start;
  w->ended_at_ms = end;
  return w;
}

std::optional<AuditBackgroundPerfWindow> SessionWindow(const BackgroundHistoryScan::State& st,
                                                       const audit::PerfSession& m, int64_t since,
                                                       int64_t until) {
  auto it = st.by_id.find(m.SessionID);
  if (it == st.by_id.end() || it->second.acc.sample_count == 0) return std::nullopt;
  const int64_t start = std::max(since, m.StartedAtMs);
  int64_t end = std::min(m.EndedAtMs, until);
  if (m.Status == "active" && end < start) end = until;
  end = std::max(end, start);
  auto w = WallWindow(it->second.acc, m.Status, start, end);
  if (!w) return w;
  w->duration_ms =
      start == m.StartedAtMs && end == m.EndedAtMs && m.DurationMs > 0 ? m.DurationMs : end - start;
  return w;
}

}  // namespace

base::Status ScanPerfHistory(const base::Context& ctx, audit::Recorder& store, int64_t since,
                             int64_t until,
                             const std::function<base::Status(audit::PerfSample&)>& fn,
                             bool background_only) {
  std::string cursor;
  for (;;) {
    ZUVI_ASSIGN_OR_RETURN(
        auto page, store.QueryPerfSamples(ctx, since, until, cursor, kPageSize, background_only));
    for (audit::PerfSample& s : page.first) {
      for (audit::PerfEntry& e : s.Entries) {
        if (e.MemorySupported && e.MemoryBasis != "private_working_set") {
          e.MemorySupported = false;
          e.MemoryBytes = 0;
          e.MemoryBasis = "legacy";
        }
      }
      ZUVI_RETURN_IF_ERROR(fn(s));
    }
    if (page.second.empty()) return {};
    if (page.second == cursor) return base::Err("performance cursor did not advance");
    cursor = std::move(page.second);
  }
}

BackgroundHistoryScan::BackgroundHistoryScan(int64_t since, int64_t until)
    : st_(std::make_unique<State>()), since_(since), until_(until) {
  st_->all.started_at = WallStamp(since);
}

BackgroundHistoryScan::~BackgroundHistoryScan() = default;

void BackgroundHistoryScan::Add(const audit::PerfSample& s) {
  if (s.AtMs < since_ || s.AtMs > until_) return;
  st_->Add(s);
}

AuditBackgroundPerfResult BackgroundHistoryScan::Result(
    const std::vector<audit::PerfSession>& markers, int64_t limit) const {
  const State& st = *st_;
  AuditBackgroundPerfResult out;
  int64_t total = 0;
  std::map<std::string, bool, std::less<>> marked;
  for (const audit::PerfSession& m : markers) {
    marked[m.SessionID] = true;
    auto w = SessionWindow(st, m, since_, until_);
    if (!w) continue;
    total += w->duration_ms;
    if (static_cast<int64_t>(out.sessions.size()) < limit) out.sessions.push_back(std::move(*w));
  }
  // Samples of a session whose marker never reached the store still count their time span.
  for (const auto& [id, seen] : st.by_id) {
    if (marked.contains(id) || seen.acc.sample_count == 0) continue;
    if (seen.last - seen.first >= 1) total += seen.last - seen.first;
  }
  if (st.all.sample_count > 0) {
    out.summary =
        WallWindow(st.all, "summary", std::max(since_, st.first_at), std::min(st.last_at, until_));
    if (out.summary) out.summary->duration_ms = total;
  }
  return out;
}

base::Result<AuditBackgroundPerfResult> BackgroundPerfHistory(const base::Context& ctx,
                                                              PluginPerfTracker& tracker,
                                                              int64_t since, int64_t until,
                                                              int64_t limit) {
  audit::Recorder* store = tracker.Store();
  if (!store) {
    AuditBackgroundPerfResult out;
    if (auto w = tracker.BackgroundWindow()) {
      out.summary = *w;
      out.sessions.push_back(std::move(*w));
    }
    return out;
  }
  ZUVI_RETURN_IF_ERROR(store->Flush(ctx));
  ZUVI_ASSIGN_OR_RETURN(std::vector<audit::PerfSession> markers,
                        store->QueryPerfSessions(ctx, since, until, 0));
  BackgroundHistoryScan scan(since, until);
  // Only samples of a background session count (the scan skips the others).
  ZUVI_RETURN_IF_ERROR(ScanPerfHistory(
      ctx, *store, since, until,
      [&](audit::PerfSample& s) {
        scan.Add(s);
        return base::Status();
      },
      /*background_only=*/true));
  return scan.Result(markers, limit);
}

base::Result<AuditBackgroundPerfResult> GetAuditBackgroundPerf(const base::Context& ctx,
                                                               PluginPerfTracker& tracker,
                                                               const AuditBackgroundPerfQuery& q) {
  if (q.limit < 0 || q.limit > kDefaultLimit) {
    return Fail(codes::kInvalidArgument, "invalid background performance limit");
  }
  if (q.since_ms < 0 || q.until_ms < 0 || (q.since_ms == 0) != (q.until_ms == 0) ||
      q.until_ms < q.since_ms) {
    return Fail(codes::kInvalidArgument, "invalid performance time range");
  }
  if (base::Status st = ctx.Err(); !st) return base::Err(CtxErr(st.error()));
  if (tracker.Stopped()) return base::Err(ErrClosed());
  const bool explicit_range = q.since_ms != 0;
  if (!tracker.Store() && explicit_range) {
    return Fail(codes::kUnavailable, "persistent performance history is disabled");
  }
  int64_t since = q.since_ms, until = q.until_ms;
  if (!explicit_range) {
    until = tracker.clock().Now();
    since = std::max<int64_t>(0, until - kDefaultRangeMs);
  }
  auto got =
      BackgroundPerfHistory(ctx, tracker, since, until, q.limit == 0 ? kDefaultLimit : q.limit);
  if (!got) return Fail(codes::kUnavailable, "background performance history is unavailable");
  return got;
}

}  // namespace zuvi::engine::audittrail
