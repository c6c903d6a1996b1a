#include "engine/audit/plugin_perf.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/audit/perf_background.h"
#include "engine/audit/perf_units.h"

namespace zuvi::engine::audittrail {
namespace {

constexpr int64_t kStaleMs = 2000;

bool IsHost(std::string_view id) { return id.starts_with("system.") && id != kEngineHostID; }

template <typename T>
void PushCapped(std::vector<T>& v, T item) {
  if (v.size() >= kPerfSeriesCap) v.erase(v.begin());
  v.push_back(std::move(item));
}

}  // namespace

std::string HostRoleID(std::string_view role) {
  const size_t b = role.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  role = role.substr(b, role.find_last_not_of(" \t\r\n") - b + 1);
  if (role == "cue") return "system.cue";
  if (role == "gui") return "system.gui";
  if (role == "tray" || role == "helper") return "system.helper";
  if (role == "stack") return "system.stack";
  if (role == "vazez" || role == "service") return std::string(kEngineHostID);
  if (role == "quick-panel" || role == "quick_panel") return "system.quick_panel";
  return {};
}

double Round2(double v) {
  if (!std::isfinite(v) || v < 0) return 0;
  return std::round(v * 100) / 100;  // std::round takes halves away from zero
}

int64_t PerfElapsedNs(bool boot, const PerfStamp& later, const PerfStamp& earlier) {
  const int64_t d =
      boot ? later.boot_elapsed_ns - earlier.boot_elapsed_ns : later.mono_ns - earlier.mono_ns;
  return std::max<int64_t>(0, d);
}

int64_t ProjectPerfMillis(int64_t ref_ms, bool boot, const PerfStamp& ref,
                          const PerfStamp& earlier) {
  return ref_ms - PerfElapsedNs(boot, ref, earlier) / kNsPerMs;
}

PluginPerfTracker::PluginPerfTracker(base::Clock& clock, PerfSources sources)
    : clock_(clock), src_(std::move(sources)), life_(std::make_shared<Life>()) {
  life_->self = this;
}

PluginPerfTracker::~PluginPerfTracker() { Stop(); }

void PluginPerfTracker::AttachStore(audit::Recorder* store) {
  std::lock_guard lock(mu_);
  store_ = store;
}

void PluginPerfTracker::Start(std::string_view run_id, uint64_t audit_generation) {
  {
    std::lock_guard lock(mu_);
    if (started_) return;
    started_ = true;
    run_id_ = std::string(run_id);
    run_start_mono_ = clock_.MonotonicNanos();
    run_started_ = true;
    audit_gen_ = static_cast<int64_t>(audit_generation);
  }
  SamplePass(true);
  Arm();
}

void PluginPerfTracker::Arm() {
  std::lock_guard lock(mu_);
  if (stopped_) return;
  // The callback reaches the tracker only while it lives: Stop clears life_->self under its lock,
  // which also waits for a pass the timer is running.
  timer_ = clock_.AfterFunc(kPerfIntervalMs, [life = life_] {
    std::lock_guard held(life->mu);
    if (life->self == nullptr) return;
    life->self->SamplePass(true);
    life->self->Arm();
  });
}

void PluginPerfTracker::Stop() {
  std::shared_ptr<base::Timer> timer;
  {
    std::lock_guard lock(mu_);
    if (!started_ || stopped_) return;
    stopped_ = true;
    timer = std::move(timer_);
  }
  if (timer) timer->Stop();
  {
    std::lock_guard held(life_->mu);  // waits for a periodic pass in progress
    life_->self = nullptr;
  }
  std::lock_guard pass(pass_mu_);  // and for any other pass
  {
    std::lock_guard lock(mu_);
    const PerfStamp stamp = AppendStampLocked("stop");
    for (auto& [id, r] : records_) {
      if (r->points.empty() || !r->points.back().running) continue;
      PerfPoint p;
      p.stamp = stamp;
      PushCapped(r->points, std::move(p));
    }
    if (active_bg_) FinishBackgroundLocked("interrupted", FreshStampLocked());
  }
  Flush();
}

PluginPerfTracker::Exec* PluginPerfTracker::ExecCounter(std::string_view id) {
  if (id.empty()) return nullptr;
  std::lock_guard lock(exec_mu_);
  if (auto it = execs_.find(id); it != execs_.end()) return it->second.get();
  auto [it, inserted] = execs_.try_emplace(std::string(id), nullptr);
  if (inserted) it->second = std::make_unique<Exec>();
  return it->second.get();
}

void PluginPerfTracker::RecordExec(std::string_view plugin_id, int64_t ns) {
  Exec* e = ExecCounter(plugin_id);
  if (!e) return;
  e->calls.fetch_add(1, std::memory_order_relaxed);
  if (ns > 0) e->exec_ns.fetch_add(ns, std::memory_order_relaxed);
}

uint64_t PluginPerfTracker::Calls(std::string_view plugin_id) const {
  std::lock_guard lock(exec_mu_);
  auto it = execs_.find(plugin_id);
  return it == execs_.end() ? 0 : it->second->calls.load(std::memory_order_relaxed);
}

std::vector<PerfDesc> PluginPerfTracker::Descs() {
  std::vector<PerfPlugin> plugins;
  if (src_.plugins) plugins = src_.plugins();  // may take engine locks: before mu_
  std::map<std::string, int, std::less<>> hosts;
  {
    std::lock_guard lock(mu_);
    hosts = hosts_;
  }
  std::vector<PerfDesc> out;
  const int own = src_.own_pid ? src_.own_pid() : 0;
  if (own > 0) out.push_back({std::string(kEngineHostID), "core", own, true});
  for (const auto& [id, pid] : hosts) {
    if (pid > 0) out.push_back({id, "core", pid, true});
  }
  for (const PerfPlugin& p : plugins) {
    if (p.pid >= 0) {
      out.push_back({p.id, "proc", p.pid, p.pid > 0});
    } else {
      out.push_back({p.id, p.lua ? "lua" : "builtin", 0, true});
    }
  }
  std::sort(out.begin(), out.end(),
            [](const PerfDesc& a, const PerfDesc& b) { return a.id < b.id; });
  return out;
}

PerfStamp PluginPerfTracker::FreshStampLocked() const {
  PerfStamp s;
  s.wall_ms = clock_.Now();
  s.mono_ns = clock_.MonotonicNanos();
  s.boot_elapsed_ns = src_.boot_elapsed ? src_.boot_elapsed() : 0;
  // The boot clock is trusted only while it keeps counting forward.
  if (s.boot_elapsed_ns <= 0 || (last_boot_ > 0 && s.boot_elapsed_ns < last_boot_)) {
    use_boot_ = false;
  }
  last_boot_ = s.boot_elapsed_ns;
  return s;
}

void PluginPerfTracker::UpdateAnchorsLocked(const PerfStamp& s) {
  auto widen = [](int64_t v, int64_t& lo, int64_t& hi, bool& set) {
    if (!set) {
      lo = hi = v;
      set = true;
      return;
    }
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  };
  widen(s.wall_ms - s.go_elapsed_ns / kNsPerMs, go_wall_min_, go_wall_max_, go_wall_set_);
  if (s.boot_elapsed_ns > 0) {
    widen(s.wall_ms - s.boot_elapsed_ns / kNsPerMs, boot_wall_min_, boot_wall_max_, boot_wall_set_);
  }
}

PerfStamp PluginPerfTracker::AppendStampLocked(std::string_view kind) {
  const uint64_t seq = ++next_seq_;
  PerfStamp s = FreshStampLocked();
  if (!run_started_) {
    run_start_mono_ = s.mono_ns;
    run_started_ = true;
  }
  s.seq = seq;
  s.go_elapsed_ns = std::max<int64_t>(0, s.mono_ns - run_start_mono_);
  s.generation = audit_gen_;
  s.kind = std::string(kind);
  UpdateAnchorsLocked(s);
  if (active_bg_ && pending_gui_pid_ == 0 && !hosts_.contains("system.gui") &&
      active_bg_->started_at.seq < s.seq) {
    s.gui_absent = true;
    s.background_session_id = active_bg_->id;
  }
  PushCapped(stamps_, s);
  return s;
}

void PluginPerfTracker::RecordSampleLocked(const PerfDesc& d, const procmetrics::Snapshot* reading,
                                           const PerfStamp& stamp) {
  auto& slot = records_[d.id];
  if (!slot) {
    slot = std::make_unique<Record>();
  } else if (slot->runtime != d.runtime || (OSMeasured(d.runtime) && slot->pid != d.pid)) {
    slot->sampler.Reset();
  }
  Record& r = *slot;
  r.id = d.id;
  r.runtime = d.runtime;
  r.pid = d.pid;
  PerfPoint p;
  p.stamp = stamp;
  p.pid = d.pid;
  p.running = d.running;
  {
    std::lock_guard lock(exec_mu_);
    if (auto it = execs_.find(d.id); it != execs_.end()) {
      p.calls = it->second->calls.load(std::memory_order_relaxed);
    }
  }
  procmetrics::Snapshot snap;
  if (OSMeasured(d.runtime)) {
    if (!reading) {
      r.sampler.Reset();
      PushCapped(r.points, std::move(p));
      return;
    }
    snap = *reading;
    if (snap.monotonic_nanos == 0) snap.monotonic_nanos = stamp.mono_ns;
    if (snap.cpu_status != procmetrics::kOK && snap.memory_status != procmetrics::kOK) {
      p.running = false;
      if (snap.cpu_status == procmetrics::kError && snap.memory_status == procmetrics::kError &&
          IsHost(d.id)) {
        StopHostLocked(d.id, d.pid);
        return;
      }
    }
  } else {
    snap.monotonic_nanos = stamp.mono_ns;
    std::lock_guard lock(exec_mu_);
    auto it = execs_.find(d.id);
    const int64_t ns = it == execs_.end() ? 0 : it->second->exec_ns.load();
    snap.cpu_time = static_cast<double>(ns) / 1e9;
    snap.cpu_status = procmetrics::kOK;
    snap.memory_status = procmetrics::kUnsupported;
  }
  const procmetrics::Delta delta = r.sampler.SampleSnapshot(kPerfIntervalMs * kNsPerMs, snap);
  double cpu = 0;
  if (delta.CPUPercent(cpu)) {
    p.cpu_percent = Round2(cpu);
    p.cpu_valid = true;
  }
  if (OSMeasured(d.runtime) && delta.memory_status == procmetrics::kOK) {
    p.memory_supported = true;
    p.memory_bytes = delta.memory_footprint_bytes;
  }
  if (d.id == "system.cue" || d.id == "system.stack") RecordBackgroundOnDemandLocked(d.id, p);
  PushCapped(r.points, std::move(p));
}

void PluginPerfTracker::StopHostLocked(const std::string& host, int pid) {
  auto it = hosts_.find(host);
  if (it == hosts_.end() || it->second != pid) return;
  hosts_.erase(it);
  auto rec = records_.find(host);
  if (rec == records_.end()) return;
  PerfPoint p;
  p.stamp = AppendStampLocked("stop");
  PushCapped(rec->second->points, std::move(p));
  rec->second->pid = 0;
  rec->second->sampler.Reset();
  if (host == "system.gui") pending_gui_pid_ = pid;
}

void PluginPerfTracker::SamplePass(bool tick) {
  std::lock_guard pass(pass_mu_);
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
  }
  const std::vector<PerfDesc> descs = Descs();
  int pending_gui = 0;
  {
    std::lock_guard lock(mu_);
    pending_gui = pending_gui_pid_;
  }
  std::map<std::string, procmetrics::Snapshot> readings;
  for (const PerfDesc& d : descs) {
    if (OSMeasured(d.runtime) && d.pid > 0 && src_.probe) readings[d.id] = src_.probe(d.pid);
  }
  std::optional<procmetrics::Snapshot> pending_reading;
  if (pending_gui > 0 && src_.probe) pending_reading = src_.probe(pending_gui);
  {
    std::lock_guard lock(mu_);
    last_sample_mono_ = clock_.MonotonicNanos();
    const PerfStamp stamp = AppendStampLocked(tick ? "tick" : "boundary");
    for (const PerfDesc& d : descs) {
      if (IsHost(d.id)) {
        auto h = hosts_.find(d.id);
        if (h == hosts_.end() || h->second != d.pid) continue;
      }
      auto it = readings.find(d.id);
      RecordSampleLocked(d, it == readings.end() ? nullptr : &it->second, stamp);
    }
    if (pending_gui_pid_ > 0) {
      // The GUI's exit is confirmed once its process can no longer be read at all; one that
      // lingers after unregistering delays the session until it is really gone.
      const procmetrics::Snapshot* judged = nullptr;
      if (pending_gui_pid_ == pending_gui && pending_reading) {
        judged = &*pending_reading;
      } else if (auto g = readings.find("system.gui"); g != readings.end()) {
        judged = &g->second;
      }
      if (judged && judged->cpu_status == procmetrics::kError &&
          judged->memory_status == procmetrics::kError) {
        pending_gui_pid_ = 0;
        BeginBackgroundLocked(AppendStampLocked("boundary"));
      }
    }
    if (tick) RecordBackgroundSampleLocked(stamp);
  }
  Flush();
}

