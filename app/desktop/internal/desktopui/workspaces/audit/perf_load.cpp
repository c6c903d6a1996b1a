#include "app/desktop/internal/desktopui/workspaces/audit/perf_load.h"

#include <algorithm>
#include <utility>

#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/live/live_internal.h"
#include "app/desktop/internal/desktopui/workspaces/audit/perf_query.h"

namespace zuvi::desktopui::audit {
namespace {

constexpr int64_t kBusyMs = 120;

struct PerfAnswer {
  uint64_t seq = 0;
  base::Result<PerfResult> plugins = base::Err("not asked");
  base::Result<BackgroundResult> background = base::Err("not asked");
};

void ApplyPerf(ViewState& v, PerfModel& m, PerfAnswer a) {
  PerfState& s = m.s;
  if (a.seq != s.request_seq) return;
  s.loading = false;
  s.loading_since = 0;
  int64_t now = v.live ? v.live->Now() : 0;
  // The background figures belong to the plugin figures: without both, neither is shown.
  if (!a.plugins || !a.background) {
    s.failed = true;
    s.retry_delay_ms =
        s.retry_delay_ms == 0 ? kPerfRetryFirstMs : std::min(s.retry_delay_ms * 2, kPerfRetryMaxMs);
    s.retry_at = now + s.retry_delay_ms;
    return;
  }
  s.failed = false;
  s.retry_delay_ms = 0;
  s.retry_at = 0;
  s.loaded = true;
  s.last_loaded_at = now;
  s.data = std::move(*a.plugins);
  s.background = std::move(*a.background);
  s.background_loaded = true;
}

}  // namespace

void LoadAuditPerf(ViewState& v, const std::shared_ptr<PerfModel>& m, bool force) {
  PerfState& s = m->s;
  if (!v.live || s.loading) return;
  int64_t now = v.live->Now();
  std::string key = PerfQueryKey(s);
  if (!force) {
    if (s.loaded && key == s.last_query_key && now - s.last_loaded_at < kPerfReuseMs) return;
    if (s.failed && now < s.retry_at) return;
  }
  engine::audittrail::AuditPluginPerfQuery query = PerfPluginQuery(s);
  BackgroundRange range = PerfBackgroundRange(s, now);
  uint64_t seq = ++s.request_seq;
  s.loading = true;
  s.loading_since = now;
  s.last_query_key = key;
  ScheduleWake(v);
  std::shared_ptr<PerfService> service = m->service;
  std::weak_ptr<PerfModel> weak = m;
  bool queued = EnqueueWithin(
      *v.live,
      [service, query, range, seq, weak](const base::Context& job_ctx) -> Apply {
        PerfAnswer a{.seq = seq};
        auto [ctx, cancel] = base::WithTimeout(job_ctx, kPerfCallsTimeoutMs);
        a.plugins = service->PluginPerf(ctx, query);
        if (a.plugins) {
          a.background =
              service->BackgroundPerf(ctx, range.since_ms, range.until_ms, kPerfBackgroundLimit);
        }
        cancel();
        return [weak, a = std::move(a)](ViewState& v) mutable {
          if (std::shared_ptr<PerfModel> m = weak.lock()) {
            ++m->answers;
            ApplyPerf(v, *m, std::move(a));
          }
        };
      },
      kPerfJobTimeoutMs);
  if (!queued && s.request_seq == seq) {
    s.loading = false;
    s.loading_since = 0;
  }
}

void SelectAuditPerfWindow(ViewState& v, const std::shared_ptr<PerfModel>& m,
                           const std::string& window) {
  PerfState& s = m->s;
  s.window = window;
  if (PerfWindow(s) == "custom" && s.since_ms == 0 && v.live) {
    int64_t end = FloorToMinute(v.live->Now());
    int64_t start = end - 3'600'000;
    s.custom_from = FormatLocalMinute(start);
    s.custom_until = FormatLocalMinute(end);
    s.since_ms = start;
    s.until_ms = end + kMinuteEndMs;
  }
  s.background_selection.clear();
  LoadAuditPerf(v, m, true);
}

void SelectAuditPerfRuntime(ViewState& v, const std::shared_ptr<PerfModel>& m,
                            const std::string& runtime) {
  m->s.runtime_filter = runtime;
  m->s.focused_series.clear();
  LoadAuditPerf(v, m, true);
}

void ApplyAuditPerfCustomRange(ViewState& v, const std::shared_ptr<PerfModel>& m) {
  PerfState& s = m->s;
  std::optional<int64_t> from = ParseLocalMinute(s.custom_from);
  std::optional<int64_t> until = ParseLocalMinute(s.custom_until);
  if (!from || !until || *from > *until) {
    s.range_error = true;
    return;
  }
  s.range_error = false;
  s.since_ms = *from;
  s.until_ms = *until + kMinuteEndMs;
  s.background_selection.clear();
  LoadAuditPerf(v, m, true);
}

bool AuditPerfShowBusy(const PerfState& s, int64_t now_ms) {
  return s.loading && s.loading_since != 0 && now_ms - s.loading_since >= kBusyMs;
}

void ResetAuditPerf(PerfState& s) {
  s.loaded = false;
  s.data = PerfResult{};
  s.background = BackgroundResult{};
  s.background_loaded = false;
  s.background_selection.clear();
}

int64_t PerfNextDeadline(const PerfState& s, int64_t now_ms) {
  int64_t due = 0;
  auto consider = [&](int64_t at) {
    if (at > now_ms && (due == 0 || at < due)) due = at;
  };
  if (s.loading && s.loading_since != 0) consider(s.loading_since + kBusyMs);
  if (s.failed && !s.loading) consider(s.retry_at);
  return due;
}

}  // namespace zuvi::desktopui::audit
