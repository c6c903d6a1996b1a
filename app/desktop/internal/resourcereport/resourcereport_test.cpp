// The resource reporter on a manual clock against a scripted service: which windows are sent, with
// which state, and what happens around switches, a slow service and Close.
#include "app/desktop/internal/resourcereport/resourcereport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>

#include "base/json.h"
#include "base/sync.h"
#include "internal/localapi/test_server.h"

namespace zuvi::resourcereport {
namespace {

constexpr int64_t kMin = 60'000;
constexpr const char* kSample = "/v1/diagnostics/resource-sample";
constexpr const char* kPerf = "/v1/audit/perf/process";

// The sampling task runs in lock step with the test: after each of its steps it parks until the
// test lets it take the next one, so whatever the test does in between is seen in one step.
struct Fixture {
  base::ManualClock clock;
  base::ManualClock ctx_clock;  // never advanced: request limits never run out in these tests
  std::mutex mu;
  std::condition_variable cv;
  int go = 0;             // steps the task may take
  bool free_run = false;  // no more lock step (closing)
  bool slow = false;      // the service holds sample requests
  double next_cpu = 1.0;  // CPU seconds added by the next reading
  double cpu = 0;
  int64_t lag_ms = 0;  // how far behind the clock a reading is taken
  base::Chan<int> parked{256};
  api::testing::ScriptedServer server{[this](const api::testing::RecordedRequest& r) {
    if (r.target == kSample) {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return !slow; });
    }
    return api::testing::JsonReply(204, "");
  }};
  std::unique_ptr<Reporter> r;

  ~Fixture() {
    Close();
    Set(slow, false);
  }

  void Start(bool enabled, std::string initial = "background") {
    Options o;
    o.role = "tray";
    o.socket = server.socket_path();
    o.initial_state = std::move(initial);
    o.clock = &clock;
    o.pid = 4242;
    o.probe = [this] {
      std::lock_guard lock(mu);
      cpu += next_cpu;
      procmetrics::Snapshot s;
      s.monotonic_nanos = clock.MonotonicNanos() + lag_ms * 1'000'000;
      s.cpu_time = cpu;
      s.cpu_status = procmetrics::kOK;
      s.memory_footprint_bytes = 1000;
      s.memory_status = procmetrics::kOK;
      s.wakeups_status = procmetrics::kUnsupported;
      return s;
    };
    o.after_step = [this] {
      int one = 1;
      (void)parked.TrySend(one);
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return free_run || go > 0; });
      if (go > 0) --go;
    };
    r = Reporter::New(base::Context::Background(ctx_clock), o);
    WaitParked();
    if (enabled) {
      r->SetEnabled(true);
      Step();
    }
  }
  void WaitParked() {
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 10'000);
    ASSERT_TRUE(parked.Receive(ctx)) << "the sampling task did not step";
  }
  // Lets the task take one step and waits until it has.
  void Step() {
    {
      std::lock_guard lock(mu);
      ++go;
      cv.notify_all();
    }
    WaitParked();
  }
  void Close() {
    Set(free_run, true);
    if (r) r->Close();
  }
  void Set(bool& flag, bool v) {
    std::lock_guard lock(mu);
    flag = v;
    cv.notify_all();
  }
  void Cpu(double next) {
    std::lock_guard lock(mu);
    next_cpu = next;
  }
  // The bodies of the sample requests so far.
  std::vector<base::json::Value> Samples() {
    std::vector<base::json::Value> out;
    for (const auto& req : server.requests()) {
      if (req.target == kSample) out.push_back(*base::json::Parse(req.body));
    }
    return out;
  }
  std::vector<std::string> Perf() {
    std::vector<std::string> out;
    for (const auto& req : server.requests()) {
      if (req.target == kPerf) out.push_back(req.body);
    }
    return out;
  }
  // Waits until n sample requests arrived.
  std::vector<base::json::Value> WaitSamples(size_t n) {
    for (size_t total = server.requests().size();; ++total) {
      if (Samples().size() >= n) return Samples();
      server.WaitForRequests(total + 1);
    }
  }
};

std::string Str(const base::json::Value& v, std::string_view key) {
  const base::json::Value* f = v.Find(key);
  return f != nullptr ? f->string_value() : "";
}
double Num(const base::json::Value& v, std::string_view key) {
  const base::json::Value* f = v.Find(key);
  return f != nullptr ? *f->ToDouble() : -1;
}