void PluginPerfTracker::SampleIfStale() {
  {
    std::lock_guard lock(mu_);
    if (last_sample_mono_ && clock_.MonotonicNanos() - *last_sample_mono_ < kStaleMs * kNsPerMs) {
      return;
    }
  }
  SamplePass(false);
}

bool PluginPerfTracker::RegisterHostProcess(std::string_view role, int pid) {
  const std::string host = HostRoleID(role);
  if (host.empty() || host == kEngineHostID) return false;
  if (pid < 1) return UnregisterHostProcess(role, 0);
  {
    std::lock_guard lock(mu_);
    if (auto it = hosts_.find(host); it != hosts_.end()) {
      if (it->second == pid) return true;
      StopHostLocked(host, it->second);
    }
    if (host == "system.gui") {
      // A main window is open again: the background stretch ends here.
      if (active_bg_) FinishBackgroundLocked("completed", FreshStampLocked());
      pending_gui_pid_ = 0;
    }
    hosts_[host] = pid;
  }
  const procmetrics::Snapshot snap = src_.probe ? src_.probe(pid) : procmetrics::Snapshot{};
  if (snap.cpu_status == procmetrics::kError && snap.memory_status == procmetrics::kError) {
    return true;  // the next pass finds the process gone
  }
  {
    std::lock_guard lock(mu_);
    auto it = hosts_.find(host);
    if (it == hosts_.end() || it->second != pid) return true;
    const PerfStamp stamp = AppendStampLocked("start");
    RecordSampleLocked({host, "core", pid, true}, &snap, stamp);
  }
  Flush();
  return true;
}

