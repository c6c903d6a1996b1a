#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "internal/observability/controller.h"
#include "internal/observability/meter.h"
#include "internal/observability/otlp/otlp.pb.h"
#include "internal/observability/pipeline.h"
#include "internal/observability/resource_metrics.h"
#include "internal/observability/test_collector.h"
#include "internal/observability/test_util.h"

namespace zuvi::observability {
namespace {

using testing::Collector;
using testing::TempDir;
using Pair = std::pair<std::string, std::string>;

PipelineRecord Rec(std::string stage, std::string result, std::string code = "",
                   int64_t nanos = 1'000'000) {
  return PipelineRecord{std::move(stage), std::move(result), "p2p", "text", std::move(code), nanos};
}

TEST(PipelineRecordTest, ValidRecord) {
  struct Case {
    PipelineRecord in;
    bool valid;
    std::string code;
  } cases[] = {
      {Rec("receive", "rejected"), true, "internal"},
      {Rec("process", "cancelled", "timeout"), true, "cancelled"},
      {Rec("send", "failed", "no such code"), true, "internal"},
      {Rec("send", "failed", "rate_limited"), true, "rate_limited"},
      {Rec("apply", "deferred", "in_use"), true, "in_use"},
      {Rec("commit", "succeeded", "timeout"), false, ""},
      {Rec("commit", "succeeded"), true, ""},
      {Rec("send_queue", "failed"), false, ""},
      {Rec("observe", "baseline", "", 0), true, ""},
      {Rec("apply", "succeeded", "", -1), false, ""},
      {Rec("merge", "succeeded"), false, ""},
      {PipelineRecord{"send", "succeeded", "", "text", "", 1}, false, ""},
      {PipelineRecord{"send", "succeeded", "relay", "text", "", 1}, false, ""},
      {PipelineRecord{"send", "succeeded", "external", "", "", 1}, false, ""},
  };
  for (Case& k : cases) {
    std::string name = k.in.stage + "/" + k.in.result + "/" + k.in.code;
    EXPECT_EQ(ValidRecord(&k.in), k.valid) << name;
    if (k.valid) {
      EXPECT_EQ(k.in.code, k.code) << name;
    }
  }
}

// The points of one metric of an export request, each as its attributes and value (the sum of
// a counter, the count of a histogram).
struct Point {
  std::vector<Pair> attrs;
  double value;
  std::vector<uint64_t> buckets;
};

std::vector<Point> PointsOf(const std::string& body, const std::string& name,
                            otlp::AggregationTemporality* temporality = nullptr) {
  otlp::ExportMetricsServiceRequest req;
  EXPECT_TRUE(req.ParseFromString(body));
  std::vector<Point> out;
  for (const auto& rm : req.resource_metrics()) {
    for (const auto& sm : rm.scope_metrics()) {
      EXPECT_EQ(sm.scope().name(), "zuvi.observability");
      for (const auto& m : sm.metrics()) {
        if (m.name() != name) continue;
        auto attrs = [](const auto& kvs) {
          std::vector<Pair> a;
          for (const auto& kv : kvs) a.emplace_back(kv.key(), kv.value().string_value());
          return a;
        };
        if (m.has_sum()) {
          if (temporality) *temporality = m.sum().aggregation_temporality();
          for (const auto& dp : m.sum().data_points()) {
            double v = dp.has_as_int() ? static_cast<double>(dp.as_int()) : dp.as_double();
            out.push_back({attrs(dp.attributes()), v, {}});
          }
        } else {
          for (const auto& dp : m.histogram().data_points()) {
            out.push_back({attrs(dp.attributes()), static_cast<double>(dp.count()),
                           {dp.bucket_counts().begin(), dp.bucket_counts().end()}});
          }
        }
      }
    }
  }
  return out;
}

TEST(MeterTest, AttributeSetsBeyondTheLimitShareTheOverflowSet) {
  Meter m(/*delta=*/false, 0);
  size_t counter = m.Add("zuvi.test.count", "{x}", Meter::Kind::kIntCounter);
  const size_t sets = kCardinalityLimit + 76;
  for (size_t i = 0; i < sets; ++i) m.Count(counter, {{"n", std::to_string(i)}}, 1);
  m.Count(counter, {{"n", "0"}}, 1);  // a set kept before the limit still counts as itself
  std::vector<Point> points = PointsOf(m.Collect({}, 1), "zuvi.test.count");
  ASSERT_EQ(points.size(), kCardinalityLimit);
  double total = 0;
  for (const Point& p : points) total += p.value;
  EXPECT_EQ(total, static_cast<double>(sets + 1));
  EXPECT_EQ(m.Value(counter, {{"n", "0"}}), 2);
  EXPECT_EQ(m.Value(counter, {{"otel.metric.overflow", "true"}}), 77);
}

TEST(MeterTest, DeltaReportsOnlyWhatCameSinceTheLastCollection) {
  for (bool delta : {false, true}) {
    Meter m(delta, 0);
    size_t counter = m.Add("zuvi.test.count", "{x}", Meter::Kind::kIntCounter);
    size_t hist = m.Add("zuvi.test.duration", "s", Meter::Kind::kHistogram, {0.1, 1});
    m.Count(counter, {}, 2);
    m.Record(hist, {}, 0.5);
    (void)m.Collect({}, 1);
    m.Count(counter, {}, 3);
    otlp::AggregationTemporality t{};
    std::vector<Point> counts = PointsOf(m.Collect({}, 2), "zuvi.test.count", &t);
    EXPECT_EQ(t, delta ? otlp::AGGREGATION_TEMPORALITY_DELTA
                       : otlp::AGGREGATION_TEMPORALITY_CUMULATIVE);
    ASSERT_EQ(counts.size(), 1u) << delta;
    EXPECT_EQ(counts[0].value, delta ? 3 : 5);
    // Nothing new in the histogram: delta leaves it out, cumulative repeats it.
    EXPECT_EQ(PointsOf(m.Collect({}, 3), "zuvi.test.duration").size(), delta ? 0u : 1u);
  }
}

class MetricsTest : public ::testing::Test {
 protected:
  std::unique_ptr<Controller> Make(std::string path = "", std::string token = "") {
    Options o;
    o.dir = dir_.path();
    o.config = Default();
    o.config.telemetry.endpoint = collector_.Base(path);
    o.clock = &clock_;
    o.token = [token](const base::Context&) -> base::Result<std::string> { return token; };
    auto c = Controller::NewLocal(o);
    Config cfg = o.config;
    cfg.telemetry.logs.enabled = false;
    cfg.telemetry.traces.enabled = false;
    c->Apply(cfg);
    return c;
  }
  // Lets the tick fire once the task has re-armed it, and waits for the export to arrive.
  // Runs the metrics interval and returns the nth export once it has ended (the next tick and
  // the kept connection's idle close are armed).
  std::string Tick(size_t nth) {
    while (clock_.PendingTimers() == 0) std::this_thread::yield();
    clock_.Advance(60'000);
    std::string body = collector_.WaitFor(nth).back().body;
    EXPECT_TRUE(testing::Eventually([&] { return clock_.PendingTimers() >= 2; }));
    return body;
  }

  TempDir dir_;
  base::ManualClock clock_{1'800'000'000'000};
  Collector collector_;
};

TEST_F(MetricsTest, PipelineAndHealthMetricsReachTheCollector) {
  auto c = Make();
  ASSERT_EQ(c->Telemetry().metrics.state, "active");
  c->Record(Rec("receive", "rejected"));
  c->Record(Rec("process", "cancelled", "timeout", 300'000'000));
  c->Record(Rec("observe", "accepted"));
  c->Record(Rec("commit", "succeeded", "timeout"));  // invalid
  c->Drop(Signal::kRemoteLogs, DropReason::kQueueFull, 3);
  c->Close(base::Context::Background(clock_));
  auto got = collector_.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "/v1/metrics");
  const std::string& body = got[0].body;

