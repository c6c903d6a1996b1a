// Frame cost of the GUI layer: a full frame of 200 shadowed cards with mixed CJK, Latin and emoji
// text at 1x and 2x, and a frame where one card changed (only its damage is repainted), also with
// colour and shadow transitions on every card. A search over a 15 KB detail text: each frame
// marks the matches of another term, the current match (the next one each frame) marked apart.
// And a toast's box painted whole: its line of text clipped by the rounded box, drawn through an
// opacity group (as it fades) or straight, beside a square box.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "bench/frame_phases.h"
#include "gui/text.h"
#include "gui/window_core.h"

namespace zuvi::gui {
namespace {

constexpr int kCards = 200;
constexpr gui::Size kWindow{1920, 1080};

constexpr std::array<const char*, 4> kTitles = {"会议纪要 Notes 📝", "Wi-Fi 密码 🔑",
                                                "Shopping 购物 🛒", "代码 Code 💻"};
constexpr std::array<const char*, 3> kBodies = {"明天上午十点讨论同步方案 Bring the list!",
                                                "The quick brown fox 敏捷的狐狸 🦊",
                                                "牛奶、鸡蛋 🍎 and coffee ☕"};

// transitions: every card animates its colours and shadow (the state of 200 transitions is kept
// and stepped every frame).
void Cards(Ui& ui, int highlighted, bool transitions) {
  ui.Row("cards").Wrap().Gap(6).Padding(8).Children([&] {
    for (int i = 0; i < kCards; ++i) {
      El card = ui.Button(Key::Index(i));
      if (transitions) {
        card.Transition(kTransitionColors | kTransitionShadow,
                        Motion::Tween(150, kEase).NonMotion());
      }
      card.Size(112, 70)
          .Padding(8)
          .Direction(Direction::kColumn)
          .AlignItems(Align::kStretch)
          .Gap(4)
          .Radius(10)
          .Background(i == highlighted ? Color::Rgb(0xeff6ff) : Color::Rgb(0xffffff))
          .Border(1, Color::Rgb(0xe5e7eb))
          .Shadow(Shadow{0, 2, 8, 0, Color::Rgba(0x00000022)})
          .Children([&] {
            ui.Text(kTitles[size_t(i) % kTitles.size()]).FontSize(12).SingleLine();
            ui.Text(kBodies[size_t(i) % kBodies.size()]).FontSize(11).LineHeight(15).MaxLines(2);
          });
    }
  });
}

struct Fixture {
  explicit Fixture(float scale)
      : core(base::RealClock(), text),
        scale(scale),
        surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(kWindow.w * scale),
                                           int(kWindow.h * scale))) {
    core.SetClearColor(Color::Rgb(0xf3f4f6));
  }
  ~Fixture() { cairo_surface_destroy(surface); }
  FrameStats Run(bool full) {
    return core.RunFrame([&](Ui& ui) { Cards(ui, highlighted, transitions); }, {}, kWindow, scale,
                         surface, full);
  }
  TextEngine text;
  WindowCore core;
  float scale;
  cairo_surface_t* surface;
  int highlighted = -1;
  bool transitions = false;
};

double P95(const std::vector<double>& v) {
  std::vector<double> s(v);
  std::sort(s.begin(), s.end());
  return s[std::min(s.size() - 1, size_t(std::ceil(0.95 * double(s.size()))) - 1)];
}

void BM_FullFrame(benchmark::State& state) {
  Fixture f(float(state.range(0)));
  f.Run(true);  // warm the text and shadow caches
  zuvi::bench::FramePhases phases;
  for (auto _ : state) phases.Add(f.Run(true));
  // Where a frame goes, in milliseconds: building the tree, layout and prepare, painting.
  phases.Report(state);
}

void BM_OneCardChanged(benchmark::State& state) {
  Fixture f(float(state.range(0)));
  f.transitions = state.range(1) != 0;
  f.Run(true);
  int i = 0;
  for (auto _ : state) {
    f.highlighted = (i++ % 2) ? 17 : -1;
    FrameStats s = f.Run(false);
    benchmark::DoNotOptimize(s.damage.rects().size());
  }
}

BENCHMARK(BM_FullFrame)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("p95", P95);
// Args: scale, transitions on every card.
BENCHMARK(BM_OneCardChanged)
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("p95", P95);

