// Frame cost of the plugin marketplace with a catalogue of 1,000 entries, headless at 1x in a
// 1100 x 700 window: with a query typed in the search field (the case timed against the aim of a
// build under 2 ms), while that query is being typed (a keystroke every frame), with a query that
// keeps one entry, and with the whole catalogue listed. A
// tenth of the entries are installed (their cards carry a status tag), one in seven is official.
// Every frame repaints the whole window. Reports the build, layout and paint time per frame and
// the 95th percentile of the build.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/live/live_state.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/marketplace.h"
#include "base/clock.h"
#include "bench/frame_phases.h"
#include "gui/text.h"
#include "gui/window_core.h"

namespace zuvi::desktopui::plugins {
namespace {

constexpr int kEntries = 1000;
constexpr gui::Size kWindow{1100, 700};
constexpr const char* kCategories[] = {"share", "text", "organize", "sync", "other"};

// Entry n: every tenth one's summary holds "cleaner", the others' do not.
api::PluginMarketplace CatalogueOf1000() {
  api::PluginMarketplace m{.version = 1, .source = "local"};
  for (int n = 0; n < kEntries; ++n) {
    api::MarketplaceEntry e;
    e.id = "demo.plugin-" + std::to_string(n);
    e.name = "插件 " + std::to_string(n) + " Toolkit";
    e.author = n % 3 ? "Ana Lima" : "剪贴工坊";
    e.category = kCategories[n % 5];
    e.version = "1." + std::to_string(n % 10) + ".0";
    e.summary = n % 10 == 0 ? "Link cleaner for copied addresses, drops tracking parameters"
                            : "Tidies copied text: white space, line joins and quotes";
    e.description = "A longer description of what the plugin does with each copied item.";
    e.repository = "/plugins/demo-" + std::to_string(n);
    e.official = n % 7 == 0;
    e.capabilities = {"processor"};
    e.i18n["en"] = {.name = "Plugin " + std::to_string(n) + " Toolkit"};
    m.plugins.push_back(std::move(e));
  }
  return m;
}

struct Fixture {
  explicit Fixture(std::string query)
      : core(base::RealClock(), text),
        surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWindow.w, kWindow.h)) {
    v.language = "zh-CN";
    v.live = std::make_unique<LiveState>();
    v.live->marketplace = CatalogueOf1000();
    v.live->marketplace_loaded = true;
    for (int n = 0; n < kEntries; n += 10) {
      api::PluginInfo p;
      p.id = "demo.plugin-" + std::to_string(n);
      p.name = p.id;
      p.version = n % 20 ? "1.0.0" : "0.9.0";
      p.source = "marketplace";
      p.configured_enabled = n % 30 == 0;
      v.live->external_plugins.push_back(std::move(p));
    }
    env.model->page.market_query = std::move(query);
  }
  ~Fixture() { cairo_surface_destroy(surface); }
  gui::FrameStats Run() {
    return core.RunFrame(
        [&](gui::Ui& ui) {
          ui.Root().Children([&] { MarketplaceWorkspace(ui, v, kit, env, float(kWindow.w)); });
        },
        {}, kWindow, 1, surface, true);
  }
  gui::TextEngine text;
  gui::WindowCore core;
  cairo_surface_t* surface;
  ViewState v;
  desktopkit::Kit kit = desktopkit::For(false);
  PluginsEnv env{NewPluginsModel(), nullptr};
};

void RunMarketplace(benchmark::State& state, const std::string& query, size_t cards) {
  Fixture f(query);
  f.Run();  // warm the text caches
  f.Run();
  if (VisibleMarketplaceEntries(f.v, f.env.model->page).size() != cards) {
    state.SkipWithError("the query keeps another number of entries");
    return;
  }
  bench::FramePhases t;
  for (auto _ : state) t.Add(f.Run());
  t.Report(state);
  state.counters["cards"] = double(cards);
}

// "cleaner" keeps a tenth of the catalogue: 100 cards.
void BM_Marketplace1000EntriesWithQuery(benchmark::State& state) {
  RunMarketplace(state, "cleaner", kEntries / 10);
}
// Each frame a keystroke: "cleaner" and "cleane" in turn (both keep the same 100 cards).
void BM_Marketplace1000EntriesTyping(benchmark::State& state) {
  Fixture f("cleaner");
  f.Run();
  f.Run();
  bench::FramePhases t;
  bool shorter = false;
  for (auto _ : state) {
    shorter = !shorter;
    f.env.model->page.market_query = shorter ? "cleane" : "cleaner";
    t.Add(f.Run());
  }
  t.Report(state);
  state.counters["cards"] = double(VisibleMarketplaceEntries(f.v, f.env.model->page).size());
}
void BM_Marketplace1000EntriesWithQueryOfOne(benchmark::State& state) {
  RunMarketplace(state, "plugin-999", 1);
}
void BM_Marketplace1000EntriesListed(benchmark::State& state) {
  RunMarketplace(state, "", kEntries);
}

BENCHMARK(BM_Marketplace1000EntriesWithQuery)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Marketplace1000EntriesTyping)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Marketplace1000EntriesWithQueryOfOne)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Marketplace1000EntriesListed)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace zuvi::desktopui::plugins

BENCHMARK_MAIN();
