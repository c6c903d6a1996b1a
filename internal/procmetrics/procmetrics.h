// Process resource sampling: one reading of a process's CPU time, memory and context switches, and
// the delta between two successive readings with a verdict on whether the interval can be trusted
// (the machine may have slept or the clock jumped in between).
//
// On Linux: CPU time is user plus system time, the memory figure the private resident bytes
// (private working set), context switches voluntary plus involuntary; wake-ups cannot be measured
// and are always "unsupported".
//
// Thread safety: Sampler methods may be called from any thread (mu_ serialises baseline changes;
// probes run outside it). The reading functions keep no state.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace zuvi::procmetrics {

// "ok", "error", "unsupported", or empty when not probed.
using ProbeStatus = std::string;
inline constexpr const char* kOK = "ok";
inline constexpr const char* kError = "error";
inline constexpr const char* kUnsupported = "unsupported";

struct Snapshot {
  int64_t monotonic_nanos = 0;     // Monotonic
  int64_t boot_elapsed_nanos = 0;  // BootElapsed; 0 when the system cannot tell
  double cpu_time = 0;             // seconds
  ProbeStatus cpu_status;
  uint64_t memory_footprint_bytes = 0;
  ProbeStatus memory_status;
  uint64_t heap_bytes = 0;  // the own allocator's heap; only when the process reads itself
  uint64_t wakeups = 0;
  ProbeStatus wakeups_status;
  uint64_t context_switches = 0;
  ProbeStatus context_switches_status;
};

struct Delta {
  bool has_window = false;
  int64_t start_at_nanos = 0;
  int64_t end_at_nanos = 0;
  double window_seconds = 0;
  bool sleep_jumped = false;
  double cpu_seconds = 0;
  ProbeStatus cpu_status;
  uint64_t memory_footprint_bytes = 0;
  ProbeStatus memory_status;
  uint64_t heap_bytes = 0;
  uint64_t wakeups = 0;
  ProbeStatus wakeups_status;
  uint64_t context_switches = 0;
  ProbeStatus context_switches_status;

  // CPU load as a fraction of one core; valid only with a trusted window of more than 0.05 s and
  // CPU status "ok".
  bool CPUUtilization(double& out) const;
  // The same times 100; per core and never clamped (a busy multi-threaded process reads above 100).
  bool CPUPercent(double& out) const;
};

// A reading of another process; its memory figure is the private resident bytes, else the
// resident set. A pid of 0 or less gives CPU and memory "error" without reading anything.
Snapshot ReadPIDSnapshot(int pid);
// The same, used by the performance tracker: the memory figure is the private resident bytes only.
Snapshot ReadPIDPerformanceSnapshot(int pid);
int64_t BootElapsed();
uint64_t HeapBytes();

class Sampler {
 public:
  // Probes the calling process itself, heap figure included.
  Sampler();
  // Probes with the given function (tests, or readings of other processes).
  explicit Sampler(std::function<Snapshot()> probe);

  void Reset();
  void Prime();
  // expected_nanos <= 0: no interval is expected.
  Delta Sample(int64_t expected_nanos);
  Delta SampleSnapshot(int64_t expected_nanos, const Snapshot& current);

 private:
  std::function<Snapshot()> probe_;
  std::mutex mu_;
  bool has_prev_ = false;  // guarded by mu_
  Snapshot prev_;          // guarded by mu_
};

}  // namespace zuvi::procmetrics
