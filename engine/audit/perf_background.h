// Background performance sessions: the stretches during which no main window is open. A session
// sums, at every periodic pass, the CPU and memory of the always-running processes (the service,
// the helper and the quick panel) and counts the processes that start on demand (the action cue
// and the floating stack) with how often each was started. The tracker runs one live session at a
// time (plugin_perf.h); the persisted history replays stored samples through the same accounting
// (perf_history.h). Both report sessions as AuditBackgroundPerfWindow.
//
// Thread safety: BackgroundSession is a plain value; the tracker guards its sessions with its
// state lock, a history replay owns its own.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "engine/audit/plugin_perf.h"

namespace zuvi::engine::audittrail {

// The always-running processes a background session sums, in the order they are summed.
inline constexpr std::string_view kBackgroundResident[] = {"system.vazez", "system.helper",
                                                           "system.quick_panel"};
// The processes that start only on demand.
inline constexpr std::string_view kBackgroundOnDemand[] = {"system.cue", "system.stack"};

struct AuditBackgroundPerfProcess {
  std::string id;
  std::string name;
  std::string runtime;
  int64_t sample_count = 0;
  int64_t activations = 0;
  double avg_cpu_percent = 0;
  double peak_cpu_percent = 0;
  bool memory_supported = false;
  uint64_t avg_memory_bytes = 0;
  uint64_t peak_memory_bytes = 0;
};

struct AuditBackgroundPerfWindow {
  std::string status;  // "active", "completed", "interrupted" (or "summary" for a history total)
  int64_t started_at_ms = 0;
  int64_t ended_at_ms = 0;
  int64_t duration_ms = 0;
  int64_t sample_count = 0;
  double total_avg_cpu_percent = 0;
  double total_peak_cpu_percent = 0;
  uint64_t total_avg_memory_bytes = 0;
  uint64_t total_peak_memory_bytes = 0;
  bool memory_supported = false;
  std::vector<AuditBackgroundPerfProcess> processes;
  std::vector<AuditBackgroundPerfProcess> on_demand;
};

// One process's figures within a session.
struct BackgroundProcessStats {
  std::string id;
  std::string name;
  int last_pid = 0;  // on demand only
  int64_t count = 0;
  int64_t activations = 0;  // distinct process starts seen; on demand only
  int64_t cpu_count = 0;
  double cpu_sum = 0;
  double cpu_peak = 0;
  int64_t mem_count = 0;
  uint64_t mem_sum = 0;
  uint64_t mem_peak = 0;
};

class BackgroundSession {
 public:
  std::string id;  // "<run ID>-<sequence of the stamp it began at>"
  int64_t generation = 0;
  PerfStamp started_at;
  PerfStamp last_marker;
  int64_t sample_count = 0;  // passes that contributed a CPU or memory value
  int64_t cpu_count = 0;
  double cpu_sum = 0;
  double cpu_peak = 0;
  int64_t mem_count = 0;
  uint64_t mem_sum = 0;
  uint64_t mem_peak = 0;
  std::map<std::string, BackgroundProcessStats, std::less<>> processes;
  std::map<std::string, BackgroundProcessStats, std::less<>> on_demand;

  // Adds one point of a process; ignored unless it is running with a CPU or memory value.
  void Record(bool on_demand, std::string_view id, std::string_view name, const PerfPoint& p);
  // One pass's totals over the counted resident points. cpu_valid: some point had a CPU value;
  // mem_any: some had memory; mem_complete: every counted point had it.
  // Returns whether the pass counted (and is the session's first counted one when sample_count
  // then reads 1).
  bool AddPass(bool cpu_valid, double cpu_total, bool mem_any, bool mem_complete,
               uint64_t mem_total);
  // The session as a window; none without a counted pass. end and ref are stamps on the same
  // clocks as started_at; reference_ms places ref on the wall clock.
  std::optional<AuditBackgroundPerfWindow> Snapshot(std::string_view status, int64_t reference_ms,
                                                    bool boot, const PerfStamp& end,
                                                    const PerfStamp& ref) const;
};

// A stamp for wall milliseconds ms on a clock that is the wall clock itself (history replays).
PerfStamp WallStamp(int64_t ms);

}  // namespace zuvi::engine::audittrail

namespace zuvi::base::json {
template <>
struct Fields<zuvi::engine::audittrail::AuditBackgroundPerfProcess> {
  using T = zuvi::engine::audittrail::AuditBackgroundPerfProcess;
  static constexpr auto kList =
      FieldList{Field("id", &T::id),
                Field("name", &T::name),
                Field("runtime", &T::runtime),
                Field("sample_count", &T::sample_count),
                Field("activations", &T::activations, kOmitEmpty),
                Field("avg_cpu_percent", &T::avg_cpu_percent),
                Field("peak_cpu_percent", &T::peak_cpu_percent),
                Field("memory_supported", &T::memory_supported),
                Field("avg_memory_bytes", &T::avg_memory_bytes, kOmitEmpty),
                Field("peak_memory_bytes", &T::peak_memory_bytes, kOmitEmpty)};
};
template <>
struct Fields<zuvi::engine::audittrail::AuditBackgroundPerfWindow> {
  using T = zuvi::engine::audittrail::AuditBackgroundPerfWindow;
  static constexpr auto kList =
      FieldList{Field("status", &T::status),
                Field("started_at_ms", &T::started_at_ms),
                Field("ended_at_ms", &T::ended_at_ms),
                Field("duration_ms", &T::duration_ms),
                Field("sample_count", &T::sample_count),
                Field("total_avg_cpu_percent", &T::total_avg_cpu_percent),
                Field("total_peak_cpu_percent", &T::total_peak_cpu_percent),
                Field("total_avg_memory_bytes", &T::total_avg_memory_bytes),
                Field("total_peak_memory_bytes", &T::total_peak_memory_bytes),
                Field("memory_supported", &T::memory_supported),
                Field("processes", &T::processes),
                Field("on_demand", &T::on_demand, kOmitEmpty)};
};
}  // namespace zuvi::base::json