TEST(ResourceReportTest, APlainWindowIsSentWithItsMeasurements) {
  Fixture f;
  f.Start(true);
  f.clock.Advance(kMin);  // the 30 s registration refresh and the window's end
  f.Step();
  auto s = f.WaitSamples(1);
  EXPECT_EQ(Str(s[0], "process_role"), "tray");
  EXPECT_EQ(Str(s[0], "app_state"), "background");
  EXPECT_DOUBLE_EQ(Num(s[0], "window_seconds"), 60);
  EXPECT_DOUBLE_EQ(Num(s[0], "cpu_seconds"), 1);
  EXPECT_EQ(Str(s[0], "cpu_probe_status"), "ok");
  EXPECT_DOUBLE_EQ(Num(s[0], "memory_footprint_bytes"), 1000);
  EXPECT_EQ(Str(s[0], "wakeups_probe_status"), "unsupported");
  EXPECT_EQ(s[0].Find("wakeups"), nullptr);       // 0 is left out
  EXPECT_EQ(s[0].Find("sleep_jumped"), nullptr);  // false is left out
  EXPECT_EQ(s[0].Find("power_source"), nullptr);
  f.Close();
  auto perf = f.Perf();
  ASSERT_EQ(perf.size(), 3u);  // at start, the refresh, the withdrawal
  EXPECT_EQ(perf.front(), R"({"role":"tray","pid":4242})");
  EXPECT_EQ(perf[1], R"({"role":"tray","pid":4242})");
  EXPECT_EQ(perf.back(), R"({"role":"tray","pid":0,"expected_pid":4242})");
}