  auto ops = PointsOf(body, "zuvi.pipeline.operations");
  EXPECT_EQ(ops.size(), 3u);
  auto errors = PointsOf(body, "zuvi.pipeline.errors");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].attrs,
            (std::vector<Pair>{{"backend", "p2p"}, {"code", "internal"}, {"stage", "receive"}}));
  auto durations = PointsOf(body, "zuvi.pipeline.duration");
  ASSERT_EQ(durations.size(), 2u);  // observe records no duration
  for (const Point& p : durations) {
    ASSERT_EQ(p.buckets.size(), 15u);
    bool process = p.attrs[1].second == "cancelled";
    EXPECT_EQ(p.buckets[process ? 7 : 0], 1u);  // 0.3 s lies in (0.25, 0.5]; 1 ms in [0, 0.001]
  }
  auto dropped = PointsOf(body, "zuvi.observability.dropped");
  std::vector<Point> want = {
      {{{"reason", "queue_full"}, {"signal", "remote_logs"}}, 3, {}},
      {{{"reason", "invalid_record"}, {"signal", "metrics"}}, 1, {}},
  };
  ASSERT_EQ(dropped.size(), 2u);
  for (const Point& w : want) {
    bool found = false;
    for (const Point& p : dropped) found = found || (p.attrs == w.attrs && p.value == w.value);
    EXPECT_TRUE(found) << w.attrs[1].second;
  }
}

