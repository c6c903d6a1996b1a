#include "app/desktop/internal/desktopkit/nav_geometry.h"

#include <gtest/gtest.h>

namespace zuvi::desktopkit {
namespace {

TEST(ToolbarLayout, BudgetAndBreakpoints) {
  struct Case {
    float window, scale, sidebar, lead, trail;
    ToolbarMetrics want;
  } cases[] = {
      {1000, 0, 250, 0, 144, {582, true, false, false}},
      {1000, 1, 0, 0, 0, {968, false, false, false}},
      {1400, 2, 0, 0, 0, {668, false, false, false}},  // the content scale divides the width
      {600, 1, 0, 144, 144, {296, true, true, true}},
      {500, 1, 250, 0, 0, {218, true, true, true}},
      {100, 1, 250, 0, 0, {0, true, true, true}},  // never negative
      {0, 1, 0, 0, 0, {0, true, true, true}},      // no frame
      {512, 1, 0, 0, 0, {480, true, false, false}},
      {511, 1, 0, 0, 0, {479, true, true, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToolbarLayout(c.window, c.scale, c.sidebar, c.lead, c.trail), c.want)
        << c.window << " " << c.sidebar << " " << c.lead << " " << c.trail;
  }
}

TEST(SplitGeometry, SidebarWidths) {
  struct Case {
    float width;
    bool sidebar, rail, shown;
    float want;
  } cases[] = {
      {0, true, false, false, 250}, {0, true, true, true, 214}, {0, true, true, false, 266},
      {300, true, true, true, 300}, {-5, true, false, false, 250}, {300, false, false, false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitSidebarWidth(c.width, c.sidebar, c.rail, c.shown), c.want)
        << c.width << c.sidebar << c.rail << c.shown;
  }
}

TEST(SplitGeometry, DrawerClamps) {
  struct Case {
    float width, logical, inset, want;
  } cases[] = {
      {436, 500, 0, 320},   // 0.54 * 500 = 270 is raised to 320
      {436, 500, 12, 320},  // 500 - 24 still leaves 476
      {0, 300, 16, 268},    // min(436, 320), then the window less both insets
      {0, 1200, 0, 436},    // wide: the given width
      {600, 1000, 0, 540},  // 0.54 * 1000
      {0, 0, 16, 436},      // no frame: unclamped
      {0, 20, 16, 320},     // the insets swallow the window: only the first clamp holds
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(SplitDrawerWidth(c.width, c.logical, c.inset), c.want)
        << c.width << " " << c.logical << " " << c.inset;
  }
  EXPECT_FLOAT_EQ(SplitLogicalWidth(1000, 1.25f), 800);
  EXPECT_FLOAT_EQ(SplitLogicalWidth(1000, 0), 1000);
}

TEST(ActivityRailMarker, VerticalOffsets) {
  struct Case {
    const char* name;
    int primary, secondary;
    RailActive active;
    bool transfer;
    float height;
    std::optional<float> want;
  } cases[] = {
      {"fourth primary", 4, 1, {true, 3}, false, 700, 158},
      {"first primary, no layout yet", 4, 1, {true, 0}, false, 0, 8},
      {"settings with transfers", 4, 1, {false, 0}, true, 700, 646},
      {"settings without transfers", 4, 1, {false, 0}, false, 700, 646},
      {"first frame of a secondary item", 4, 1, {false, 0}, false, 0, std::nullopt},
      {"short rail: primary group reaches down", 4, 1, {false, 0}, false, 250, 222},
      {"second secondary item", 4, 2, {false, 1}, false, 700, 646},
      {"nothing active", 4, 1, {false, -1}, false, 700, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ActivityRailActiveY(c.primary, c.secondary, c.active, c.transfer, c.height), c.want)
        << c.name;
  }
}

TEST(ActivityRailMarker, StripOffsets) {
  auto m = ActivityRailStripMarker(4, 1, 2, false, 340);
  ASSERT_TRUE(m);
  EXPECT_FLOAT_EQ(m->width, 61.6f);
  EXPECT_FLOAT_EQ(m->x, 139.2f);
  // With the transfer entry, items of the secondary group shift past it.
  auto t = ActivityRailStripMarker(4, 1, 4, true, 384);
  ASSERT_TRUE(t);
  EXPECT_FLOAT_EQ(t->width, 61.6f);
  EXPECT_FLOAT_EQ(t->x, 8 + 4 * 65.6f + 44);
  EXPECT_FALSE(ActivityRailStripMarker(4, 1, 2, false, 0));
  EXPECT_FALSE(ActivityRailStripMarker(4, 1, -1, false, 340));
  EXPECT_FALSE(ActivityRailStripMarker(0, 0, 0, false, 340));
}

TEST(WorkspaceFrame, HairlinePath) {
  EXPECT_FALSE(WorkspaceFramePath(0, 0, 0, 10, 8));
  EXPECT_FALSE(WorkspaceFramePath(0, 0, 10, -1, 8));
  auto p = WorkspaceFramePath(10, 20, 100, 50, 8);
  ASSERT_TRUE(p);
  EXPECT_FLOAT_EQ(p->start.x, 10.5f);
  EXPECT_FLOAT_EQ(p->start.y, 70);
  EXPECT_FLOAT_EQ(p->corner_start.y, 20.5f + 7.5f);
  EXPECT_TRUE(p->curve);
  EXPECT_FLOAT_EQ(p->c1.y, 28 - 0.5522848f * 7.5f);
  EXPECT_FLOAT_EQ(p->corner_end.x, 18);
  EXPECT_FLOAT_EQ(p->end.x, 110);
  // A radius larger than the box is held to its shorter side; 0 draws a square corner.
  EXPECT_FLOAT_EQ(WorkspaceFramePath(0, 0, 6, 4, 99)->corner_end.x, 4);
  EXPECT_FALSE(WorkspaceFramePath(0, 0, 6, 4, 0)->curve);
}

}  // namespace
}  // namespace zuvi::desktopkit