// About 15 KB of mixed Latin and CJK lines, as a history entry's detail shows it.
std::string DetailText() {
  std::string t;
  for (int i = 0; t.size() < 15000; ++i) {
    t +=
        "line " + std::to_string(i) + ": sync the clipboard history 同步剪贴板历史 between devices";
    t += i % 3 == 0 ? " and keep the synchronised notes\n" : "\n";
  }
  return t;
}

// The text split at the matches of term, the matches marked as a search marks them, the
// current-th match in its own colour.
std::vector<RichSpan> Marked(std::string_view text, std::string_view term, size_t current) {
  SpanStyle plain, mark, current_mark;
  plain.color = Color::Rgb(0x111827);
  mark.color = Color::Rgb(0x1e3a8a);
  mark.background = Color::Rgb(0xfde68a);
  current_mark = mark;
  current_mark.background = Color::Rgb(0xf59e0b);
  std::vector<RichSpan> spans;
  size_t at = 0;
  for (size_t m = text.find(term); m != std::string_view::npos; m = text.find(term, at)) {
    if (m > at) spans.push_back({text.substr(at, m - at), plain});
    spans.push_back({text.substr(m, term.size()), current-- == 0 ? current_mark : mark});
    at = m + term.size();
  }
  if (at < text.size()) spans.push_back({text.substr(at), plain});
  return spans;
}

void BM_DetailTextNewMarks(benchmark::State& state) {
  TextEngine text;
  WindowCore core(base::RealClock(), text);
  core.SetClearColor(Color::Rgb(0xffffff));
  const float scale = float(state.range(0));
  const gui::Size window{900, 700};
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(window.w * scale), int(window.h * scale));
  const std::string detail = DetailText();
  // Every frame's marks are new to the text engine and move all over the text.
  constexpr std::array<std::string_view, 2> kTerms = {"sync", "the"};
  std::vector<RichSpan> spans;
  auto view = [&](Ui& ui) {
    ui.Scroll("detail").Size(900, 700).Padding(16).Children(
        [&] { ui.SelectableText(spans, {}, "text").FontSize(13).LineHeight(20); });
  };
  spans = Marked(detail, kTerms[0], 0);
  core.RunFrame(view, {}, window, scale, surface, true);
  size_t i = 0;
  zuvi::bench::FramePhases phases;
  for (auto _ : state) {
    ++i;
    spans = Marked(detail, kTerms[i % kTerms.size()], i);
    phases.Add(core.RunFrame(view, {}, window, scale, surface, false));
  }
  // The time also counts making the marks, outside the frame.
  phases.Report(state);
  state.counters["text_bytes"] = double(detail.size());
  cairo_surface_destroy(surface);
}
// Arg: scale.
BENCHMARK(BM_DetailTextNewMarks)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// A toast as the window shows it: a rounded, clipping box with a shadow and one line of text cut
// at its edge, painted whole every frame. Args: scale, rounded (the clip follows the corners),
// fading (an opacity below 1 paints the box through a group).
void BM_ClippedToastLine(benchmark::State& state) {
  TextEngine text;
  WindowCore core(base::RealClock(), text);
  core.SetClearColor(Color::Rgb(0xf3f4f6));
  const float scale = float(state.range(0));
  const bool rounded = state.range(1) != 0, fading = state.range(2) != 0;
  const gui::Size window{480, 120};
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(window.w * scale), int(window.h * scale));
  auto view = [&](Ui& ui) {
    ui.Root().Padding(20).Children([&] {
      El toast = ui.Row("toast");
      toast.Size(360, 44)
          .Padding(8, 14)
          .Radius(rounded ? 12.0f : 0.0f)
          .Clip()
          .Background(Color::Rgb(0x1f2937))
          .Shadow(Shadow{0, 4, 16, 0, Color::Rgba(0x00000040)});
      if (fading) toast.Opacity(0.92f);
      toast.Children([&] {
        ui.Text("已复制到剪贴板 Copied to the clipboard, and synced to 3 devices 📋 ✓")
            .FontSize(14)
            .TextColor(Color::Rgb(0xffffff))
            .SingleLine();
      });
    });
  };
  core.RunFrame(view, {}, window, scale, surface, true);
  zuvi::bench::FramePhases phases;
  for (auto _ : state) phases.Add(core.RunFrame(view, {}, window, scale, surface, true));
  phases.Report(state);
  cairo_surface_destroy(surface);
}
BENCHMARK(BM_ClippedToastLine)
    ->ArgsProduct({{1, 2}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zuvi::gui

BENCHMARK_MAIN();