bool PluginPerfTracker::UnregisterHostProcess(std::string_view role, int expected_pid) {
  const std::string host = HostRoleID(role);
  if (host.empty() || host == kEngineHostID || expected_pid < 0) return false;
  int pid = 0;
  {
    std::lock_guard lock(mu_);
    auto it = hosts_.find(host);
    if (it == hosts_.end() || (expected_pid > 0 && it->second != expected_pid)) return true;
    pid = it->second;
  }
  const procmetrics::Snapshot snap = src_.probe ? src_.probe(pid) : procmetrics::Snapshot{};
  {
    std::lock_guard lock(mu_);
    auto it = hosts_.find(host);
    if (it != hosts_.end() && it->second == pid) {
      const PerfStamp stamp = AppendStampLocked("boundary");
      RecordSampleLocked({host, "core", pid, true}, &snap, stamp);
      StopHostLocked(host, pid);
    }
  }
  Flush();
  return true;
}

std::vector<audit::PerfSample> PluginPerfTracker::PendingLocked() {
  std::vector<audit::PerfSample> out;
  for (const PerfStamp& t : stamps_) {
    if (t.seq <= last_stored_seq_) continue;
    audit::PerfSample s;
    s.Generation = t.generation;
    s.RunID = run_id_;
    s.Seq = t.seq;
    s.AtMs = t.wall_ms;
    s.ElapsedNs = use_boot_ && t.boot_elapsed_ns > 0 ? t.boot_elapsed_ns : 0;
    s.GoElapsedNs = t.go_elapsed_ns;
    s.Kind = t.kind;
    s.GUIAbsent = t.gui_absent;
    s.BackgroundSessionID = t.background_session_id;
    for (const auto& [id, r] : records_) {
      // The latest point at or before the stamp.
      const PerfPoint* q = nullptr;
      for (auto it = r->points.rbegin(); it != r->points.rend(); ++it) {
        if (it->stamp.seq <= t.seq) {
          q = &*it;
          break;
        }
      }
      if (!q) continue;
      const bool sampled = q->stamp.seq == t.seq;
      if (!q->running && !sampled) continue;
      audit::PerfEntry e;
      e.ID = r->id;
      e.Runtime = r->runtime;
      e.PID = q->pid;
      e.Running = q->running;
      e.Sampled = sampled;
      e.CPUValid = q->cpu_valid;
      e.CPUPercent = q->cpu_percent;
      e.MemorySupported = q->memory_supported;
      e.MemoryBytes = q->memory_bytes;
      if (q->memory_supported) e.MemoryBasis = "private_working_set";
      e.Calls = q->calls;
      s.Entries.push_back(std::move(e));
    }
    last_stored_seq_ = t.seq;
    out.push_back(std::move(s));
  }
  return out;
}

