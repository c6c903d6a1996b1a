#include "app/desktop/internal/desktopui/workspaces/audit/perf_background_stats.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::audit {
namespace {

constexpr uint64_t kMB = 1 << 20;

BackgroundProcess Process(std::string id, double peak_cpu, bool memory, uint64_t peak_mem) {
  BackgroundProcess p;
  p.id = std::move(id);
  p.name = p.id;
  p.peak_cpu_percent = peak_cpu;
  p.avg_cpu_percent = peak_cpu / 2;
  p.memory_supported = memory;
  p.peak_memory_bytes = peak_mem;
  p.avg_memory_bytes = peak_mem / 2;
  return p;
}

TEST(PerfBackgroundStats, CPUFigures) {
  struct Case {
    double avg, peak;
    double avg_gauge, peak_gauge;
    int64_t share;
  };
  const Case cases[] = {
      {3, 12, 0.25, 0.48, 25}, {0, 0, 0, 0, 0},         {5, 0, 0, 0, 0},
      {1, 30, 1 / 30.0, 1, 3}, {1, 8, 0.125, 0.32, 13},  // 12.5 rounds away from zero
      {12, 10, 1, 0.4, 120},
  };
  for (const Case& c : cases) {
    BackgroundWindow w;
    w.total_avg_cpu_percent = c.avg;
    w.total_peak_cpu_percent = c.peak;
    BackgroundStatFigures f = BackgroundStats(w, 0);
    EXPECT_NEAR(f.cpu_avg_gauge, c.avg_gauge, 1e-9) << c.avg << "/" << c.peak;
    EXPECT_NEAR(f.cpu_peak_gauge, c.peak_gauge, 1e-9) << c.avg << "/" << c.peak;
    EXPECT_EQ(f.cpu_share, c.share) << c.avg << "/" << c.peak;
  }
}

TEST(PerfBackgroundStats, MemoryFigures) {
  struct Case {
    bool supported;
    uint64_t avg, peak, gui;
    bool memory, saving;
    double delta, avg_gauge, peak_gauge;
  };
  const Case cases[] = {
      {true, 40 * kMB, 50 * kMB, 41 * kMB, true, false, 10, 0.8, 50 / 120.0},
      {true, 40 * kMB, 50 * kMB, 41 * kMB + kMB / 2, true, true, 1.5, 0.8, 50 / 120.0},
      {true, 40 * kMB, 30 * kMB, 0, true, false, 0, 1, 0.25},  // no negative swing
      {true, 60 * kMB, 150 * kMB, 0, true, false, 90, 0.4, 1},
      {true, 0, 0, 0, true, false, 0, 0, 0},
      {false, 40 * kMB, 0, 0, false, false, 0, 0, 0},  // an average alone is no memory data
      {false, 40 * kMB, 60 * kMB, 0, true, false, 20, 40 / 60.0, 0.5},
  };
  for (const Case& c : cases) {
    BackgroundWindow w;
    w.memory_supported = c.supported;
    w.total_avg_memory_bytes = c.avg;
    w.total_peak_memory_bytes = c.peak;
    BackgroundStatFigures f = BackgroundStats(w, c.gui);
    std::string name = std::to_string(c.avg / kMB) + "/" + std::to_string(c.peak / kMB);
    EXPECT_EQ(f.memory, c.memory) << name;
    EXPECT_EQ(f.saving, c.saving) << name;
    EXPECT_NEAR(f.memory_delta, c.delta, 1e-9) << name;
    EXPECT_NEAR(f.mem_avg_gauge, c.avg_gauge, 1e-9) << name;
    EXPECT_NEAR(f.mem_peak_gauge, c.peak_gauge, 1e-9) << name;
  }
}

TEST(PerfBackgroundStats, ScalesAndSlots) {
  BackgroundWindow w;
  w.processes = {Process("a", 4, true, 20 * kMB), Process("b", 9, false, 900 * kMB)};
  BackgroundScales low = BackgroundScalesOf(w);
  EXPECT_EQ(low.cpu, 10);
  EXPECT_EQ(low.memory_mb, 50) << "memory of an unsupported process is not counted";
  w.on_demand = {Process("c", 40, true, 80 * kMB)};
  BackgroundScales high = BackgroundScalesOf(w);
  EXPECT_EQ(high.cpu, 40) << "both lists share the scales";
  EXPECT_EQ(high.memory_mb, 80);

  struct Slot {
    int position;
    std::string id;
    int want;
  };
  const Slot slots[] = {{7, "system.vazez", 0},  {7, "system.quick_panel", 1},
                        {7, "system.helper", 2}, {7, "system.cue", 4},
                        {0, "system.stack", 5},  {3, "system.gui", 3},
                        {9, "plugin", 9}};
  for (const Slot& s : slots) EXPECT_EQ(PerfBackgroundSlot(s.position, s.id), s.want) << s.id;
}

// The lists of one window drawn alone.
class PerfBackgroundListsTest : public ::testing::Test {
 protected:
  void Show(float page_width) {
    width = page_width;
    host.SetSize({page_width, 900});
    host.SetView([this](gui::Ui& ui) {
      Palette p = NewPalette(kit);
      Draw d{ui, kit, v, p};
      ui.Root().Children([&] {
        PerfBackgroundStats(d, w, 0, width);
        PerfBackgroundComposition(d, w, width);
        PerfBackgroundProcessList(d, w, width);
        PerfBackgroundOnDemandList(d, w, width);
      });
    });
    host.Frame();
    host.Frame();
  }
  bool Has(std::string_view key) const { return host.LastTree().FindKey(key) != gui::kNoNode; }