TEST_F(MetricsTest, CumulativeUnlessTheIngestionEndpoint) {
  for (bool ingestion : {false, true}) {
    Collector& col = collector_;
    size_t base = col.received().size();
    auto c = ingestion ? Make("/i/", "phc_key") : Make();
    c->Record(Rec("send", "succeeded"));
    std::string first = Tick(base + 1);
    c->Record(Rec("send", "succeeded"));
    c->Record(Rec("send", "succeeded"));
    std::string second = Tick(base + 2);
    otlp::AggregationTemporality t;
    auto a = PointsOf(first, "zuvi.pipeline.operations", &t);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].value, 1);
    auto b = PointsOf(second, "zuvi.pipeline.operations", &t);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].value, ingestion ? 2 : 3);
    EXPECT_EQ(t, ingestion ? otlp::AGGREGATION_TEMPORALITY_DELTA
                           : otlp::AGGREGATION_TEMPORALITY_CUMULATIVE);
    c->Close(base::Context::Background(clock_));
  }
}

class SyncCalls {
 public:
  SyncCollector Fn(std::vector<syncdiag::Record> records, std::vector<bool> more) {
    return [this, records, more](uint64_t epoch) {
      std::lock_guard<std::mutex> lock(mu_);
      epochs_.push_back(epoch);
      cv_.notify_all();
      size_t i = epochs_.size() - 1;
      bool m = i < more.size() && more[i];
      return std::make_pair(epoch == 0 ? std::vector<syncdiag::Record>{} : records, m);
    };
  }
  void WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return epochs_.size() >= n; });
  }
  std::vector<uint64_t> epochs() {
    std::lock_guard<std::mutex> lock(mu_);
    return epochs_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<uint64_t> epochs_;
};

TEST_F(MetricsTest, SyncDiagnosticsOfTheCurrentEpochBecomeMetrics) {
  SyncCalls calls;  // outlives the controller
  auto c = Make();
  EXPECT_EQ(c->SyncEpoch(), 1u);
  syncdiag::Record transfer;
  transfer.epoch = 1;
  transfer.kind = "transfer";
  transfer.direction = "outgoing";
  transfer.result = "succeeded";
  transfer.path = "direct";
  transfer.declared = 65537;
  transfer.bytes = 65537;
  transfer.duration_nanos = 2'500'000'000;
  syncdiag::Record stale = transfer;
  stale.epoch = 7;
  syncdiag::Record failed;
  failed.epoch = 1;
  failed.kind = "connection";
  failed.phase = "dial";
  failed.direction = "outgoing";
  failed.result = "failed";
  failed.reason = "timeout";

  // The first collection reports more, so the next comes 10 s later; a wake in between adds none.
  c->SetSyncCollector(calls.Fn({failed, stale}, {true, false}));
  calls.WaitFor(1);
  while (clock_.PendingTimers() < 2) std::this_thread::yield();  // tick and retry
  c->WakeSync();
  clock_.Advance(10'000);
  calls.WaitFor(2);
  c->RecordSync(transfer);
  c->RecordSync(stale);  // another epoch: ignored, not counted
  syncdiag::Record bad = transfer;
  bad.result = "superseded";
  c->RecordSync(bad);
  c->Close(base::Context::Background(clock_));
  EXPECT_EQ(calls.epochs(), (std::vector<uint64_t>{1, 1}));
  EXPECT_EQ(c->Dropped(Signal::kMetrics, DropReason::kInvalidRecord), 1u);

  const std::string body = collector_.received().back().body;
  auto bytes = PointsOf(body, "zuvi.sync.transfer.bytes");
  ASSERT_EQ(bytes.size(), 1u);
  EXPECT_EQ(bytes[0].value, 65537);
  auto duration = PointsOf(body, "zuvi.sync.transfer.duration");
  ASSERT_EQ(duration.size(), 1u);
  EXPECT_EQ(duration[0].attrs, (std::vector<Pair>{{"direction", "outgoing"},
                                                  {"result", "succeeded"},
                                                  {"size_class", "le_1m"},
                                                  {"start_path", "direct"}}));
  auto attempts = PointsOf(body, "zuvi.sync.connection.attempts");
  ASSERT_EQ(attempts.size(), 1u);
  EXPECT_EQ(attempts[0].value, 2);  // collected twice
  auto errors = PointsOf(body, "zuvi.sync.connection.errors");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].attrs, (std::vector<Pair>{{"phase", "dial"}, {"reason", "timeout"}}));
}

