// The plugin performance report: which plugins and processes used how much CPU and memory over a
// time window, per sampled ID and in total, as chart series and as current, average and peak
// figures with shares. With an audit store it is built from the persisted history (so earlier runs
// count too, perf_history_build.h); without one from the tracker's in-memory series.
//
//   AuditPluginPerfQuery q{.window = "24h", .runtime = "all"};
//   ZUVI_ASSIGN_OR_RETURN(AuditPluginPerfResult r, GetAuditPluginPerf(ctx, tracker, q));
//
// Thread safety: GetAuditPluginPerf may be called from any thread; it takes the tracker's locks
// briefly and waits for the audit store's writer (giving up with ctx).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "engine/audit/perf_background.h"
#include "engine/audit/plugin_perf.h"
#include "internal/audit/records.h"

namespace zuvi::engine::audittrail {

struct AuditPluginPerfQuery {
  std::string window;    // "15m", "1h", "24h", "7d", "30d", "90d"; anything else reads as "1h"
  std::string runtime;   // "core", "proc", "lua", "builtin"; anything else reads as "all"
  int64_t since_ms = 0;  // both 0: the window ending now
  int64_t until_ms = 0;
};

struct AuditPluginPerfSeries {
  std::string id;
  std::string name;
  std::string runtime;
  int64_t pid = 0;
  bool running = false;
  double current_cpu_percent = 0;
  double avg_cpu_percent = 0;
  double peak_cpu_percent = 0;
  int64_t cpu_share_percent = 0;
  bool memory_supported = false;
  uint64_t current_memory_bytes = 0;
  uint64_t avg_memory_bytes = 0;
  uint64_t peak_memory_bytes = 0;
  int64_t memory_share_percent = 0;
  uint64_t calls = 0;
  std::vector<double> cpu_series;
  std::vector<uint64_t> memory_series;
};

struct AuditPluginPerfResult {
  std::string window;
  int64_t sample_interval_ms = kPerfIntervalMs;
  int64_t chart_resolution_ms = 0;
  int64_t generated_ms = 0;
  std::vector<int64_t> timestamps_ms;
  std::vector<bool> chart_gaps;
  std::vector<bool> memory_chart_gaps;
  double total_cpu_percent = 0;
  double peak_cpu_percent = 0;
  uint64_t total_memory_bytes = 0;
  uint64_t peak_memory_bytes = 0;
  std::vector<double> total_cpu_series;
  std::vector<uint64_t> total_memory_series;
  std::vector<AuditPluginPerfSeries> plugins;
  std::optional<AuditBackgroundPerfWindow> background_window;
  std::optional<audit::Availability> availability;
};

// The window's name and length in milliseconds.
std::pair<std::string, int64_t> NormalizePerfWindow(std::string_view name);
std::string NormalizePerfRuntime(std::string_view runtime);
// The integer percentage part / whole, halves away from zero.
int64_t SharePercent(double part, double whole);

// The report for q. Errors (engine errors): invalid_argument "invalid performance time range";
// unavailable "persistent performance history is disabled" for an explicit range without an
// audit store; closed once the tracker is stopped; the context's end; the persisted build's.
base::Result<AuditPluginPerfResult> GetAuditPluginPerf(const base::Context& ctx,
                                                       PluginPerfTracker& tracker,
                                                       const AuditPluginPerfQuery& q);

// Totals, peaks, shares and order of a filled result; cpu and mem are the total series.
void FinalizePerfTotals(AuditPluginPerfResult& r, std::vector<double> cpu,
                        std::vector<uint64_t> mem);

}  // namespace zuvi::engine::audittrail

namespace zuvi::base::json {
template <>
struct Fields<zuvi::engine::audittrail::AuditPluginPerfSeries> {
  using T = zuvi::engine::audittrail::AuditPluginPerfSeries;
  static constexpr auto kList =
      FieldList{Field("id", &T::id),
                Field("name", &T::name),
                Field("runtime", &T::runtime),
                Field("pid", &T::pid, kOmitEmpty),
                Field("running", &T::running),
                Field("current_cpu_percent", &T::current_cpu_percent),
                Field("avg_cpu_percent", &T::avg_cpu_percent),
                Field("peak_cpu_percent", &T::peak_cpu_percent),
                Field("cpu_share_percent", &T::cpu_share_percent),
                Field("memory_supported", &T::memory_supported),
                Field("current_memory_bytes", &T::current_memory_bytes, kOmitEmpty),
                Field("avg_memory_bytes", &T::avg_memory_bytes, kOmitEmpty),
                Field("peak_memory_bytes", &T::peak_memory_bytes, kOmitEmpty),
                Field("memory_share_percent", &T::memory_share_percent, kOmitEmpty),
                Field("calls", &T::calls),
                Field("cpu_series", &T::cpu_series),
                Field("memory_series", &T::memory_series, kOmitEmpty)};
};
template <>
struct Fields<zuvi::engine::audittrail::AuditPluginPerfResult> {
  using T = zuvi::engine::audittrail::AuditPluginPerfResult;
  static constexpr auto kList =
      FieldList{Field("window", &T::window),
                Field("sample_interval_ms", &T::sample_interval_ms),
                Field("chart_resolution_ms", &T::chart_resolution_ms, kOmitEmpty),
                Field("generated_ms", &T::generated_ms),
                Field("timestamps_ms", &T::timestamps_ms),
                Field("chart_gaps", &T::chart_gaps, kOmitEmpty),
                Field("memory_chart_gaps", &T::memory_chart_gaps, kOmitEmpty),
                Field("total_cpu_percent", &T::total_cpu_percent),
                Field("peak_cpu_percent", &T::peak_cpu_percent),
                Field("total_memory_bytes", &T::total_memory_bytes),
                Field("peak_memory_bytes", &T::peak_memory_bytes),
                Field("total_cpu_series", &T::total_cpu_series),
                Field("total_memory_series", &T::total_memory_series),
                Field("plugins", &T::plugins),
                Field("background_window", &T::background_window, kOmitEmpty),
                Field("availability", &T::availability, kOmitEmpty)};
};
}  // namespace zuvi::base::json