TEST(ResourceReportTest, AChangeJustBeforeTheEndBelongsToTheStateBeforeIt) {
  struct Case {
    int64_t lag_ms;  // from the change to the reading
    bool sent;
  };
  for (Case c : {Case{100, true}, Case{250, true}, Case{5'000, false}}) {
    Fixture f;
    f.Start(true);
    f.clock.Advance(50'000);  // the registration refresh at 30 s
    f.Step();
    {
      std::lock_guard lock(f.mu);
      f.lag_ms = c.lag_ms;
      f.next_cpu = 2;
    }
    f.r->SetAppState("foreground");
    f.Step();
    // The next window, in the new state, shows that the earlier one was settled.
    f.Cpu(3);
    f.clock.Advance(kMin);
    f.Step();
    auto s = f.WaitSamples(c.sent ? 2 : 1);
    ASSERT_EQ(s.size(), c.sent ? 2u : 1u) << c.lag_ms;
    if (c.sent) {
      EXPECT_EQ(Str(s[0], "app_state"), "background");
      EXPECT_DOUBLE_EQ(Num(s[0], "cpu_seconds"), 2);
      EXPECT_NEAR(Num(s[0], "window_seconds"), 50 + c.lag_ms / 1000.0, 1e-9);
    }
    EXPECT_EQ(Str(s.back(), "app_state"), "foreground");
    EXPECT_DOUBLE_EQ(Num(s.back(), "cpu_seconds"), 3);
    EXPECT_DOUBLE_EQ(Num(s.back(), "window_seconds"), 60);
  }
}

TEST(ResourceReportTest, TwoChangesOrAnOverflowLoseTheWindow) {
  for (int changes : {2, 3, 17}) {
    Fixture f;
    f.Start(true);
    f.clock.Advance(20'000);
    std::string state = "background";
    for (int i = 0; i < changes; ++i) {
      state = state == "background" ? "foreground" : "background";
      f.r->SetAppState(state);
    }
    f.Cpu(2);  // the lost window's reading
    f.Step();
    f.Cpu(5);
    f.clock.Advance(kMin);
    f.Step();
    auto s = f.WaitSamples(1);
    ASSERT_EQ(s.size(), 1u) << changes;
    EXPECT_DOUBLE_EQ(Num(s[0], "cpu_seconds"), 5) << changes;
    EXPECT_EQ(Str(s[0], "app_state"), state) << changes;
  }
}

TEST(ResourceReportTest, OnlyARealChangeOfStateCounts) {
  Fixture f;
  f.Start(true);
  // None of these wakes the task: a wake-up would restart the window timer.
  for (const char* s : {"background", "Foreground", "", "visible"}) f.r->SetAppState(s);
  f.clock.Advance(kMin);
  f.Step();
  auto s = f.WaitSamples(1);
  EXPECT_EQ(Str(s[0], "app_state"), "background");
  EXPECT_DOUBLE_EQ(Num(s[0], "window_seconds"), 60);
}

TEST(ResourceReportTest, AfterASwitchOldSamplesAreNeverSentAndTheWindowRestarts) {
  Fixture f;
  f.Start(true);
  f.Set(f.slow, true);
  f.clock.Advance(kMin);  // window 1: sent, held by the service
  f.Step();
  f.WaitSamples(1);
  f.Cpu(2);
  f.clock.Advance(kMin);  // window 2: queued behind it
  f.Step();
  f.r->SetEnabled(false);
  f.Step();
  f.clock.Advance(10'000);
  f.r->SetEnabled(true);
  f.Step();
  f.Cpu(3);
  f.Set(f.slow, false);
  f.clock.Advance(kMin);  // window 3 starts at the switch
  f.Step();
  f.WaitSamples(2);
  f.Close();
  auto s = f.Samples();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_DOUBLE_EQ(Num(s[0], "cpu_seconds"), 1);
  EXPECT_DOUBLE_EQ(Num(s[1], "cpu_seconds"), 3);
  EXPECT_DOUBLE_EQ(Num(s[1], "window_seconds"), 60);
}

TEST(ResourceReportTest, AFullQueueDropsTheOldestSample) {
  Fixture f;
  f.Start(true);
  f.Set(f.slow, true);
  for (int i = 1; i <= 18; ++i) {
    f.Cpu(i);
    f.clock.Advance(kMin);
    f.Step();
    if (i == 1) f.WaitSamples(1);  // the first is with the service before the rest queue up
  }
  f.Set(f.slow, false);
  auto s = f.WaitSamples(17);
  ASSERT_EQ(s.size(), 17u);
  EXPECT_DOUBLE_EQ(Num(s[0], "cpu_seconds"), 1);
  EXPECT_DOUBLE_EQ(Num(s[1], "cpu_seconds"), 3);  // 2 was dropped for 18
  EXPECT_DOUBLE_EQ(Num(s[16], "cpu_seconds"), 18);
}

TEST(ResourceReportTest, CloseSendsTheLastWindowOnlyWhenItLastedTenSeconds) {
  struct Case {
    int64_t after_ms;
    bool sent;
  };
  for (Case c : {Case{9'000, false}, Case{10'000, true}}) {
    Fixture f;
    f.Start(true, "foreground");
    f.clock.Advance(c.after_ms);
    f.Close();
    f.r->Close();
    auto s = f.Samples();
    ASSERT_EQ(s.size(), c.sent ? 1u : 0u) << c.after_ms;
    if (c.sent) {
      EXPECT_EQ(Str(s[0], "app_state"), "foreground");
      EXPECT_DOUBLE_EQ(Num(s[0], "window_seconds"), c.after_ms / 1000.0);
    }
    auto perf = f.Perf();
    ASSERT_EQ(perf.size(), 2u);
    EXPECT_EQ(perf.back(), R"({"role":"tray","pid":0,"expected_pid":4242})");
    // Closed: nothing more is accepted.
    f.r->SetAppState("background");
    f.r->SetEnabled(false);
  }
}

TEST(ResourceReportTest, DisabledReportsNothingButKeepsTheRegistration) {
  Fixture f;
  f.Start(false);
  f.clock.Advance(2 * kMin);
  f.Step();
  f.Close();
  EXPECT_TRUE(f.Samples().empty());
  auto perf = f.Perf();
  ASSERT_EQ(perf.size(), 3u);  // at start, the refresh, and the withdrawal
  EXPECT_EQ(perf.back(), R"({"role":"tray","pid":0,"expected_pid":4242})");
  // An absent reporter is accepted.
  SetEnabled(nullptr, true);
  SetAppState(nullptr, "foreground");
  Close(nullptr);
}

TEST(ResourceReportTest, ReportingNeedsTelemetryAndMetrics) {
  config::Config cfg;
  cfg.telemetry.enabled = true;
  cfg.telemetry.metrics.enabled = true;
  EXPECT_TRUE(ReportingAllowed(cfg));
  cfg.telemetry.metrics.enabled = false;
  EXPECT_FALSE(ReportingAllowed(cfg));
  cfg.telemetry.metrics.enabled = true;
  cfg.telemetry.enabled = false;
  EXPECT_FALSE(ReportingAllowed(cfg));
}

}  // namespace
}  // namespace zuvi::resourcereport
