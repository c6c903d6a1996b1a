// The audit performance page over a year-long custom range at its heaviest: 1,024 chart buckets
// (the service's most) for 16 series with gaps, and 100 background sessions (the request's
// limit) each with resident and on-demand processes. Times the first full frame of a new window,
// a settled frame, frames while the pointer moves over the CPU chart (p95 reported; it should
// stay under 8 ms at scale 1), and the decoding of the two answers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/audit/perf_service.h"
#include "app/desktop/internal/desktopui/workspaces/audit/perf_view.h"
#include "base/clock.h"
#include "base/json.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::audit {
namespace {

constexpr int64_t kDayMs = 86'400'000;
constexpr int64_t kYearStart = 1'735'689'600'000;  // 2025-01-01
constexpr int kBuckets = 1024;
constexpr int kSeries = 16;
constexpr int kSessions = 100;

PerfResult MakeResult() {
  PerfResult r;
  r.window = "custom";
  r.sample_interval_ms = 5000;
  r.chart_resolution_ms = 365 * kDayMs / kBuckets;
  for (int i = 0; i < kBuckets; ++i) {
    r.timestamps_ms.push_back(kYearStart + i * r.chart_resolution_ms);
    r.chart_gaps.push_back(i % 97 == 40 || i % 211 == 7);
  }
  r.memory_chart_gaps = r.chart_gaps;
  const char* runtimes[] = {"core", "proc", "lua", "builtin"};
  for (int s = 0; s < kSeries; ++s) {
    PerfSeries p;
    p.id = s < 4 ? std::string("system.") + (s == 0   ? "vazez"
                                             : s == 1 ? "gui"
                                             : s == 2 ? "helper"
                                                      : "cue")
                 : "plugin." + std::to_string(s);
    p.name = "Plugin " + std::to_string(s);
    p.runtime = runtimes[s % 4];
    p.running = true;
    p.avg_cpu_percent = 0.5 + s * 0.3;
    p.peak_cpu_percent = 4 + s;
    p.current_cpu_percent = 1 + s * 0.1;
    p.memory_supported = s % 2 == 0;
    p.current_memory_bytes = p.memory_supported ? (20u + s) << 20 : 0;
    for (int i = 0; i < kBuckets; ++i) {
      p.cpu_series.push_back(((i * 7 + s * 13) % 50) / 10.0);
      if (p.memory_supported)
        p.memory_series.push_back(static_cast<uint64_t>(20 + (i + s) % 30) << 20);
    }
    r.plugins.push_back(std::move(p));
  }
  r.total_cpu_series.assign(kBuckets, 12.5);
  r.total_memory_series.assign(kBuckets, 300u << 20);
  r.total_memory_bytes = 300u << 20;
  return r;
}

BackgroundProcess Process(std::string id, int n, bool on_demand) {
  BackgroundProcess p;
  p.id = std::move(id);
  p.name = p.id;
  p.runtime = "core";
  p.sample_count = 120 + n;
  p.activations = on_demand ? 3 : 0;
  p.avg_cpu_percent = 0.4 + n * 0.1;
  p.peak_cpu_percent = 3 + n;
  p.memory_supported = true;
  p.avg_memory_bytes = static_cast<uint64_t>(18 + n) << 20;
  p.peak_memory_bytes = static_cast<uint64_t>(25 + n) << 20;
  return p;
}

BackgroundWindow MakeWindow(std::string status, int64_t start, int64_t end) {
  BackgroundWindow w;
  w.status = std::move(status);
  w.started_at_ms = start;
  w.ended_at_ms = end;
  w.duration_ms = end - start;
  w.sample_count = 400;
  w.total_avg_cpu_percent = 2.5;
  w.total_peak_cpu_percent = 11;
  w.total_avg_memory_bytes = 90u << 20;
  w.total_peak_memory_bytes = 120u << 20;
  w.memory_supported = true;
  for (const char* id :
       {"system.vazez", "system.helper", "system.quick_panel", "ext.a", "ext.b", "ext.c"}) {
    w.processes.push_back(Process(id, static_cast<int>(w.processes.size()), false));
  }
  w.on_demand = {Process("system.cue", 1, true), Process("system.stack", 2, true)};
  return w;
}

BackgroundResult MakeBackground() {
  BackgroundResult b;
  b.summary = MakeWindow("summary", kYearStart, kYearStart + 365 * kDayMs);
  for (int i = kSessions - 1; i >= 0; --i) {  // newest first, as the service lists them
    int64_t start = kYearStart + i * 3 * kDayMs + 3'600'000;
    b.sessions.push_back(MakeWindow(i == kSessions - 1 ? "active"
                                    : i % 9 == 4       ? "interrupted"
                                                       : "completed",
                                    start, start + (1 + i % 5) * 3'600'000));
  }
  return b;
}

class NoService final : public PerfService {
 public:
  base::Result<PerfResult> PluginPerf(
      const base::Context&, const engine::audittrail::AuditPluginPerfQuery&) const override {
    return base::Err("not in the benchmark");
  }
  base::Result<BackgroundResult> BackgroundPerf(const base::Context&, int64_t, int64_t,
                                                int64_t) const override {
    return base::Err("not in the benchmark");
  }
};

// The manual clock's time with real monotonic readings, so that a frame's stage times are real.
class StageClock final : public base::Clock {
 public:
  explicit StageClock(int64_t start_ms) : manual_(start_ms) {}
  int64_t Now() const override { return manual_.Now(); }
  int64_t MonotonicNanos() const override { return base::RealClock().MonotonicNanos(); }
  std::shared_ptr<base::Timer> AfterFunc(int64_t delay_ms, std::function<void()> fn) override {
    return manual_.AfterFunc(delay_ms, std::move(fn));
  }

