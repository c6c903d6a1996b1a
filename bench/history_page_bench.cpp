// Frame cost of the history page's list and card grid while scrolling with 500 entries (the most
// the window's live model holds) and with 100,000 in the view state: the page's row cache, the
// kit's grouped list or grid and the handling after each frame (prefetch window, paging,
// selection), one wheel step per 16 ms frame, at 1x, headless, in the windows of
// desktopkit_list_bench (520 x 760 for the list, 900 x 760 for the grid) so that both runs compare.
// Reports the 95th percentile of the frame (wall time, and the processor time the frame used), the
// share of frames that moved what stayed in view by copying its pixels, and the memory the
// process holds for the entries and the rows (resident set growth from before the entries to
// after the first frames).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/live/tags.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/history/list.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/commands.h"
#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::history {
namespace {

// The resident set of the process in bytes (0 when /proc cannot be read).
double ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  double pages = 0, resident = 0;
  if (!(statm >> pages >> resident)) return 0;
  return resident * 4096;
}

double P95(std::vector<double>& v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, v.size() * 95 / 100)];
}

// count entries as the list pages leave them: newest first, about a hundred a day, mixed kinds,
// titles and previews of Chinese, English and emoji text, some favourites and tags.
std::vector<Entry> MakeEntries(int count) {
  const char* titles[] = {
      "会议纪要：下周一上午十点评审同步方案",    "Quarterly report draft, section 3",
      "🎉 发布成功！Release 2.4 is live 🚀",       "截图 2026-12-15 09.41.22.png",
      "https://example.com/docs/clipboard-sync", "合同-终版.pdf"};
  const ContentKind kinds[] = {kKindText, kKindText, kKindText, kKindImage, kKindText, kKindFile};
  std::vector<Entry> out;
  out.reserve(static_cast<size_t>(count));
  const int64_t newest = 1'765'000'000'000;
  for (int i = 0; i < count; ++i) {
    Entry e;
    e.id = "item-" + std::to_string(i);
    e.generated_title = i % 4 != 0;
    e.kind = kinds[i % 6];
    e.title = titles[i % 6];
    e.preview = e.title + " — 第 " + std::to_string(i) + " 条，clipboard preview text";
    e.text = e.preview;
    e.created_at = newest - int64_t{i} * 864'000;
    const int day = i / 100;
    e.date = day == 0   ? "今天 10:" + std::to_string(10 + i % 50)
             : day == 1 ? "昨天 09:" + std::to_string(10 + i % 50)
                        : "2026-" + std::to_string(1 + day % 12) + "-" +
                              std::to_string(1 + day % 28) + " 08:" + std::to_string(10 + i % 50);
    e.source = i % 10 == 0 ? "phone" : "local";
    e.source_app_name = i % 3 == 0 ? "微信" : "Editor";
    e.size = std::to_string(100 + i % 9000) + " B";
    e.pinned = i % 11 == 0;
    if (i % 7 == 0) e.tags = {"work"};
    out.push_back(std::move(e));
  }
  return out;
}

// The page's list or grid over the entries, drawn alone in the stage of a window of the given
// size at scale 1.
class Page {
 public:
  Page(const std::string& layout, gui::Size size, int count)
      : host_(clock_, gui::HeadlessOptions{size, 1}) {
    v_.live = std::make_unique<LiveState>();
    v_.live->core = std::make_shared<LiveCore>(base::Context::Background(clock_), nullptr);
    InstallHistoryCommands(v_);
    v_.commands.Run<cmd::SetHistoryLayout>(v_, std::string_view(layout));
    v_.live->history_rows.tags = BuiltinTags();
    host_.SetView([this](gui::Ui& ui) {
      ui.Root().Background(kit_.WorkspaceCanvas()).Children([&] {
        ui.Column("stage").Grow(1).Children(
            [&] { HistoryList(kit_, ui, v_, cache_, v_.live->history_rows.entries, hooks_); });
      });
    });
    Frame();  // fonts and surfaces in place before the count starts
    before_ = ResidentBytes();
    v_.live->history_rows.entries = MakeEntries(count);
    v_.live->history_rows.EntriesChanged();
    Frame();
    Frame();
    held_ = ResidentBytes() - before_;
  }
  ~Page() { v_.live->core->cancel(); }

  gui::FrameStats Frame() {
    clock_.Advance(16);
    return host_.Frame();
  }
  // One wheel step, down until the last row shows, then up until the first does.
  void Wheel() {
    auto [first, last] = history::VisibleRows(v_);
    if (last + 1 >= static_cast<int64_t>(v_.live->history_rows.entries.size())) down_ = false;
    if (first <= 0) down_ = true;
    gui::Size s = host_.desc().size;
    host_.Wheel({s.w / 2, s.h / 2}, {0, down_ ? 90.0f : -90.0f});
  }
  double held_bytes() const { return held_; }
  const ViewState& view() const { return v_; }

 private:
  base::ManualClock clock_{1'765'000'000'000};
  ViewState v_;
  desktopkit::Kit kit_ = desktopkit::For(false);
  RowCache cache_;
  ListHooks hooks_;
  gui::HeadlessHost host_;
  double before_ = 0, held_ = 0;
  bool down_ = true;
};

void ScrollFrames(benchmark::State& state, const std::string& layout, gui::Size size) {
  Page page(layout, size, static_cast<int>(state.range(0)));
  std::vector<double> wall, cpu;
  int copied = 0;
  for (auto _ : state) {
    page.Wheel();
    const auto t0 = std::chrono::steady_clock::now();
    const std::clock_t c0 = std::clock();
    gui::FrameStats s = page.Frame();
    const std::clock_t c1 = std::clock();
    wall.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    cpu.push_back(1000.0 * double(c1 - c0) / CLOCKS_PER_SEC);
    copied += s.copied.has_value();
    benchmark::DoNotOptimize(s.frame);
  }
  state.counters["p95_ms"] = P95(wall);
  state.counters["p95_cpu_ms"] = P95(cpu);
  // The share of frames that moved the shown rows or cards by copying their pixels.
  state.counters["copied"] = double(copied) / double(std::max<size_t>(1, wall.size()));
  state.counters["held_MB"] = page.held_bytes() / 1e6;
  state.counters["last_visible"] = double(history::VisibleRows(page.view()).second);
}

void BM_HistoryListScrollFrame(benchmark::State& state) { ScrollFrames(state, "list", {520, 760}); }
// 500 entries: the most the window's live model holds; 100,000: the whole benchmark history.
BENCHMARK(BM_HistoryListScrollFrame)
    ->Arg(500)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(400);

void BM_HistoryGridScrollFrame(benchmark::State& state) { ScrollFrames(state, "grid", {900, 760}); }
BENCHMARK(BM_HistoryGridScrollFrame)
    ->Arg(500)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(400);

}  // namespace
}  // namespace zuvi::desktopui::history

BENCHMARK_MAIN();