void PluginPerfTracker::Flush() {
  std::lock_guard persist(persist_mu_);
  std::vector<audit::PerfSample> rows;
  std::vector<audit::PerfSession> sessions;
  audit::Recorder* store = nullptr;
  {
    std::lock_guard lock(mu_);
    rows = PendingLocked();
    sessions = std::move(pending_sessions_);
    pending_sessions_.clear();
    store = store_;
  }
  // Without a store the rows are dropped, so nothing grows.
  if (!store) return;
  for (audit::PerfSample& s : rows) (void)store->RecordPerfSample(std::move(s));
  for (audit::PerfSession& s : sessions) (void)store->RecordPerfSession(std::move(s));
}

void PluginPerfTracker::ResetAfterAuditClear(uint64_t generation) {
  std::lock_guard persist(persist_mu_);
  std::lock_guard lock(mu_);
  const bool had_session = active_bg_ != nullptr;
  audit_gen_ = static_cast<int64_t>(generation);
  stamps_.clear();
  last_stored_seq_ = next_seq_;
  pending_sessions_.clear();
  active_bg_.reset();
  last_bg_.reset();
  last_bg_end_ = {};
  last_sample_mono_.reset();
  for (auto& [id, r] : records_) {
    r->points.clear();
    r->sampler.Reset();
  }
  // A session that was running goes on in the new generation, under a new ID.
  if (had_session) BeginBackgroundLocked(AppendStampLocked("boundary"));
}