TEST_F(MetricsTest, SwitchingMetricsOffReleasesTheCollectorAndEndsTheEpoch) {
  SyncCalls calls;  // outlives the controller
  auto c = Make();
  c->SetSyncCollector(calls.Fn({}, {}));
  calls.WaitFor(1);
  Config off = Default();
  off.telemetry.endpoint = collector_.Base();
  off.telemetry.metrics.enabled = false;
  off.telemetry.logs.enabled = false;
  off.telemetry.traces.enabled = false;
  c->Apply(off);
  // The generation may have collected again before it ended (a wake of its own); whatever it
  // collected was of epoch 1, and the release, once, of none.
  std::vector<uint64_t> epochs = calls.epochs();
  ASSERT_GE(epochs.size(), 2u);
  EXPECT_EQ(epochs.back(), 0u);
  epochs.pop_back();
  EXPECT_EQ(epochs, std::vector<uint64_t>(epochs.size(), 1));
  EXPECT_EQ(c->SyncEpoch(), 0u);
  c->Record(Rec("send", "succeeded"));  // no generation: ignored, not counted
  EXPECT_EQ(c->DroppedTotal(Signal::kMetrics), 0u);
  // A new generation gets the next epoch.
  off.telemetry.metrics.enabled = true;
  c->Apply(off);
  EXPECT_EQ(c->SyncEpoch(), 2u);
}

ResourceSample Sample(std::string role = "gui") {
  ResourceSample s;
  s.process_role = std::move(role);
  s.app_state = "foreground";
  s.window_seconds = 30;
  s.cpu_seconds = 3;
  s.cpu_probe_status = "ok";
  s.memory_footprint_bytes = 100 * 1048576;
  s.memory_probe_status = "ok";
  s.wakeups = 50;
  s.wakeups_probe_status = "ok";
  s.context_switches = 7;
  s.context_switches_status = "unsupported";
  return s;
}

