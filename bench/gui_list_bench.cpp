// Frame cost of the framework's virtual list while scrolling: 100,000 rows of mixed heights with
// mixed CJK and Latin text, one wheel step per frame, at 1x; plain, and with a pinned section
// header every 25 rows.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <string>
#include <vector>

#include "base/clock.h"
#include "gui/text.h"
#include "gui/virtual_list.h"
#include "gui/window_core.h"

namespace zuvi::gui {
namespace {

constexpr size_t kRows = 100'000;
constexpr gui::Size kWindow{480, 720};

void ScrollFrames(benchmark::State& state, bool headers) {
  std::vector<std::string> keys, texts;
  keys.reserve(kRows);
  texts.reserve(kRows);
  for (size_t i = 0; i < kRows; ++i) {
    keys.push_back("r" + std::to_string(i));
    texts.push_back(i % 3 == 0 ? "剪贴板条目 clipboard entry #" + std::to_string(i)
                               : "Row " + std::to_string(i) + " 同步 sync");
  }
  TextEngine text;
  WindowCore core(base::RealClock(), text);
  VirtualList list;
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(kWindow.w), int(kWindow.h));
  auto view = [&](Ui& ui) {
    list.Build(
            ui, "list", kRows, [&](size_t i) -> std::string_view { return keys[i]; },
            [&](size_t i) {
              if (headers && i % 25 == 0) {
                ui.Row().Padding(6, 12).Height(30).Background(Color::Rgb(0xf3f4f6)).Children([&] {
                  ui.Text("第 " + std::to_string(i / 25) + " 组 Group").SingleLine();
                });
                return;
              }
              ui.Row().Padding(8, 12).Height(28 + float(i % 4) * 12).Children([&] {
                ui.Text(texts[i]).SingleLine();
              });
            },
            {}, [&](size_t i) { return headers && i % 25 == 0; })
        .Grow(1);
  };
  std::vector<InputEvent> wheel(1);
  wheel[0].type = InputEvent::Type::kWheel;
  wheel[0].pos = Point{240, 360};
  wheel[0].wheel = Point{0, 120};
  core.RunFrame(view, {}, kWindow, 1, surface, true);
  for (auto _ : state) {
    FrameStats s = core.RunFrame(view, wheel, kWindow, 1, surface, false);
    benchmark::DoNotOptimize(s.frame);
  }
  cairo_surface_destroy(surface);
}
void BM_VirtualListScrollFrame(benchmark::State& state) { ScrollFrames(state, false); }
void BM_VirtualListScrollFrameWithHeaders(benchmark::State& state) { ScrollFrames(state, true); }
BENCHMARK(BM_VirtualListScrollFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VirtualListScrollFrameWithHeaders)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zuvi::gui

BENCHMARK_MAIN();
