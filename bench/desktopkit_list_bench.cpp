// Frame cost of the desktop kit's grouped list and grouped card grid while scrolling: 100,000
// history items of mixed Chinese, English and emoji text in day groups with pinned headers, one
// wheel step per frame, at 1x, headless. Reports the mean and the 95th percentile of the frame
// (wall time, and the processor time the frame used), and the bytes the 100,000-item model holds
// (records, texts and the row plan of a frame).
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopkit/grid_grouped.h"
#include "app/desktop/internal/desktopkit/list_grouped.h"
#include "base/clock.h"
#include "gui/text.h"
#include "gui/window_core.h"

namespace zuvi::desktopkit {
namespace {

constexpr int kItems = 100'000;
constexpr gui::Size kWindow{520, 760};

size_t StringBytes(const std::string& s) {
  return s.capacity() > std::string().capacity() ? s.capacity() + 1 : 0;
}

double P95(std::vector<double>& v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, v.size() * 95 / 100)];
}

// Runs one frame per iteration and reports the 95th percentile of its wall time and of the
// processor time it used (on a busy machine the wall time also holds the waits for a core).
template <typename Frame>
void ScrollFrames(benchmark::State& state, Frame frame) {
  std::vector<double> wall, cpu;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const std::clock_t c0 = std::clock();
    gui::FrameStats s = frame();
    const std::clock_t c1 = std::clock();
    wall.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    cpu.push_back(1000.0 * double(c1 - c0) / CLOCKS_PER_SEC);
    benchmark::DoNotOptimize(s.frame);
  }
  state.counters["p95_ms"] = P95(wall);
  state.counters["p95_cpu_ms"] = P95(cpu);
}

void BM_GroupedListScrollFrame(benchmark::State& state) {
  const char* titles[] = {"会议纪要：下周一上午十点评审同步方案", "Quarterly report draft, section 3",
                          "🎉 发布成功！Release 2.4 is live 🚀", "截图 2026-12-15 09.41.22.png",
                          "https://example.com/docs/clipboard-sync", "合同-终版.pdf"};
  GroupedListProps props;
  props.Label = "history";
  props.Revision = 1;  // the model stays the same while the list scrolls
  props.Items.reserve(kItems);
  for (int i = 0, day = 0; i < kItems; ++day) {
    int count = std::min(kItems - i, 40 + (day * 37) % 40);
    props.Groups.push_back(ListGroup{.ID = "d" + std::to_string(day),
                                     .Title = std::to_string(day) + " 天前",
                                     .Trailing = std::to_string(count),
                                     .Count = count});
    for (int k = 0; k < count; ++k, ++i) {
      props.Items.push_back(ItemListItem{.ID = "item-" + std::to_string(i),
                                         .Title = titles[i % 6],
                                         .Subtitle = i % 3 ? "文本 · 微信" : "",
                                         .Highlight = {"同步", "sync"}});
    }
  }
  size_t model = props.Items.capacity() * sizeof(ItemListItem) +
                 props.Groups.capacity() * sizeof(ListGroup);
  for (const ItemListItem& it : props.Items) {
    model += StringBytes(it.ID) + StringBytes(it.Title) + StringBytes(it.Subtitle);
    model += it.Highlight.capacity() * sizeof(std::string);
    for (const std::string& h : it.Highlight) model += StringBytes(h);
  }
  RowPlan plan = BuildRowPlan(props);
  size_t plan_bytes = plan.ids.capacity() * sizeof(std::string_view) + plan.kinds.capacity() +
                      plan.items.capacity() * sizeof(int) + plan.groups.capacity() * sizeof(int) +
                      plan.abs.capacity() * sizeof(int64_t);

  Kit kit = For(false);
  ListState list;
  gui::TextEngine text;
  gui::WindowCore core(base::RealClock(), text);
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(kWindow.w), int(kWindow.h));
  auto view = [&](gui::Ui& ui) {
    ui.Root().Children([&] { GroupedList(kit, ui, list, props); });
  };
  std::vector<gui::InputEvent> wheel(1);
  wheel[0].type = gui::InputEvent::Type::kWheel;
  wheel[0].pos = gui::Point{260, 380};
  wheel[0].wheel = gui::Point{0, 90};
  core.RunFrame(view, {}, kWindow, 1, surface, true);
  core.RunFrame(view, {}, kWindow, 1, surface, false);
  ScrollFrames(state, [&] { return core.RunFrame(view, wheel, kWindow, 1, surface, false); });
  state.counters["model_MB"] = double(model) / 1e6;
  state.counters["rowplan_MB"] = double(plan_bytes) / 1e6;
  auto [first, last] = list.VisibleRange();
  state.counters["last_visible"] = double(last);
  cairo_surface_destroy(surface);
}
BENCHMARK(BM_GroupedListScrollFrame)->Unit(benchmark::kMillisecond)->Iterations(400);

void BM_GroupedGridScrollFrame(benchmark::State& state) {
  const char* titles[] = {"会议纪要：下周一上午十点评审同步方案", "Quarterly report draft, section 3",
                          "🎉 发布成功！Release 2.4 is live 🚀", "截图 2026-12-15 09.41.22.png",
                          "https://example.com/docs/clipboard-sync", "合同-终版.pdf"};
  GroupedGridProps props;
  props.Label = "history";
  props.Revision = 1;
  props.Items.reserve(kItems);
  for (int i = 0, day = 0; i < kItems; ++day) {
    int count = std::min(kItems - i, 40 + (day * 37) % 40);
    props.Groups.push_back(ListGroup{.ID = "d" + std::to_string(day),
                                     .Title = std::to_string(day) + " 天前",
                                     .Trailing = std::to_string(count),
                                     .Count = count});
    for (int k = 0; k < count; ++k, ++i) {
      props.Items.push_back(GridItem{.ID = "item-" + std::to_string(i),
                                     .Title = titles[i % 6],
                                     .Subtitle = "文本 · 微信",
                                     .Kind = ContentKind(i % 5),
                                     .Highlight = {"同步", "sync"}});
    }
  }
  size_t model = props.Items.capacity() * sizeof(GridItem);
  for (const GridItem& it : props.Items) {
    model += StringBytes(it.ID) + StringBytes(it.Title) + StringBytes(it.Subtitle);
    model += it.Highlight.capacity() * sizeof(std::string);
  }
  Kit kit = For(false);
  ListState grid;
  gui::TextEngine text;
  gui::WindowCore core(base::RealClock(), text);
  const gui::Size window{900, 760};
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(window.w), int(window.h));
  auto view = [&](gui::Ui& ui) {
    ui.Root().Children([&] { GroupedGrid(kit, ui, grid, props); });
  };
  std::vector<gui::InputEvent> wheel(1);
  wheel[0].type = gui::InputEvent::Type::kWheel;
  wheel[0].pos = gui::Point{450, 380};
  wheel[0].wheel = gui::Point{0, 90};
  core.RunFrame(view, {}, window, 1, surface, true);
  core.RunFrame(view, {}, window, 1, surface, false);
  ScrollFrames(state, [&] { return core.RunFrame(view, wheel, window, 1, surface, false); });
  state.counters["model_MB"] = double(model) / 1e6;
  state.counters["cols"] = double(grid.grid.cols);
  state.counters["last_visible"] = double(grid.VisibleRange().second);
  cairo_surface_destroy(surface);
}
BENCHMARK(BM_GroupedGridScrollFrame)->Unit(benchmark::kMillisecond)->Iterations(400);

}  // namespace
}  // namespace zuvi::desktopkit

BENCHMARK_MAIN();
