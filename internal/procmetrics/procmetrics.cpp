#include "internal/procmetrics/procmetrics.h"

#include "platform/proc_stat.h"

namespace zuvi::procmetrics {

namespace {

constexpr int64_t kNanos = 1'000'000'000;

Snapshot FailedTemplate() {
  Snapshot s;
  s.monotonic_nanos = platform::MonotonicNanos();
  s.boot_elapsed_nanos = platform::BootElapsedNanos();
  s.cpu_status = kError;
  s.memory_status = kError;
  s.wakeups_status = kUnsupported;
  s.context_switches_status = kError;
  return s;
}

Snapshot Read(int pid, bool own, bool private_only) {
  Snapshot s;
  s.monotonic_nanos = platform::MonotonicNanos();
  s.boot_elapsed_nanos = platform::BootElapsedNanos();
  s.wakeups_status = kUnsupported;
  if (own) s.heap_bytes = platform::OwnHeapBytes();
  platform::ProcessCounters c = platform::ReadProcessCounters(own ? 0 : pid);
  s.cpu_status = c.cpu_ok ? kOK : kError;
  if (c.cpu_ok) s.cpu_time = c.cpu_seconds;
  s.memory_status = kError;
  if (private_only) {
    if (c.private_ok) {  // a figure of 0 is valid for the private working set
      s.memory_footprint_bytes = c.private_bytes;
      s.memory_status = kOK;
    }
  } else if (c.private_ok && c.private_bytes > 0) {
    s.memory_footprint_bytes = c.private_bytes;
    s.memory_status = kOK;
  } else if (c.resident_ok && c.resident_bytes > 0) {
    s.memory_footprint_bytes = c.resident_bytes;
    s.memory_status = kOK;
  }
  s.context_switches_status = c.switches_ok ? kOK : kError;
  if (c.switches_ok) s.context_switches = c.context_switches;
  return s;
}

// The CPU rule, shared by the counters: both readings "ok" give a difference (a counter that went
// backwards is "error"); otherwise the failing reading's status is carried.
template <typename T>
void Diff(const ProbeStatus& cur_status, T cur, const ProbeStatus& prev_status, T prev,
          ProbeStatus& out_status, T& out) {
  if (cur_status == kOK && prev_status == kOK) {
    if (cur < prev) {
      out_status = kError;
    } else {
      out = cur - prev;
      out_status = kOK;
    }
  } else if (cur_status == kOK) {
    out_status = prev_status;
  } else {
    out_status = cur_status;
  }
}

}  // namespace

bool Delta::CPUUtilization(double& out) const {
  out = 0;
  if (!has_window || sleep_jumped || cpu_status != kOK || !(window_seconds > 0.05)) return false;
  out = cpu_seconds / window_seconds;
  return true;
}

bool Delta::CPUPercent(double& out) const {
  if (!CPUUtilization(out)) return false;
  out *= 100;
  return true;
}

Snapshot ReadPIDSnapshot(int pid) {
  if (pid <= 0) {
    Snapshot s;
    s.monotonic_nanos = platform::MonotonicNanos();
    s.cpu_status = kError;
    s.memory_status = kError;
    return s;
  }
  Snapshot s = Read(pid, false, false);
  if (s.cpu_status != kOK && s.memory_status != kOK) return FailedTemplate();
  return s;
}

Snapshot ReadPIDPerformanceSnapshot(int pid) {
  if (pid <= 0) return ReadPIDSnapshot(pid);
  Snapshot s = Read(pid, false, true);
  if (s.cpu_status != kOK && s.memory_status != kOK) return FailedTemplate();
  return s;
}

int64_t BootElapsed() { return platform::BootElapsedNanos(); }
uint64_t HeapBytes() { return platform::OwnHeapBytes(); }

Sampler::Sampler() : probe_([] { return Read(0, true, false); }) {}
Sampler::Sampler(std::function<Snapshot()> probe) : probe_(std::move(probe)) {}

void Sampler::Reset() {
  std::lock_guard<std::mutex> lock(mu_);
  has_prev_ = false;
  prev_ = Snapshot();
}

void Sampler::Prime() {
  Snapshot s = probe_();
  std::lock_guard<std::mutex> lock(mu_);
  prev_ = std::move(s);
  has_prev_ = true;
}

Delta Sampler::Sample(int64_t expected_nanos) { return SampleSnapshot(expected_nanos, probe_()); }

Delta Sampler::SampleSnapshot(int64_t expected_nanos, const Snapshot& cur) {
  std::lock_guard<std::mutex> lock(mu_);
  Delta d;
  d.end_at_nanos = cur.monotonic_nanos;
  d.memory_footprint_bytes = cur.memory_footprint_bytes;
  d.memory_status = cur.memory_status;
  d.heap_bytes = cur.heap_bytes;
  d.cpu_status = cur.cpu_status;
  d.wakeups_status = cur.wakeups_status;
  d.context_switches_status = cur.context_switches_status;
  if (!has_prev_) {
    prev_ = cur;
    has_prev_ = true;
    return d;
  }
  const Snapshot& prev = prev_;
  d.has_window = true;
  d.start_at_nanos = prev.monotonic_nanos;
  int64_t mono = cur.monotonic_nanos - prev.monotonic_nanos;
  if (mono > 0) {
    d.window_seconds = static_cast<double>(mono) / kNanos;
  } else {
    d.sleep_jumped = true;
  }
  if (cur.boot_elapsed_nanos > 0 && prev.boot_elapsed_nanos > 0) {
    int64_t boot = cur.boot_elapsed_nanos - prev.boot_elapsed_nanos;
    if (boot < 0 || boot - mono > 10 * kNanos ||
        (expected_nanos > 0 && boot > 3 * expected_nanos)) {
      d.sleep_jumped = true;
    }
  } else if (expected_nanos > 0 && mono > 3 * expected_nanos) {
    d.sleep_jumped = true;
  }
  Diff(cur.cpu_status, cur.cpu_time, prev.cpu_status, prev.cpu_time, d.cpu_status, d.cpu_seconds);
  Diff(cur.wakeups_status, cur.wakeups, prev.wakeups_status, prev.wakeups, d.wakeups_status,
       d.wakeups);
  Diff(cur.context_switches_status, cur.context_switches, prev.context_switches_status,
       prev.context_switches, d.context_switches_status, d.context_switches);
  prev_ = cur;
  return d;
}

}  // namespace zuvi::procmetrics
