// Frame costs of the audit workspace at scale 1: the trace list scrolled by the wheel with 10,000
// loaded traces (its p95 should stay under 4 ms), and the inspector of a trace with 200 steps with
// its JSON view open, at rest and scrolled. Each iteration is one whole frame (layout and paint);
// the p95 of the frames is reported as a counter.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/desktop/internal/desktopkit/scroll_indicator.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/live/live_state.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/audit/inspector.h"
#include "app/desktop/internal/desktopui/workspaces/audit/list.h"
#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::audit {
namespace {

constexpr int64_t kNow = 1'700'000'000'000;

// Nothing to answer: the frames below never ask the service.
class NoService final : public AuditService {
 public:
  base::Result<ListResult> ListTraces(const base::Context&, const ListQuery&) const override {
    return ListResult{};
  }
  base::Result<TraceDetail> GetTrace(const base::Context&, std::string_view) const override {
    return base::Err("none");
  }
  base::Status CheckHistory(const base::Context&, std::string_view) const override { return {}; }
  base::Status SetRetention(const base::Context&, int64_t) const override { return {}; }
  base::Result<TraceDetail> Clear(const base::Context&) const override { return TraceDetail{}; }
};

TraceSummary MakeTrace(int i) {
  TraceSummary t;
  t.TraceID = "trc_" + std::to_string(100000 + i);
  t.HistoryID = "hist_" + std::to_string(i);
  t.Kind = "copy";
  t.Origin = i % 5 == 0 ? "remote" : "local";
  t.ContentType = i % 3 == 0 ? "image" : "text";
  t.SizeBytes = 100 + i;
  t.Impact = i % 7 == 0 ? "failed" : "stored";
  t.SourceAppName = "Editor";
  t.CreatedMs = kNow - int64_t(i) * 90'000;  // a few days of traces, grouped by day
  t.UpdatedMs = t.CreatedMs;
  t.Stages.Capture = "ok";
  t.Stages.Processing = "ok";
  t.Stages.Commit = "ok";
  t.Stages.Sync = i % 4 == 0 ? "failed" : "ok";
  return t;
}

TraceDetail MakeDetail(int steps) {
  TraceDetail d;
  d.Trace = MakeTrace(1);
  static constexpr const char* kStages[] = {"capture", "processing", "commit",
                                            "sync",    "use",        "end"};
  for (int i = 0; i < steps; ++i) {
    Step s;
    s.Seq = i + 1;
    s.Stage = kStages[i % 6];
    s.Type = "pipeline.processor";
    s.Status = "ok";
    s.AtMs = kNow + i;
    s.DurationMs = i % 17;
    s.Meta = StepMeta{};
    s.Meta->ProcessorStage = "enrich";
    d.Steps.push_back(std::move(s));
  }
  return d;
}

struct Fixture {
  Fixture() {
    v.live = std::make_unique<LiveState>();
    v.live->core = std::make_shared<LiveCore>(base::Context::Background(clock), nullptr);
  }
  base::ManualClock clock{kNow};
  ViewState v;
  desktopkit::Kit kit = desktopkit::For(false);
  std::shared_ptr<AuditModel> m = std::make_shared<AuditModel>(std::make_shared<NoService>());
};

// Runs frame() once per iteration and reports the p95 of the iterations in milliseconds.
template <typename F>
void TimeFrames(benchmark::State& state, F frame) {
  std::vector<double> ms;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    frame();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
  }
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
}

void BM_AuditListScrollFrame(benchmark::State& state) {
  Fixture f;
  for (int i = 0; i < 10'000; ++i) f.m->s.traces.push_back(MakeTrace(i));
  ++f.m->s.traces_revision;
  f.m->s.loaded = true;
  TraceList list;
  gui::HeadlessHost host{f.clock, gui::HeadlessOptions{{420, 800}, 1}};
  host.SetView([&](gui::Ui& ui) {
    Palette p = NewPalette(f.kit);
    ui.Root().Children(
        [&] { ui.Column("stage").Grow(1).Children([&] { list.Build(ui, f.kit, f.v, f.m, p); }); });
  });
  host.Frame();
  host.Frame();
  int step = 0;
  TimeFrames(state, [&] {
    // Down through a few thousand rows, then back up, so both directions are measured.
    float dy = (step++ / 400) % 2 == 0 ? 120.f : -120.f;
    host.Wheel({200, 400}, {0, dy});
    host.Frame();
  });
}
BENCHMARK(BM_AuditListScrollFrame)->Unit(benchmark::kMillisecond)->Iterations(800);

// Selects a trace of 200 steps with its JSON view open, and draws the inspector of it on host,
// in a column of the inspector's width or inside the page's scroll.
void ShowJSONInspector(gui::HeadlessHost& host, Fixture& f, Inspector& inspector, bool in_scroll) {
  TraceDetail d = MakeDetail(200);
  f.m->s.selected_id = d.Trace.TraceID;
  f.m->s.detail_loaded_id = d.Trace.TraceID;
  f.m->s.detail = std::move(d);
  f.m->s.loaded = true;
  f.m->s.show_structured = true;
  host.SetView([&f, &inspector, in_scroll](gui::Ui& ui) {
    Palette p = NewPalette(f.kit);
    ui.Root().Children([&] {
      gui::El box = in_scroll ? desktopkit::Scroll(f.kit, ui, "inspector-scroll").Grow(1)
                              : ui.Column("stage").Width(gui::Length::Px(640));
      box.Children([&] { inspector.Build(Draw{ui, f.kit, f.v, p}, f.v, f.m, false, 640); });
    });
  });
}

void BM_AuditInspectorJSONFrame(benchmark::State& state) {
  Fixture f;
  Inspector inspector;
  gui::HeadlessHost host{f.clock, gui::HeadlessOptions{{700, 900}, 1}};
  ShowJSONInspector(host, f, inspector, false);
  host.Frame();
  TimeFrames(state, [&] { host.Frame(); });
}
BENCHMARK(BM_AuditInspectorJSONFrame)->Unit(benchmark::kMillisecond)->Iterations(200);

// The same inspector inside the page's scroll, scrolled by the wheel through the JSON view and
// back, so each frame lays out and paints the lines that come into view.
void BM_AuditInspectorJSONScrollFrame(benchmark::State& state) {
  Fixture f;
  Inspector inspector;
  gui::HeadlessHost host{f.clock, gui::HeadlessOptions{{700, 900}, 1}};
  ShowJSONInspector(host, f, inspector, true);
  host.Frame();
  host.Frame();
  int step = 0;
  TimeFrames(state, [&] {
    float dy = (step++ / 100) % 2 == 0 ? 120.f : -120.f;
    host.Wheel({350, 450}, {0, dy});
    host.Frame();
  });
}
BENCHMARK(BM_AuditInspectorJSONScrollFrame)->Unit(benchmark::kMillisecond)->Iterations(400);

}  // namespace
}  // namespace zuvi::desktopui::audit

BENCHMARK_MAIN();
