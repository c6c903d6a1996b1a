// The plugin performance report: the query rules, the in-memory build over the tracker's series
// and the totals every build shares.
#include "engine/audit/perf_report.h"

#include <algorithm>
#include <cmath>

#include "engine/audit/perf_history_build.h"
#include "engine/audit/perf_units.h"
#include "engine/core/error.h"

namespace zuvi::engine::audittrail {
namespace {

constexpr int64_t kMinuteMs = 60'000;

std::string_view Trim(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// The latest point of pts (in sequence order) whose sequence is not above seq, or null.
const PerfPoint* PointAt(const std::vector<const PerfPoint*>& pts, uint64_t seq) {
  const PerfPoint* out = nullptr;
  for (const PerfPoint* p : pts) {
    if (p->stamp.seq > seq) break;
    out = p;
  }
  return out;
}

}  // namespace

std::pair<std::string, int64_t> NormalizePerfWindow(std::string_view name) {
  static constexpr std::pair<std::string_view, int64_t> kWindows[] = {
      {"15m", 15 * kMinuteMs},           {"1h", 60 * kMinuteMs},
      {"24h", 24 * 60 * kMinuteMs},      {"7d", 7 * 24 * 60 * kMinuteMs},
      {"30d", 30 * 24 * 60 * kMinuteMs}, {"90d", 90 * 24 * 60 * kMinuteMs},
  };
  name = Trim(name);
  for (const auto& [n, ms] : kWindows) {
    if (n == name) return {std::string(n), ms};
  }
  return {"1h", 60 * kMinuteMs};
}

std::string NormalizePerfRuntime(std::string_view runtime) {
  runtime = Trim(runtime);
  if (runtime == "core" || runtime == "proc" || runtime == "lua" || runtime == "builtin") {
    return std::string(runtime);
  }
  return "all";
}

int64_t SharePercent(double part, double whole) {
  if (whole <= 0) return 0;
  return static_cast<int64_t>(std::round(part / whole * 100));
}

void FinalizePerfTotals(AuditPluginPerfResult& r, std::vector<double> cpu,
                        std::vector<uint64_t> mem) {
  r.total_cpu_percent = Round2(r.total_cpu_percent);
  r.peak_cpu_percent = cpu.empty() ? 0 : *std::max_element(cpu.begin(), cpu.end());
  r.peak_memory_bytes = mem.empty() ? 0 : *std::max_element(mem.begin(), mem.end());
  r.total_cpu_series = std::move(cpu);
  r.total_memory_series = std::move(mem);
  for (AuditPluginPerfSeries& s : r.plugins) {
    s.cpu_share_percent = SharePercent(s.current_cpu_percent, r.total_cpu_percent);
    if (s.memory_supported) {
      s.memory_share_percent = SharePercent(static_cast<double>(s.current_memory_bytes),
                                            static_cast<double>(r.total_memory_bytes));
    }
  }
  std::sort(r.plugins.begin(), r.plugins.end(),
            [](const AuditPluginPerfSeries& a, const AuditPluginPerfSeries& b) {
              if (a.current_cpu_percent != b.current_cpu_percent) {
                return a.current_cpu_percent > b.current_cpu_percent;
              }
              if (a.current_memory_bytes != b.current_memory_bytes) {
                return a.current_memory_bytes > b.current_memory_bytes;
              }
              return a.id < b.id;
            });
}

void PluginPerfTracker::BuildReport(int64_t window_ms, std::string_view runtime,
                                    AuditPluginPerfResult& out) const {
  std::lock_guard lock(mu_);
  const PerfStamp now = FreshStampLocked();
  out.generated_ms = now.wall_ms;
  out.background_window = BackgroundWindowLocked(out.generated_ms, now);
  const int64_t window_ns = window_ms * kNsPerMs;
  auto in_window = [&](const PerfStamp& s) {
    return PerfElapsedNs(use_boot_, now, s) <= window_ns;
  };

  std::vector<const PerfStamp*> ts;
  for (const PerfStamp& s : stamps_) {
    if (in_window(s)) ts.push_back(&s);
  }
  for (const PerfStamp* s : ts) {
    out.timestamps_ms.push_back(ProjectPerfMillis(out.generated_ms, use_boot_, now, *s));
  }
  std::vector<double> cpu_total(ts.size(), 0);
  std::vector<uint64_t> mem_total(ts.size(), 0);
  out.memory_chart_gaps.assign(ts.size(), false);

  for (const auto& [id, rec] : records_) {
    if (runtime != "all" && runtime != rec->runtime) continue;
    if (rec->points.empty()) continue;
    // In-window points, and the same preceded by the last older point (carried).
    size_t first = rec->points.size();
    for (size_t i = 0; i < rec->points.size(); ++i) {
      if (in_window(rec->points[i].stamp)) {
        first = i;
        break;
      }
    }
    std::vector<const PerfPoint*> in, carried;
    if (first > 0) carried.push_back(&rec->points[first - 1]);
    for (size_t i = first; i < rec->points.size(); ++i) {
      in.push_back(&rec->points[i]);
      carried.push_back(&rec->points[i]);
    }
    if (in.empty()) {
      // Only a process still running now is shown without a point in the window.
      const PerfPoint& last = rec->points.back();
      auto host = hosts_.find(id);
      const bool live =
          last.running && (id == kEngineHostID || (rec->runtime == "core" && host != hosts_.end() &&
                                                   host->second == rec->pid));
      if (!live) continue;
    }

    AuditPluginPerfSeries s;
    s.id = rec->id;
    s.name = rec->id.starts_with("system.") ? rec->id.substr(7) : rec->id;
    s.runtime = rec->runtime;
    const PerfPoint& l = *carried.back();
    int64_t cpu_n = 0, mem_n = 0;
    double cpu_sum = 0, cpu_max = 0;
    uint64_t mem_sum = 0, mem_max = 0;
    for (const PerfPoint* p : in) {
      if (!p->running) continue;
      if (p->cpu_valid) {
        ++cpu_n;
        cpu_sum += p->cpu_percent;
        cpu_max = std::max(cpu_max, p->cpu_percent);
      }
      if (p->memory_supported) {
        ++mem_n;
        mem_sum += p->memory_bytes;
        mem_max = std::max(mem_max, p->memory_bytes);
      }
    }
    s.memory_supported = mem_n > 0 || std::any_of(carried.begin(), carried.end(),
                                                  [](auto* p) { return p->memory_supported; });
    s.calls = CallsOf(rec->id);
    s.cpu_series.assign(ts.size(), 0);
    if (s.memory_supported) s.memory_series.assign(ts.size(), 0);
    for (size_t k = 0; k < ts.size(); ++k) {
      const PerfPoint* q = PointAt(carried, ts[k]->seq);
      if (!q) continue;  // before the record's first point
      s.cpu_series[k] = q->cpu_percent;
      if (s.memory_supported) s.memory_series[k] = q->memory_bytes;
      if (OSMeasured(rec->runtime) && q->running && !q->memory_supported) {
        out.memory_chart_gaps[k] = true;
      }
    }
    s.running = l.running;
    s.pid = l.running ? l.pid : 0;
    s.current_cpu_percent = l.running ? l.cpu_percent : 0;
    s.peak_cpu_percent = Round2(cpu_max);
    s.avg_cpu_percent = cpu_n > 0 ? Round2(cpu_sum / static_cast<double>(cpu_n)) : 0;
    if (s.memory_supported) {
      if (l.running && l.memory_supported) s.current_memory_bytes = l.memory_bytes;
      s.avg_memory_bytes = mem_n > 0 ? mem_sum / static_cast<uint64_t>(mem_n) : 0;
      s.peak_memory_bytes = mem_max;
    }

    for (size_t k = 0; k < ts.size(); ++k) {
      cpu_total[k] = Round2(cpu_total[k] + s.cpu_series[k]);
      if (s.memory_supported) mem_total[k] += s.memory_series[k];
    }
    out.total_cpu_percent += s.current_cpu_percent;
    if (s.memory_supported) out.total_memory_bytes += s.current_memory_bytes;
    out.plugins.push_back(std::move(s));
  }
  FinalizePerfTotals(out, std::move(cpu_total), std::move(mem_total));
}

base::Result<AuditPluginPerfResult> GetAuditPluginPerf(const base::Context& ctx,
                                                       PluginPerfTracker& tracker,
                                                       const AuditPluginPerfQuery& q) {
  if (q.since_ms < 0 || q.until_ms < 0 || (q.since_ms == 0) != (q.until_ms == 0) ||
      q.until_ms < q.since_ms) {
    return Fail(codes::kInvalidArgument, "invalid performance time range");
  }
  if (base::Status st = ctx.Err(); !st) return base::Err(CtxErr(st.error()));
  if (tracker.Stopped()) return base::Err(ErrClosed());
  const auto [window, window_ms] = NormalizePerfWindow(q.window);
  const std::string runtime = NormalizePerfRuntime(q.runtime);
  tracker.SampleIfStale();

  AuditPluginPerfResult r;
  r.window = window;
  const bool explicit_range = q.since_ms != 0;
  audit::Recorder* store = tracker.Store();
  if (!store) {
    if (explicit_range) {
      return Fail(codes::kUnavailable, "persistent performance history is disabled");
    }
    tracker.BuildReport(window_ms, runtime, r);
    return r;
  }
  r.generated_ms = tracker.clock().Now();
  int64_t since = std::max<int64_t>(0, r.generated_ms - window_ms);
  int64_t until = r.generated_ms;
  if (explicit_range) {
    r.window = "custom";
    since = q.since_ms;
    until = q.until_ms;
  }
  ZUVI_RETURN_IF_ERROR(BuildPersistedPerfResult(ctx, tracker, *store, since, until, runtime, r));
  r.availability = store->Availability(ctx);
  return r;
}

}  // namespace zuvi::engine::audittrail