audit::Recorder* PluginPerfTracker::Store() const {
  std::lock_guard lock(mu_);
  return store_;
}

bool PluginPerfTracker::Stopped() const {
  std::lock_guard lock(mu_);
  return stopped_;
}

uint64_t PluginPerfTracker::CallsOf(std::string_view id) const { return Calls(id); }

std::vector<PerfStamp> PluginPerfTracker::Timestamps() const {
  std::lock_guard lock(mu_);
  return stamps_;
}

std::vector<PerfPoint> PluginPerfTracker::Points(std::string_view id) const {
  std::lock_guard lock(mu_);
  auto it = records_.find(id);
  return it == records_.end() ? std::vector<PerfPoint>() : it->second->points;
}

namespace {

class SharedTracker final : public PerformanceTracker {
 public:
  explicit SharedTracker(std::shared_ptr<PluginPerfTracker> t) : t_(std::move(t)) {}
  void Start(std::string_view run_id, uint64_t audit_generation) override {
    t_->Start(run_id, audit_generation);
  }
  void Stop() override { t_->Stop(); }
  void ResetAfterAuditClear(uint64_t generation) override { t_->ResetAfterAuditClear(generation); }

 private:
  std::shared_ptr<PluginPerfTracker> t_;
};

}  // namespace

std::unique_ptr<PerformanceTracker> SharedPerformanceTracker(
    std::shared_ptr<PluginPerfTracker> tracker) {
  return std::make_unique<SharedTracker>(std::move(tracker));
}

}  // namespace zuvi::engine::audittrail