TEST_F(MetricsTest, DesktopResourceSamplesBecomeResourceMetrics) {
  auto c = Make();
  ASSERT_TRUE(c->RecordDesktopResourceSample(Sample()));
  for (std::string role : {"service", "mobile_app"}) {
    base::Status refused = c->RecordDesktopResourceSample(Sample(role));
    ASSERT_FALSE(refused) << role;
    EXPECT_EQ(refused.error().message(), "invalid_argument");
  }
  ResourceSample no_window = Sample();
  no_window.window_seconds = 0;
  EXPECT_FALSE(c->RecordDesktopResourceSample(no_window));
  c->Close(base::Context::Background(clock_));
  base::Status closed = c->RecordDesktopResourceSample(Sample());
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message(), "unavailable");

  auto got = collector_.received();
  ASSERT_EQ(got.size(), 1u);
  const std::string& body = got[0].body;
  // An empty power source is recorded as "unknown".
  const std::vector<Pair> a3 = {
      {"app_state", "foreground"}, {"power_source", "unknown"}, {"process_role", "gui"}};
  const std::vector<Pair> a2 = {{"app_state", "foreground"}, {"process_role", "gui"}};
  auto window = PointsOf(body, "zuvi.resource.window.time");
  ASSERT_EQ(window.size(), 1u);
  EXPECT_EQ(window[0].attrs, a3);
  EXPECT_EQ(window[0].value, 30);
  auto cpu = PointsOf(body, "zuvi.resource.cpu.time");
  ASSERT_EQ(cpu.size(), 1u);
  EXPECT_EQ(cpu[0].value, 3);
  auto utilization = PointsOf(body, "zuvi.resource.cpu.utilization");
  ASSERT_EQ(utilization.size(), 1u);
  ASSERT_EQ(utilization[0].buckets.size(), 12u);
  EXPECT_EQ(utilization[0].buckets[5], 1u);  // 0.1 lies in (0.05, 0.1]
  auto memory = PointsOf(body, "zuvi.resource.memory.footprint");
  ASSERT_EQ(memory.size(), 1u);
  EXPECT_EQ(memory[0].attrs, a2);
  EXPECT_EQ(memory[0].buckets[8], 1u);  // 100 MiB lies in (96, 128] MiB
  EXPECT_TRUE(PointsOf(body, "zuvi.resource.memory.go_heap").empty());
  auto wakeups = PointsOf(body, "zuvi.power.wakeups");
  ASSERT_EQ(wakeups.size(), 1u);
  EXPECT_EQ(wakeups[0].value, 50);
  EXPECT_TRUE(PointsOf(body, "zuvi.power.context_switches").empty());
  auto probes = PointsOf(body, "zuvi.resource.probe_status");
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_EQ(probes[0].attrs, (std::vector<Pair>{{"probe", "context_switches"},
                                                {"process_role", "gui"},
                                                {"status", "unsupported"}}));
  auto dropped = PointsOf(body, "zuvi.observability.dropped");
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].attrs,
            (std::vector<Pair>{{"reason", "invalid_record"}, {"signal", "metrics"}}));
  EXPECT_EQ(dropped[0].value, 3);
}

TEST(ResourceMetricsTest, WindowsSleepAndProbeFailuresDecideWhatIsRecorded) {
  struct Case {
    std::string name;
    ResourceSample sample;
    double window, utilization_count, wakeups, cpu_probe_failures;
  };
  std::vector<Case> cases;
  cases.push_back({"a full window", Sample(), 30, 1, 50, 0});
  cases.push_back({"a short window has no utilisation", Sample(), 9, 0, 50, 0});
  cases.back().sample.window_seconds = 9;
  cases.push_back({"the keyboard's shorter window", Sample("ios_keyboard"), 5, 1, 50, 0});
  cases.back().sample.window_seconds = 5;
  cases.push_back({"a sleep jump drops time and wake-ups", Sample(), 0, 0, 0, 0});
  cases.back().sample.sleep_jumped = true;
  cases.push_back({"a failed CPU probe is counted instead", Sample(), 0, 0, 50, 1});
  cases.back().sample.cpu_probe_status = "error";
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ValidateResourceSample(&c.sample));
    Meter m(/*delta=*/false, 0);
    const ResourceInstruments inst = RegisterResourceMetrics(m);
    RecordResource(m, inst, c.sample);
    const std::string role = c.sample.process_role;
    const Attributes a3 = {
        {"process_role", role}, {"app_state", "foreground"}, {"power_source", "unknown"}};
    const Attributes a2 = {{"process_role", role}, {"app_state", "foreground"}};
    EXPECT_EQ(m.Value(inst.window_time, a3), c.window);
    std::vector<Point> utilization = PointsOf(m.Collect({}, 1), "zuvi.resource.cpu.utilization");
    EXPECT_EQ(utilization.empty() ? 0.0 : utilization[0].value, c.utilization_count);
    EXPECT_EQ(m.Value(inst.wakeups, a2), c.wakeups);
    EXPECT_EQ(
        m.Value(inst.probe_status, {{"process_role", role}, {"probe", "cpu"}, {"status", "error"}}),
        c.cpu_probe_failures);
  }
}

}  // namespace
}  // namespace zuvi::observability
