#include "app/desktop/internal/desktopui/workspaces/audit/data.h"

#include <algorithm>
#include <iostream>
#include <optional>
#include <utility>

#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/live/live_internal.h"
#include "app/desktop/internal/desktopui/workspaces/audit/list.h"
#include "app/desktop/internal/desktopui/workspaces/audit/marks.h"
#include "app/desktop/internal/desktopui/workspaces/audit/palette.h"
#include "base/text.h"

namespace zuvi::desktopui::audit {
namespace {

constexpr int64_t kDayMs = 24LL * 60 * 60 * 1000;

std::string Trimmed(std::string_view s) { return std::string(base::TrimSpace(s)); }

struct ListAnswer {
  uint64_t revision = 0;
  std::string key;
  bool paging = false;
  base::Result<ListResult> result;
  // The service's count of the last loaded day while more pages follow: (day start, count).
  std::optional<std::pair<int64_t, int64_t>> day_total;
};

// Asks the service how many traces the query matches on the local day of the page's last trace,
// which a further page may continue.
std::optional<std::pair<int64_t, int64_t>> CountLastDay(const base::Context& ctx,
                                                        AuditService& service, ListQuery query,
                                                        const ListResult& page) {
  // A service that does not count the trail cannot count a day of it either.
  if (page.NextCursor.empty() || page.Traces.empty() || !page.Total) return std::nullopt;
  const int64_t t = TraceTimeMs(page.Traces.back());
  if (t <= 0) return std::nullopt;
  const auto [start, next] = LocalDayBoundsMs(t);
  query.Cursor.clear();
  query.Limit = 1;
  query.SinceMs = std::max(query.SinceMs, start);
  query.UntilMs = query.UntilMs > 0 ? std::min(query.UntilMs, next - 1) : next - 1;
  base::Result<ListResult> day = service.ListTraces(ctx, query);
  if (!day) {
    std::cerr << "audit: cannot count the traces of a day: " << day.error().message() << "\n";
    return std::nullopt;
  }
  if (!day->Total) return std::nullopt;
  return std::pair{start, *day->Total};
}

struct DetailAnswer {
  std::string id;
  uint64_t revision = 0;
  uint64_t seq = 0;
  base::Result<TraceDetail> result;
  HistoryState history = HistoryState::kNone;
};

void ApplyList(ViewState& v, const std::shared_ptr<AuditModel>& m, ListAnswer a) {
  WorkspaceState& s = m->s;
  if (a.revision != s.read_revision) return;
  s.loading = false;
  if (QueryKey(s) != a.key) return;
  s.loaded = true;
  s.list_failed = !a.result.has_value();
  if (!a.result) return;
  ListResult& r = *a.result;
  s.availability = std::move(r.Availability);
  s.next_cursor = std::move(r.NextCursor);
  s.total = r.Total;
  ++s.traces_revision;
  if (a.paging) {
    std::move(r.Traces.begin(), r.Traces.end(), std::back_inserter(s.traces));
  } else {
    s.traces = std::move(r.Traces);
    s.day_totals.clear();
    ClearDetailCache(s);
  }
  if (a.day_total) s.day_totals[a.day_total->first] = a.day_total->second;
  if (!s.selected_id.empty() && s.return_trace_id.empty()) {
    bool listed = std::any_of(s.traces.begin(), s.traces.end(),
                              [&](const TraceSummary& t) { return t.TraceID == s.selected_id; });
    if (!listed) SelectTrace(s, "");
  }
  if (s.selected_id.empty() && !s.traces.empty()) s.selected_id = s.traces.front().TraceID;
  if (!s.selected_id.empty()) LoadAuditDetail(v, m, s.selected_id, true);
}

void ApplyDetail(const std::shared_ptr<AuditModel>& m, DetailAnswer a) {
  WorkspaceState& s = m->s;
  if (a.revision != s.read_revision) return;
  // A failed history check other than "not found" is not a fact worth remembering.
  if (a.result && a.history != HistoryState::kUnknown) CacheDetail(s, a.id, a.history, *a.result);
  if (a.seq == s.detail_request_seq) ClearDetailLoading(s);
  if (a.id != s.selected_id) return;
  if (!a.result) {
    s.detail.reset();
    s.detail_loaded_id.clear();
    s.detail_failed = true;
    return;
  }
  s.detail_failed = false;
  s.detail = std::move(*a.result);
  s.detail_loaded_id = a.id;
  s.detail_history = a.history;
}

// Applies later on the UI thread, unless the workspace has gone meanwhile.
template <typename F>
Apply Later(const std::weak_ptr<AuditModel>& weak, F f) {
  return [weak, f = std::move(f)](ViewState& v) mutable {
    if (std::shared_ptr<AuditModel> m = weak.lock()) {
      ++m->answers;
      f(v, m);
    }
  };
}

void ConsiderThreshold(int64_t& due, int64_t since, int64_t now) {
  if (since == 0) return;
  int64_t at = since + kBusyShowMs;
  if (at <= now) return;
  if (due == 0 || at < due) due = at;
}

}  // namespace

std::string NavValue(WorkspaceState& s) {
  if (s.nav.Value.empty()) s.nav.Value = "all";
  return s.nav.Value;
}

std::string TimeRange(WorkspaceState& s) {
  if (s.time_range.empty()) s.time_range = "7d";
  return s.time_range;
}

std::string TabValue(WorkspaceState& s) {
  std::string nav = NavValue(s);
  if (nav == "perf" || nav == "system") return nav;
  return "copy";
}

ListQuery BuildQuery(WorkspaceState& s, int64_t now_ms) {
  ListQuery q;
  q.Search = Trimmed(s.search);
  q.TargetID = Trimmed(s.target_filter);
  q.Limit = kPageSize;
  std::string range = TimeRange(s);
  if (range == "24h") {
    q.SinceMs = now_ms - kDayMs;
  } else if (range == "7d") {
    q.SinceMs = now_ms - 7 * kDayMs;
  } else if (range == "30d") {
    q.SinceMs = now_ms - 30 * kDayMs;
  }
  std::string nav = NavValue(s);
  if (nav == "synced" || nav == "blocked" || nav == "failed" || nav == "unknown") {
    q.Impact = nav;
  } else if (nav == "received") {
    q.Origin = "remote";
  } else if (nav == "system") {
    q.Kind = "system";
  }
  return q;
}

std::string QueryKey(WorkspaceState& s) {
  std::string nav = NavValue(s);
  std::string range = TimeRange(s);
  return nav + "|" + range + "|" + Trimmed(s.search) + "|" + Trimmed(s.target_filter);
}

void RefreshAudit(ViewState& v, const std::shared_ptr<AuditModel>& m) {
  audit::Marks(v).dirty = true;
  LoadAudit(v, m, true, "");
}

void LoadAudit(ViewState& v, const std::shared_ptr<AuditModel>& m, bool force,
               const std::string& cursor) {
  WorkspaceState& s = m->s;
  if (!v.live || s.loading) return;
  std::string key = QueryKey(s);
  if (!force && cursor.empty() && s.loaded && !audit::Marks(v).dirty && key == s.last_query_key)
    return;
  ListQuery query = BuildQuery(s, v.live->Now());
  query.Cursor = cursor;
  s.loading = true;
  audit::Marks(v).dirty = false;
  s.last_query_key = key;
  ListAnswer captured{.revision = s.read_revision, .key = key, .paging = !cursor.empty()};
  std::shared_ptr<AuditService> service = m->service;
  std::weak_ptr<AuditModel> weak = m;
  bool queued =
      Enqueue(*v.live,
              [service, query, captured = std::move(captured),
               weak](const base::Context& job_ctx) mutable -> Apply {
                auto [ctx, cancel] = base::WithTimeout(job_ctx, kCallTimeoutMs);
                captured.result = service->ListTraces(ctx, query);
                if (captured.result) {
                  captured.day_total = CountLastDay(ctx, *service, query, *captured.result);
                }
                cancel();
                return Later(weak, [a = std::move(captured)](
                                       ViewState& v, const std::shared_ptr<AuditModel>& m) mutable {
                  ApplyList(v, m, std::move(a));
                });
              });
  if (!queued) {
    s.loading = false;
    audit::Marks(v).dirty = true;
  }
}

void LoadAuditDetail(ViewState& v, const std::shared_ptr<AuditModel>& m, const std::string& id,
                     bool force) {
  WorkspaceState& s = m->s;
  if (!v.live || id.empty()) return;
  if (!force && s.detail_loading && s.detail_loading_id == id) return;
  if (!force && s.detail_loaded_id == id && s.detail) return;
  uint64_t seq = ++s.detail_request_seq;
  s.detail_loading = true;
  s.detail_loading_id = id;
  if (s.detail && s.detail->Trace.TraceID == id) {
    s.detail_loading_since = 0;
  } else {
    s.detail_loading_since = v.live->Now();
    ScheduleWake(v);
  }
  DetailAnswer captured{.id = id, .revision = s.read_revision, .seq = seq};
  std::shared_ptr<AuditService> service = m->service;
  std::weak_ptr<AuditModel> weak = m;
  bool queued =
      Enqueue(*v.live,
              [service, captured = std::move(captured),
               weak](const base::Context& job_ctx) mutable -> Apply {
                auto [ctx, cancel] = base::WithTimeout(job_ctx, kCallTimeoutMs);
                captured.result = service->GetTrace(ctx, captured.id);
                if (captured.result && !captured.result->Trace.HistoryID.empty()) {
                  base::Status st = service->CheckHistory(ctx, captured.result->Trace.HistoryID);
                  if (st) {
                    captured.history = HistoryState::kAvailable;
                  } else {
                    captured.history =
                        IsNotFound(st.error()) ? HistoryState::kRemoved : HistoryState::kUnknown;
                  }
                }
                cancel();
                return Later(weak, [a = std::move(captured)](
                                       ViewState&, const std::shared_ptr<AuditModel>& m) mutable {
                  ApplyDetail(m, std::move(a));
                });
              });
  if (!queued && s.detail_request_seq == seq) ClearDetailLoading(s);
}

void SelectTrace(WorkspaceState& s, const std::string& id) {
  if (id == s.selected_id) return;
  s.selected_id = id;
  s.detail_failed = false;
  if (id.empty()) {
    s.detail.reset();
    s.detail_loaded_id.clear();
    ClearDetailLoading(s);
    return;
  }
  auto it = s.detail_cache.find(id);
  if (it == s.detail_cache.end()) return;
  s.detail = it->second.detail;
  s.detail_history = it->second.history;
  ClearDetailLoading(s);
  const std::string& sync = it->second.detail.Trace.Stages.Sync;
  // A sync still running is shown at once and read again in place.
  s.detail_loaded_id = (sync == "pending" || sync == "in_flight") ? "" : id;
}

void CacheDetail(WorkspaceState& s, const std::string& id, HistoryState history,
                 const TraceDetail& detail) {
  if (id.empty()) return;
  if (!s.detail_cache.contains(id)) s.detail_cache_order.push_back(id);
  s.detail_cache[id] = CachedDetail{.detail = detail, .history = history};
  while (s.detail_cache_order.size() > kDetailCacheSize) {
    std::string oldest = std::move(s.detail_cache_order.front());
    s.detail_cache_order.erase(s.detail_cache_order.begin());
    // The entry just stored and the selected one stay (no longer evictable until emptied).
    if (oldest != id && oldest != s.selected_id) s.detail_cache.erase(oldest);
  }
}

void ClearDetailLoading(WorkspaceState& s) {
  s.detail_loading = false;
  s.detail_loading_id.clear();
  s.detail_loading_since = 0;
}

void ClearDetailCache(WorkspaceState& s) {
  s.detail_cache.clear();
  s.detail_cache_order.clear();
}

void InvalidateReads(ViewState& v, WorkspaceState& s) {
  ++s.read_revision;
  s.loading = false;
  ClearDetailLoading(s);
  ClearDetailCache(s);
  audit::Marks(v).dirty = true;
  s.next_cursor.clear();
  s.total.reset();
  s.day_totals.clear();
}

int64_t NextDeadline(const WorkspaceState& s, int64_t now_ms) {
  int64_t due = 0;
  if (s.detail_loading) ConsiderThreshold(due, s.detail_loading_since, now_ms);
  ConsiderThreshold(due, s.management.export_since, now_ms);
  ConsiderThreshold(due, s.management.write_since, now_ms);
  if (s.highlight_until > now_ms && (due == 0 || s.highlight_until < due)) due = s.highlight_until;
  return due;
}

}  // namespace zuvi::desktopui::audit
