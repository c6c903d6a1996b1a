// Frame cost of the quick panel settings page while the selected floating-stack display-mode card
// plays its animation: every frame is 50 ms after the last (on a manual clock), so each one
// composites the next frame of the preview into its bitmap. Headless at 1x in a window as tall as
// the page; the time of a whole frame (build, layout, paint) and its 95th percentile; the aim is
// under 4 ms. Two cases: the frame as a window draws it, repainting only what changed (the card),
// and with the whole 900 x 1400 window repainted every frame (as after a resize). (The frame's own
// timings come from the manual clock, so they are not reported.)
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/settings/pages.h"
#include "app/desktop/internal/desktopui/workspaces/settings/stack_mode_player.h"
#include "base/clock.h"
#include "gui/text.h"
#include "gui/window_core.h"

namespace zuvi::desktopui::settings {
namespace {

constexpr gui::Size kWindow{900, 1400};

double P95(const std::vector<double>& v) {
  std::vector<double> s(v);
  std::sort(s.begin(), s.end());
  return s[std::min(s.size() - 1, size_t(std::ceil(0.95 * double(s.size()))) - 1)];
}

struct Fixture {
  Fixture()
      : core(clock, text),
        surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWindow.w, kWindow.h)) {
    v.language = "zh-CN";
  }
  ~Fixture() { cairo_surface_destroy(surface); }
  gui::FrameStats Run(bool full) {
    clock.Advance(50);
    return core.RunFrame(
        [&](gui::Ui& ui) {
          ui.Root().Children([&] {
            ui.Column("page").Width(gui::Length::Px(880)).Children([&] {
              config::Config cfg;
              bool changed = false;
              PageFrame f{ui, v, kit, false, cfg, changed};
              QuickPanelPage(f, hooks, players);
            });
          });
        },
        {}, kWindow, 1, surface, full);
  }
  base::ManualClock clock;
  gui::TextEngine text;
  gui::WindowCore core;
  cairo_surface_t* surface;
  ViewState v;
  desktopkit::Kit kit = desktopkit::For(false);
  SettingsHooks hooks;
  StackModePreviewPair players;
};

void BM_QuickPanelPageWithAPlayingCard(benchmark::State& state) {
  const bool full = state.range(0) != 0;
  Fixture f;
  f.Run(true);  // warm the text caches and decode the animations
  f.Run(full);
  for (auto _ : state) {
    gui::FrameStats s = f.Run(full);
    benchmark::DoNotOptimize(s.frame);
  }
  if (f.players.cursor.frame_index() <= 0) state.SkipWithError("the card did not play");
}

BENCHMARK(BM_QuickPanelPageWithAPlayingCard)
    ->ArgName("full_repaint")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("p95", P95);

}  // namespace
}  // namespace zuvi::desktopui::settings

BENCHMARK_MAIN();
