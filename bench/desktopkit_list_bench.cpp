// Frame cost of the desktop kit's grouped list and grouped card grid while scrolling: 100,000
// history items of mixed Chinese, English and emoji text in day groups with pinned headers, one
// wheel step per frame, at 1x, headless. Reports the mean and the 95th percentile of the frame,
// and the bytes the 100,000-item model holds (records, texts and the row plan of a frame).
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <algorithm>
#include <chrono>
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
  std::vector<double> ms;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    gui::FrameStats s = core.RunFrame(view, wheel, kWindow, 1, surface, false);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                     .count());
    benchmark::DoNotOptimize(s.frame);
  }
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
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
  std::vector<double> ms;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    gui::FrameStats s = core.RunFrame(view, wheel, window, 1, surface, false);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                     .count());
    benchmark::DoNotOptimize(s.frame);
  }
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
  state.counters["model_MB"] = double(model) / 1e6;
  state.counters["cols"] = double(grid.grid.cols);
  state.counters["last_visible"] = double(grid.VisibleRange().second);
  cairo_surface_destroy(surface);
}
BENCHMARK(BM_GroupedGridScrollFrame)->Unit(benchmark::kMillisecond)->Iterations(400);

}  // namespace
}  // namespace zuvi::desktopkit

BENCHMARK_MAIN();
