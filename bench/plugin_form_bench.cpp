// Frame cost of a plugin settings form of 200 fields (texts with limits, bounded numbers,
// switches, selects, long texts and lists), drawn and validated in one frame at 1x, headless, in
// a window as tall as a scrolled settings page shows: standing still at the top, and while the
// page scrolls through the form (rows entering the view are drawn and measured for the first
// time on the first pass). Every frame repaints the whole window. Reports the build, layout and
// paint time of a frame and its 95th percentile; the aim is a whole frame under 3 ms.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/settings_form.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/settings_form_view.h"
#include "base/clock.h"
#include "bench/frame_phases.h"
#include "gui/text.h"
#include "gui/window_core.h"

namespace zuvi::desktopui::plugins {
namespace {

constexpr int kFields = 200;
constexpr gui::Size kWindow{900, 1000};

// The schema and values of the form: one field of each kind in turn.
api::PluginSettings FormOf200() {
  std::string props, values, required;
  for (int i = 0; i < kFields; ++i) {
    std::string name = "f" + std::to_string(i);
    std::string node, value;
    switch (i % 6) {
      case 0:
        node = R"({"type":"string","title":"名称 )" + name + R"(","minLength":1,"maxLength":40})";
        value = R"("value )" + name + R"(")";
        break;
      case 1:
        node = R"({"type":"integer","minimum":1,"maximum":1000})";
        value = std::to_string(i);
        break;
      case 2:
        node = R"({"type":"boolean"})";
        value = i % 4 ? "true" : "false";
        break;
      case 3:
        node = R"({"type":"string","enum":["a","b","c"]})";
        value = R"("b")";
        break;
      case 4:
        node = R"({"type":"string","x-zuvi-ui":{"widget":"textarea"}})";
        value = R"("第一行\nsecond line")";
        break;
      default:
        node = R"({"type":"array","items":{"type":"string"},"maxItems":4})";
        value = R"(["x","y"])";
        break;
    }
    if (!props.empty()) props += ",", values += ",";
    props += "\"" + name + "\":" + node;
    values += "\"" + name + "\":" + value;
    if (i % 5 == 0) required += std::string(required.empty() ? "" : ",") + "\"" + name + "\"";
  }
  api::PluginSettings s{.revision = "r1"};
  s.schema.text =
      R"({"$schema":"https://json-schema.org/draft/2020-12/schema","x-zuvi-settings-version":1,)"
      R"("type":"object","additionalProperties":false,"required":[)" +
      required + R"(],"properties":{)" + props + "}}";
  s.values.text = "{" + values + "}";
  return s;
}

double P95(const std::vector<double>& v) {
  std::vector<double> s(v);
  std::sort(s.begin(), s.end());
  return s[std::min(s.size() - 1, size_t(std::ceil(0.95 * double(s.size()))) - 1)];
}

struct Fixture {
  Fixture()
      : core(base::RealClock(), text),
        surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWindow.w, kWindow.h)) {
    v.language = "zh-CN";
    if (!form.Load(FormOf200())) std::abort();
  }
  ~Fixture() { cairo_surface_destroy(surface); }
  gui::FrameStats Run(std::span<const gui::InputEvent> events = {}) {
    return core.RunFrame(
        [&](gui::Ui& ui) {
          ui.Root().Children([&] {
            ui.Scroll("page").Grow(1).Children(
                [&] { form.last_valid = PluginFormTopLevel(ui, v, kit, form); });
          });
        },
        events, kWindow, 1, surface, true);
  }
  float PageOffset() const {
    const gui::Tree& t = core.ui().LastTree();
    uint32_t page = t.FindKey("page");
    return page == gui::kNoNode ? 0 : t.at(page).scroll_y;
  }
  gui::TextEngine text;
  gui::WindowCore core;
  cairo_surface_t* surface;
  ViewState v;
  desktopkit::Kit kit = desktopkit::For(false);
  PluginSettingsForm form;
};

void BM_PluginForm200Fields(benchmark::State& state) {
  Fixture f;
  f.Run();  // warm the text caches
  f.Run();
  bench::FramePhases t;
  for (auto _ : state) {
    t.Add(f.Run());
    benchmark::DoNotOptimize(f.form.last_valid);
  }
  t.Report(state);
}

// The page wheeled 60 px a frame, turning back at either end.
void BM_PluginForm200FieldsScrolling(benchmark::State& state) {
  Fixture f;
  f.Run();
  f.Run();
  gui::InputEvent wheel;
  wheel.type = gui::InputEvent::Type::kWheel;
  wheel.pos = {kWindow.w / 2, kWindow.h / 2};
  wheel.wheel = {0, 60};
  float last = -1;
  bench::FramePhases t;
  for (auto _ : state) {
    t.Add(f.Run({&wheel, 1}));
    float at = f.PageOffset();
    if (at == last) wheel.wheel.y = -wheel.wheel.y;
    last = at;
    benchmark::DoNotOptimize(f.form.last_valid);
  }
  t.Report(state);
}

BENCHMARK(BM_PluginForm200Fields)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("p95", P95);
BENCHMARK(BM_PluginForm200FieldsScrolling)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("p95", P95);

}  // namespace
}  // namespace zuvi::desktopui::plugins

BENCHMARK_MAIN();
