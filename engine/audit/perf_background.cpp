// Background sessions: the accounting of one session and the tracker's live session.
#include "engine/audit/perf_background.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/audit/perf_units.h"

namespace zuvi::engine::audittrail {
namespace {

constexpr int64_t kMarkerSpacingNs = 3600LL * 1000 * kNsPerMs;

std::vector<AuditBackgroundPerfProcess> ProcessList(
    const std::map<std::string, BackgroundProcessStats, std::less<>>& stats) {
  std::vector<AuditBackgroundPerfProcess> out;
  for (const auto& [id, s] : stats) {  // the map orders IDs by bytes
    AuditBackgroundPerfProcess p;
    p.id = s.id;
    p.name = s.name;
    p.runtime = "core";
    p.sample_count = s.count;
    p.activations = s.activations;
    p.peak_cpu_percent = Round2(s.cpu_peak);
    p.avg_cpu_percent = s.cpu_count > 0 ? Round2(s.cpu_sum / static_cast<double>(s.cpu_count)) : 0;
    p.memory_supported = s.mem_count > 0;
    p.avg_memory_bytes = s.mem_count > 0 ? s.mem_sum / static_cast<uint64_t>(s.mem_count) : 0;
    p.peak_memory_bytes = s.mem_peak;
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace

PerfStamp WallStamp(int64_t ms) {
  PerfStamp s;
  s.wall_ms = ms;
  s.mono_ns = ms * kNsPerMs;
  return s;
}

void BackgroundSession::Record(bool demand, std::string_view pid_id, std::string_view name,
                               const PerfPoint& p) {
  if (!p.running || (!p.cpu_valid && !p.memory_supported)) return;
  auto& table = demand ? on_demand : processes;
  auto it = table.find(pid_id);
  if (it == table.end()) {
    it = table.emplace(std::string(pid_id), BackgroundProcessStats{}).first;
    it->second.id = std::string(pid_id);
    it->second.name = std::string(name);
  }
  BackgroundProcessStats& s = it->second;
  ++s.count;
  if (demand && (s.activations == 0 || p.pid != s.last_pid)) {
    ++s.activations;  // the first point of a process always counts as a start
    s.last_pid = p.pid;
  }
  if (p.cpu_valid) {
    ++s.cpu_count;
    s.cpu_sum += p.cpu_percent;
    s.cpu_peak = std::max(s.cpu_peak, p.cpu_percent);
  }
  if (p.memory_supported) {
    ++s.mem_count;
    s.mem_sum += p.memory_bytes;
    s.mem_peak = std::max(s.mem_peak, p.memory_bytes);
  }
}

bool BackgroundSession::AddPass(bool cpu_valid, double cpu_total, bool mem_any, bool mem_complete,
                                uint64_t mem_total) {
  if (!cpu_valid && !mem_any) return false;
  ++sample_count;
  if (cpu_valid) {
    ++cpu_count;
    cpu_sum += cpu_total;
    cpu_peak = std::max(cpu_peak, cpu_total);
  }
  if (mem_any && mem_complete) {
    ++mem_count;
    mem_sum += mem_total;
    mem_peak = std::max(mem_peak, mem_total);
  }
  return true;
}

std::optional<AuditBackgroundPerfWindow> BackgroundSession::Snapshot(std::string_view status,
                                                                     int64_t reference_ms,
                                                                     bool boot,
                                                                     const PerfStamp& end,
                                                                     const PerfStamp& ref) const {
  if (sample_count == 0) return std::nullopt;
  AuditBackgroundPerfWindow w;
  w.status = std::string(status);
  w.started_at_ms = ProjectPerfMillis(reference_ms, boot, ref, started_at);
  w.ended_at_ms = std::max(w.started_at_ms, ProjectPerfMillis(reference_ms, boot, ref, end));
  w.duration_ms = PerfElapsedNs(boot, end, started_at) / kNsPerMs;
  w.sample_count = sample_count;
  w.total_peak_cpu_percent = Round2(cpu_peak);
  w.total_avg_cpu_percent = cpu_count > 0 ? Round2(cpu_sum / static_cast<double>(cpu_count)) : 0;
  w.total_peak_memory_bytes = mem_peak;
  w.total_avg_memory_bytes = mem_count > 0 ? mem_sum / static_cast<uint64_t>(mem_count) : 0;
  w.memory_supported = mem_count > 0;
  w.processes = ProcessList(processes);
  w.on_demand = ProcessList(on_demand);
  return w;
}

// The tracker's live session. Every function below runs under the tracker's mu_.

bool PluginPerfTracker::SessionMayTakeLocked(uint64_t seq) const {
  return active_bg_ && pending_gui_pid_ == 0 && !hosts_.contains("system.gui") &&
         seq > active_bg_->started_at.seq;
}

void PluginPerfTracker::BeginBackgroundLocked(const PerfStamp& t) {
  auto s = std::make_unique<BackgroundSession>();
  s->id = run_id_ + "-" + std::to_string(t.seq);
  s->generation = t.generation;
  s->started_at = t;
  active_bg_ = std::move(s);
}

void PluginPerfTracker::RecordBackgroundSampleLocked(const PerfStamp& t) {
  if (!SessionMayTakeLocked(t.seq)) return;
  BackgroundSession& s = *active_bg_;
  bool cpu_valid = false, mem_any = false, mem_complete = true;
  double cpu_total = 0;
  uint64_t mem_total = 0;
  for (std::string_view id : kBackgroundResident) {
    auto it = records_.find(id);
    if (it == records_.end() || it->second->points.empty()) continue;
    const PerfPoint& p = it->second->points.back();
    if (p.stamp.seq != t.seq || !p.running) continue;
    s.Record(false, it->second->id, it->second->id.substr(7), p);
    if (p.cpu_valid) {
      cpu_valid = true;
      cpu_total += p.cpu_percent;
    }
    if (p.memory_supported) {
      mem_any = true;
      mem_total += p.memory_bytes;
    } else {
      mem_complete = false;
    }
  }
  if (!s.AddPass(cpu_valid, cpu_total, mem_any, mem_complete, mem_total)) return;
  if (s.sample_count == 1 || PerfElapsedNs(use_boot_, t, s.last_marker) >= kMarkerSpacingNs) {
    s.last_marker = t;
    audit::PerfSession row;
    row.Generation = s.generation;
    row.SessionID = s.id;
    row.RunID = run_id_;
    row.Status = "active";
    row.StartedAtMs = s.started_at.wall_ms;
    row.StartedElapsedNs = s.started_at.boot_elapsed_ns;
    row.RecordedAtMs = t.wall_ms;
    pending_sessions_.push_back(std::move(row));
  }
}

void PluginPerfTracker::RecordBackgroundOnDemandLocked(const std::string& id, const PerfPoint& p) {
  if (!SessionMayTakeLocked(p.stamp.seq) || !records_.contains(id)) return;
  active_bg_->Record(true, id, id.substr(7), p);
}

void PluginPerfTracker::FinishBackgroundLocked(std::string_view status, const PerfStamp& end) {
  std::unique_ptr<BackgroundSession> s = std::move(active_bg_);
  if (!s || s->sample_count == 0) return;  // a session without counted passes leaves no trace
  audit::PerfSession row;
  row.Generation = s->generation;
  row.SessionID = s->id;
  row.RunID = run_id_;
  row.Status = std::string(status);
  row.StartedAtMs = s->started_at.wall_ms;
  row.EndedAtMs = std::max(end.wall_ms, row.StartedAtMs);  // the wall clock may have been set back
  row.DurationMs = PerfElapsedNs(use_boot_, end, s->started_at) / kNsPerMs;
  row.StartedElapsedNs = s->started_at.boot_elapsed_ns;
  row.EndedElapsedNs = end.boot_elapsed_ns;
  pending_sessions_.push_back(std::move(row));
  last_bg_ = std::move(s);
  last_bg_end_ = end;
}

std::optional<AuditBackgroundPerfWindow> PluginPerfTracker::BackgroundWindowLocked(
    int64_t reference_ms, const PerfStamp& now) const {
  if (active_bg_ && pending_gui_pid_ == 0 && !hosts_.contains("system.gui")) {
    if (auto w = active_bg_->Snapshot("active", reference_ms, use_boot_, now, now)) return w;
  }
  if (last_bg_) return last_bg_->Snapshot("completed", reference_ms, use_boot_, last_bg_end_, now);
  return std::nullopt;
}

std::optional<AuditBackgroundPerfWindow> PluginPerfTracker::BackgroundWindow(
    int64_t reference_ms) const {
  std::lock_guard lock(mu_);
  const PerfStamp now = FreshStampLocked();
  return BackgroundWindowLocked(reference_ms != 0 ? reference_ms : now.wall_ms, now);
}

}  // namespace zuvi::engine::audittrail
