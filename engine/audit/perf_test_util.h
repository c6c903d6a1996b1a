// A performance tracker over a real audit store in a temporary directory, with a manual clock and
// fake processes whose CPU time and memory a test sets.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/audit/plugin_perf.h"
#include "engine/audit/trail_test_util.h"

namespace zuvi::engine::audittrail::testing {

// Processes whose CPU time and memory a test sets.
struct FakeProcs {
  std::mutex mu;
  std::map<int, procmetrics::Snapshot> procs;
  std::map<int, double> rates;  // CPU seconds per second on top of the set CPU time
  base::ManualClock* clock = nullptr;

  void Set(int pid, double cpu_s, uint64_t mem) {
    std::lock_guard lock(mu);
    procmetrics::Snapshot& s = procs[pid];
    s.cpu_time = cpu_s;
    s.cpu_status = procmetrics::kOK;
    s.memory_footprint_bytes = mem;
    s.memory_status = procmetrics::kOK;
  }
  // A process busy rate cores all the time, with mem bytes (0: memory cannot be read).
  void SetBusy(int pid, double rate, uint64_t mem) {
    Set(pid, 0, mem);
    std::lock_guard lock(mu);
    rates[pid] = rate;
    if (mem == 0) procs[pid].memory_status = procmetrics::kUnsupported;
  }
  void Kill(int pid) {
    std::lock_guard lock(mu);
    procs.erase(pid);
  }
  procmetrics::Snapshot Read(int pid) {
    std::lock_guard lock(mu);
    auto it = procs.find(pid);
    procmetrics::Snapshot s;
    if (it == procs.end()) {
      s.cpu_status = procmetrics::kError;
      s.memory_status = procmetrics::kError;
    } else {
      s = it->second;
      if (auto r = rates.find(pid); r != rates.end()) {
        s.cpu_time += r->second * static_cast<double>(clock->MonotonicNanos()) / 1e9;
      }
    }
    s.monotonic_nanos = clock->MonotonicNanos();
    return s;
  }
};

class PerfTest : public TrailTest {
 protected:
  void SetUp() override {
    TrailTest::SetUp();
    procs_.clock = &clock_;
    procs_.Set(100, 1.0, 4096);
    PerfSources s;
    s.own_pid = [] { return 100; };
    s.plugins = [this] {
      std::lock_guard lock(plugins_mu_);
      return plugins_;
    };
    s.probe = [this](int pid) { return procs_.Read(pid); };
    s.boot_elapsed = [this] { return boot_ok_ ? clock_.MonotonicNanos() + 1 : 0; };
    tracker_ = std::make_unique<PluginPerfTracker>(clock_, std::move(s));
    tracker_->AttachStore(&T().store());
  }
  void TearDown() override {
    tracker_.reset();
    TrailTest::TearDown();
  }
  std::vector<audit::PerfSample> Stored() {
    EXPECT_TRUE(T().Flush(ctx_));
    auto got = T().store().QueryPerfSamples(ctx_, 0, clock_.Now() + 1, "", 2048);
    EXPECT_TRUE(got);
    return got ? got->first : std::vector<audit::PerfSample>();
  }
  static const audit::PerfEntry* Entry(const audit::PerfSample& s, std::string_view id) {
    for (const auto& e : s.Entries) {
      if (e.ID == id) return &e;
    }
    return nullptr;
  }

  // The stored background session markers of the current generation.
  std::vector<audit::PerfSession> Sessions() {
    EXPECT_TRUE(T().Flush(ctx_));
    auto got = T().store().QueryPerfSessions(ctx_, 0, int64_t{1} << 60, 0);
    EXPECT_TRUE(got);
    return got ? *got : std::vector<audit::PerfSession>();
  }

  // Stored rows as earlier runs left them.
  static audit::PerfEntry Reading(std::string id, std::string runtime, double cpu, uint64_t mem,
                                  uint64_t calls = 0, bool sampled = true) {
    audit::PerfEntry e;
    e.ID = std::move(id);
    e.Runtime = std::move(runtime);
    e.PID = 1;
    e.Running = true;
    e.Sampled = sampled;
    e.CPUValid = true;
    e.CPUPercent = cpu;
    e.MemorySupported = mem > 0;
    e.MemoryBytes = mem;
    if (mem > 0) e.MemoryBasis = "private_working_set";
    e.Calls = calls;
    return e;
  }
  static audit::PerfSample Sample(std::string run, uint64_t seq, int64_t at_ms,
                                  std::vector<audit::PerfEntry> entries, std::string kind = "tick",
                                  std::string session = "") {
    audit::PerfSample s;
    s.RunID = std::move(run);
    s.Seq = seq;
    s.AtMs = at_ms;
    s.Kind = std::move(kind);
    s.GUIAbsent = !session.empty();
    s.BackgroundSessionID = std::move(session);
    s.Entries = std::move(entries);
    return s;
  }
  // Stores the rows, in steps the store's queue takes.
  void Put(std::vector<audit::PerfSample> samples) {
    for (size_t i = 0; i < samples.size(); ++i) {
      ASSERT_TRUE(T().store().RecordPerfSample(std::move(samples[i])));
      if (i % 500 == 499) {
        ASSERT_TRUE(T().Flush(ctx_));
      }
    }
    ASSERT_TRUE(T().Flush(ctx_));
  }

  FakeProcs procs_;
  bool boot_ok_ = true;  // set before the tracker first reads the boot clock
  std::mutex plugins_mu_;
  std::vector<PerfPlugin> plugins_{{"p.lua", -1, true}, {"p.proc", 0, false}};
  std::unique_ptr<PluginPerfTracker> tracker_;
};

}  // namespace zuvi::engine::audittrail::testing