  base::ManualClock clock;
  ViewState v;
  desktopkit::Kit kit = desktopkit::For(false);
  BackgroundWindow w;
  float width = 1000;
  gui::HeadlessHost host{clock, gui::HeadlessOptions{{1000, 900}, 1}};
};

TEST_F(PerfBackgroundListsTest, OnDemandCardsPairUpOnWidePages) {
  w.processes = {Process("system.vazez", 2, true, 30 * kMB)};
  w.on_demand = {Process("x", 1, true, kMB), Process("y", 1, false, 0), Process("z", 1, true, kMB)};
  w.on_demand[0].activations = 3;
  Show(1000);
  EXPECT_TRUE(Has("row-0"));
  EXPECT_TRUE(Has("row-2"));
  EXPECT_TRUE(Has("spacer")) << "the last card keeps half the width";
  EXPECT_FALSE(Has("col"));
  EXPECT_TRUE(Has("act")) << "activations shown";
  std::optional<gui::Rect> a = host.Bounds("demand-0"), c = host.Bounds("demand-2");
  ASSERT_TRUE(a && c);
  EXPECT_NEAR(a->w, c->w, 1);
  EXPECT_TRUE(Has("comp"));
  EXPECT_TRUE(Has("cpu-avg")) << "four cards in a row";
  EXPECT_FALSE(Has("r1"));

  Show(700);
  EXPECT_TRUE(Has("col")) << "one column under 760";
  // Stacked pieces keep their own heights: cards, bar blocks and the cells of a narrow row.
  auto stacked = [&](std::string_view upper, std::string_view lower) {
    std::optional<gui::Rect> u = host.Bounds(upper), l = host.Bounds(lower);
    ASSERT_TRUE(u && l) << upper << " " << lower;
    EXPECT_GT(u->h, 12) << upper;
    EXPECT_LE(u->Bottom(), l->y) << upper << " above " << lower;
  };
  stacked("demand-0", "demand-1");
  stacked("cpu", "mem");  // the composition's bar blocks come first
  stacked("id", "nums");  // a narrow resident row: identity above the CPU figures
  EXPECT_FALSE(Has("row-0"));
  EXPECT_TRUE(Has("r1")) << "two rows of stat cards under 820";
  EXPECT_TRUE(Has("r2"));

  w.on_demand.resize(1);
  w.on_demand[0].activations = 0;
  Show(1000);
  EXPECT_TRUE(Has("col")) << "a single card spans the width";
  EXPECT_FALSE(Has("act")) << "no activity pill for 0 activations";
}

TEST_F(PerfBackgroundListsTest, CompositionOnlyWithResidentProcesses) {
  Show(1000);
  EXPECT_FALSE(Has("comp"));
  EXPECT_TRUE(Has("resident")) << "the resident list shows even when empty";
  w.processes = {Process("a", 0, false, 0), Process("b", 4, true, 10 * kMB)};
  Show(1000);
  EXPECT_TRUE(Has("comp"));
  EXPECT_TRUE(Has("l-0")) << "a process without segments is still in the legend";
  EXPECT_TRUE(Has("s-0"));
  EXPECT_FALSE(Has("s-1")) << "one segment per bar: only b has CPU and memory";
}

}  // namespace
}  // namespace zuvi::desktopui::audit
