#include "internal/observability/resource_metrics.h"

#include <string>
#include <vector>

namespace zuvi::observability {
namespace {

constexpr double kMiB = 1048576;

std::vector<double> MiB(std::initializer_list<double> sizes) {
  std::vector<double> out;
  for (double s : sizes) out.push_back(s * kMiB);
  return out;
}

bool ProbeFailed(const std::string& status) { return status == "unsupported" || status == "error"; }

void RecordProbeStatus(Meter& m, const ResourceInstruments& inst, const std::string& role,
                       const char* probe, const std::string& status) {
  m.Count(inst.probe_status, {{"process_role", role}, {"probe", probe}, {"status", status}}, 1);
}

}  // namespace

ResourceInstruments RegisterResourceMetrics(Meter& m) {
  using K = Meter::Kind;
  ResourceInstruments i{};
  i.cpu_time = m.Add("zuvi.resource.cpu.time", "s", K::kFloatCounter);
  i.window_time = m.Add("zuvi.resource.window.time", "s", K::kFloatCounter);
  i.cpu_utilization = m.Add("zuvi.resource.cpu.utilization", "1", K::kHistogram,
                            {0.001, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2, 4});
  i.memory_footprint = m.Add("zuvi.resource.memory.footprint", "By", K::kHistogram,
                             MiB({4, 8, 16, 24, 32, 48, 64, 96, 128, 192, 256, 384, 512, 1024}));
  i.heap = m.Add("zuvi.resource.memory.go_heap", "By", K::kHistogram,
                 MiB({1, 2, 4, 8, 16, 32, 64, 128, 256, 512}));
  i.probe_status = m.Add("zuvi.resource.probe_status", "{sample}", K::kIntCounter);
  i.wakeups = m.Add("zuvi.power.wakeups", "{wakeup}", K::kIntCounter);
  i.context_switches = m.Add("zuvi.power.context_switches", "{switch}", K::kIntCounter);
  return i;
}

void RecordResource(Meter& m, const ResourceInstruments& inst, const ResourceSample& s) {
  const Attributes a2 = {{"process_role", s.process_role}, {"app_state", s.app_state}};
  Attributes a3 = a2;
  a3.emplace_back("power_source", s.power_source);

  if (ProbeFailed(s.cpu_probe_status)) {
    RecordProbeStatus(m, inst, s.process_role, "cpu", s.cpu_probe_status);
  } else if (!s.sleep_jumped && s.window_seconds > 0) {
    m.CountFloat(inst.window_time, a3, s.window_seconds);
    m.CountFloat(inst.cpu_time, a3, s.cpu_seconds);
    const double min_window = s.process_role == "ios_keyboard" ? 5 : 10;
    if (s.window_seconds >= min_window) {
      m.Record(inst.cpu_utilization, a3, s.cpu_seconds / s.window_seconds);
    }
  }
  if (ProbeFailed(s.memory_probe_status)) {
    RecordProbeStatus(m, inst, s.process_role, "memory", s.memory_probe_status);
  } else if (s.memory_footprint_bytes > 0) {
    m.Record(inst.memory_footprint, a2, static_cast<double>(s.memory_footprint_bytes));
  }
  if (s.heap_bytes > 0) m.Record(inst.heap, a2, static_cast<double>(s.heap_bytes));
  if (ProbeFailed(s.wakeups_probe_status)) {
    RecordProbeStatus(m, inst, s.process_role, "wakeups", s.wakeups_probe_status);
  } else if (s.wakeups_probe_status == "ok" && !s.sleep_jumped) {
    m.Count(inst.wakeups, a2, static_cast<int64_t>(s.wakeups));
  }
  if (ProbeFailed(s.context_switches_status)) {
    RecordProbeStatus(m, inst, s.process_role, "context_switches", s.context_switches_status);
  } else if (s.context_switches_status == "ok" && !s.sleep_jumped) {
    m.Count(inst.context_switches, a2, static_cast<int64_t>(s.context_switches));
  }
}

}  // namespace zuvi::observability