 private:
  base::ManualClock manual_;
};

// Mean stage times of the frames measured, as counters.
struct StageTimes {
  double build = 0, layout = 0, paint = 0;
  void Add(const gui::FrameStats& f) {
    build += static_cast<double>(f.build_ns) / 1e6;
    layout += static_cast<double>(f.layout_ns) / 1e6;
    paint += static_cast<double>(f.paint_ns) / 1e6;
  }
  void Report(benchmark::State& state) const {
    auto n = static_cast<double>(std::max<int64_t>(1, state.iterations()));
    state.counters["build_ms"] = build / n;
    state.counters["layout_ms"] = layout / n;
    state.counters["paint_ms"] = paint / n;
  }
};

// The page loaded with both answers, drawn alone in a 1280 x 900 window at scale 1.
struct Page {
  Page() {
    m->s.window = "custom";
    m->s.since_ms = kYearStart;
    m->s.until_ms = kYearStart + 365 * kDayMs - 1;
    m->s.data = MakeResult();
    m->s.loaded = true;
    m->s.background = MakeBackground();
    m->s.background_loaded = true;
    host.SetView([this](gui::Ui& ui) {
      ui.Root().Children([&] {
        WorkspaceFrame f{ui, v, kit, false, 1, 1280, toolbars};
        PerfView(f, m, 1280);
      });
    });
  }
  StageClock clock{kYearStart + 366 * kDayMs};
  ViewState v;
  desktopkit::Kit kit = desktopkit::For(false);
  HostToolbars toolbars;
  std::shared_ptr<PerfModel> m = std::make_shared<PerfModel>(std::make_shared<NoService>());
  gui::HeadlessHost host{clock, gui::HeadlessOptions{{1280, 900}, 1}};
};

void BM_FirstFrame(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto page = std::make_unique<Page>();
    state.ResumeTiming();
    page->host.Frame();
    state.PauseTiming();
    page.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstFrame)->Unit(benchmark::kMillisecond);

void BM_SettledFrame(benchmark::State& state) {
  Page page;
  for (int i = 0; i < 3; ++i) page.host.Frame();
  StageTimes stages;
  for (auto _ : state) stages.Add(page.host.Frame());
  stages.Report(state);
}
BENCHMARK(BM_SettledFrame)->Unit(benchmark::kMillisecond);

void BM_HoverFrames(benchmark::State& state) {
  Page page;
  for (int i = 0; i < 3; ++i) page.host.Frame();
  // The charts sit below the fold: scroll the page until the CPU chart is in the window.
  std::optional<gui::Rect> chart = page.host.Bounds("chart");
  for (int i = 0; i < 8 && chart && chart->Bottom() > 860; ++i) {
    page.host.Wheel({640, 450}, {0, chart->Bottom() - 760});
    page.host.Frame();
    page.host.Frame();
    chart = page.host.Bounds("chart");
  }
  if (!chart || chart->y < 0 || chart->Bottom() > 900) {
    state.SkipWithError("no chart in the window");
    return;
  }
  std::vector<double> ms;
  StageTimes stages;
  int step = 0;
  for (auto _ : state) {
    float x = chart->x + 38 + static_cast<float>(step++ % 97) / 96 * (chart->w - 50);
    page.host.MovePointer({x, chart->y + 60});
    auto t0 = std::chrono::steady_clock::now();
    stages.Add(page.host.Frame());
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  if (!page.host.Bounds("tip")) {
    state.SkipWithError("the pointer shows no tooltip");
    return;
  }
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p95_ms"] = ms[ms.size() * 95 / 100];
  }
  stages.Report(state);
}
BENCHMARK(BM_HoverFrames)->Unit(benchmark::kMillisecond);

void BM_DecodePluginAnswer(benchmark::State& state) {
  std::string text = base::json::Marshal(MakeResult()).value();
  for (auto _ : state) {
    base::Result<base::json::Value> v = base::json::Parse(text);
    base::Result<PerfResult> r = DecodePerfResult(*v);
    benchmark::DoNotOptimize(r);
  }
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_DecodePluginAnswer)->Unit(benchmark::kMillisecond);

void BM_DecodeBackgroundAnswer(benchmark::State& state) {
  BackgroundResult b = MakeBackground();
  std::string summary = base::json::Marshal(*b.summary).value();
  std::string sessions = base::json::Marshal(b.sessions).value();
  for (auto _ : state) {
    base::Result<base::json::Value> s = base::json::Parse(summary);
    base::Result<base::json::Value> l = base::json::Parse(sessions);
    base::Result<BackgroundResult> r = DecodeBackgroundResult(*s, *l);
    benchmark::DoNotOptimize(r);
  }
  state.counters["bytes"] = static_cast<double>(summary.size() + sessions.size());
}
BENCHMARK(BM_DecodeBackgroundAnswer)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zuvi::desktopui::audit

BENCHMARK_MAIN();
