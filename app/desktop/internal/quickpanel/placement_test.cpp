#include "app/desktop/internal/quickpanel/placement.h"

#include <gtest/gtest.h>

#include <string>

namespace zuvi::quickpanel {
namespace {

// One 1920x1080 display at scale 1 with a task bar of 40 at the bottom.
Display Plain(int64_t id = 1, bool primary = true) {
  return {.ID = id,
          .Bounds = {0, 0, 1920, 1080},
          .WorkArea = {0, 0, 1920, 1040},
          .ScaleFactor = 1.0,
          .Primary = primary};
}

PhysicalMonitor PlainMonitor(int64_t id = 1) { return {.ID = id, .Bounds = {0, 0, 1920, 1080}}; }

PlacementAnchor Cursor(int64_t x, int64_t y) {
  PlacementAnchor a;
  a.HasCursor = true;
  a.Cursor = {x, y};
  a.Monitors = {PlainMonitor()};
  return a;
}

PlacementAnchor Caret(Rect r, AnchorKind kind = AnchorKind::kCaret) {
  PlacementAnchor a = Cursor(100, 100);
  a.Kind = kind;
  a.Rect = r;
  return a;
}

TEST(PlacementTest, ResolvePlacementTable) {
  struct Case {
    std::string name;
    std::string mode;
    int64_t width, height;
    std::vector<Display> displays;
    PlacementAnchor anchor;
    std::optional<Point> want;
  };
  const std::vector<Display> one = {Plain()};
  PlacementAnchor no_cursor_caret = Caret({500, 500, 2, 0});
  no_cursor_caret.HasCursor = false;
  const std::vector<Display> two_no_primary = {
      {.ID = 7, .Bounds = {-1000, 0, 1000, 800}, .ScaleFactor = 1.0},
      {.ID = 8, .Bounds = {0, 0, 1920, 1080}, .ScaleFactor = 1.0}};
  const std::vector<Display> two_second_primary = {
      {.ID = 7, .Bounds = {-1000, 0, 1000, 800}, .ScaleFactor = 1.0},
      {.ID = 8, .Bounds = {0, 0, 1920, 1080}, .ScaleFactor = 1.0, .Primary = true}};
  const std::vector<Display> narrow = {{.ID = 1, .Bounds = {0, 0, 410, 1000}, .ScaleFactor = 1.0}};
  const std::vector<Display> tiny = {{.ID = 1, .Bounds = {50, 0, 300, 1000}, .ScaleFactor = 1.0}};
  const std::vector<Case> cases = {
      {"no displays", "center", 400, 500, {}, {}, std::nullopt},
      {"zero width", "center", 0, 500, one, {}, std::nullopt},
      {"zero height", "cursor", 400, 0, one, Cursor(10, 10), std::nullopt},
      {"center in the work area", "center", 400, 500, one, {}, Point{760, 270}},
      {"unknown mode is center", "top", 400, 500, one, Cursor(10, 10), Point{760, 270}},
      {"cursor right and below", "cursor", 400, 500, one, Cursor(100, 100), Point{108, 110}},
      {"cursor near right edge goes left", "cursor", 400, 500, one, Cursor(1800, 100),
       Point{1392, 110}},
      {"cursor near bottom goes above", "cursor", 400, 500, one, Cursor(100, 1000),
       Point{108, 490}},
      // Neither side has room in a 410-wide area: the right has more room (400 - 16 > 10 - 16),
      // and the clamp keeps a margin of (410 - 400) / 2 = 5.
      {"no room either side, more on the right", "cursor", 400, 500, narrow, Cursor(10, 100),
       Point{5, 110}},
      {"no room either side, more on the left", "cursor", 400, 500, narrow, Cursor(400, 100),
       Point{5, 110}},
      {"panel wider than the area sits at its left edge",
       "center",
       400,
       500,
       tiny,
       {},
       Point{50, 250}},
      {"caret below the caret", "caret", 400, 500, one, Caret({300, 200, 2, 20}), Point{300, 226}},
      {"caret near the bottom goes above", "caret", 400, 500, one, Caret({300, 900, 2, 20}),
       Point{300, 394}},
      {"input rectangle aligns left", "caret", 400, 300, one,
       Caret({640, 100, 300, 30}, AnchorKind::kInput), Point{640, 136}},
      {"caret kind none falls back to cursor", "caret", 400, 500, one,
       Caret({300, 200, 2, 20}, AnchorKind::kNone), Point{108, 110}},
      {"caret of height 0 falls back to cursor", "caret", 400, 500, one, Caret({300, 200, 2, 0}),
       Point{108, 110}},
      {"caret without caret or cursor is centred", "caret", 400, 500, one, no_cursor_caret,
       Point{760, 270}},
      {"two displays, primary used", "center", 400, 400, two_second_primary, {}, Point{760, 340}},
      {"two displays, first used without a primary",
       "center",
       400,
       400,
       two_no_primary,
       {},
       Point{-700, 200}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolvePlacement(c.mode, c.width, c.height, c.displays, c.anchor), c.want) << c.name;
  }
}

TEST(PlacementTest, CenterFollowsTheTargetWindowThenThePointer) {
  std::vector<Display> displays = {Plain(1, true),
                                   {.ID = 2, .Bounds = {1920, 0, 1536, 864}, .ScaleFactor = 1.25}};
  PlacementAnchor a;
  a.Monitors = {PlainMonitor(1), {.ID = 2, .Bounds = {1920, 0, 1920, 1080}}};
  a.HasWindow = true;
  a.Window = {2000, 100, 800, 600};
  // On display 2 (work area = bounds): x = 1920 + (1536 - 400) / 2, y = (864 - 400) / 2.
  EXPECT_EQ(ResolvePlacement("center", 400, 400, displays, a), (Point{2488, 232}));
  a.HasWindow = false;
  a.HasCursor = true;
  a.Cursor = {2500, 500};
  EXPECT_EQ(ResolvePlacement("center", 400, 400, displays, a), (Point{2488, 232}));
  a.HasCursor = false;
  EXPECT_EQ(ResolvePlacement("center", 400, 400, displays, a), (Point{760, 320}));
}

TEST(PlacementTest, LogicalAnchorsAreUsedAsDIP) {
  std::vector<Display> displays = {Plain(1, true),
                                   {.ID = 2, .Bounds = {1920, 0, 1920, 1080}, .ScaleFactor = 2}};
  PlacementAnchor a;
  a.Logical = true;
  a.HasCursor = true;
  a.Cursor = {2000, 100};
  EXPECT_EQ(ResolvePlacement("cursor", 400, 500, displays, a), (Point{2008, 110}));
  // A point outside every display goes to the nearest one (display 2 at distance 100).
  a.Cursor = {3940, 100};
  EXPECT_EQ(ResolvePlacement("cursor", 400, 500, displays, a), (Point{3432, 110}));
  a.Kind = AnchorKind::kCaret;
  a.Rect = {100, 100, 2, 20};
  EXPECT_EQ(ResolvePlacement("caret", 400, 500, displays, a), (Point{100, 126}));
  // A logical caret rectangle outside every display: the cursor is used instead.
  a.Rect = {-50, 100, 2, 20};
  EXPECT_EQ(ResolvePlacement("caret", 400, 500, displays, a), (Point{3432, 110}));
}

TEST(PlacementTest, PhysicalToDIPConversion) {
  const std::vector<Display> displays = {
      {.ID = 5, .Bounds = {100, 50, 1536, 864}, .ScaleFactor = 1.25}};
  const std::vector<PhysicalMonitor> monitors = {{.ID = 5, .Bounds = {0, 0, 1920, 1080}}};
  struct Case {
    int64_t x, y;
    Point want;
  };
  for (const Case& c : std::vector<Case>{
           {1000, 0, {900, 50}},            // 1000 physical pixels at DPI 120 are 800 DIP
           {-1, -1, {99, 49}},              // floor, not truncation toward zero
           {5000, 500, {100 + 4000, 450}},  // outside every monitor: the nearest one
       }) {
    std::optional<DIPPoint> p = PhysicalPointToDIP(c.x, c.y, monitors, displays);
    ASSERT_TRUE(p) << c.x;
    EXPECT_EQ(p->At, c.want) << c.x;
    EXPECT_EQ(p->On.ID, 5);
  }
  std::optional<DIPRect> r = PhysicalRectToDIP(0, 0, 381, 10, monitors, displays);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Area, (Rect{100, 50, 305, 8}));

  EXPECT_FALSE(PhysicalPointToDIP(0, 0, {}, displays));
  EXPECT_FALSE(PhysicalPointToDIP(0, 0, monitors, {}));
  EXPECT_FALSE(PhysicalPointToDIP(0, 0, {{.ID = 6, .Bounds = {0, 0, 10, 10}}}, displays));
}

TEST(PlacementTest, BestMonitorByOverlapThenDistance) {
  const std::vector<Display> displays = {{.ID = 1, .Bounds = {0, 0, 1000, 1000}},
                                         {.ID = 2, .Bounds = {1000, 0, 1000, 1000}}};
  const std::vector<PhysicalMonitor> monitors = {{.ID = 1, .Bounds = {0, 0, 1000, 1000}},
                                                 {.ID = 2, .Bounds = {1000, 0, 1000, 1000}}};
  // 300 pixels on monitor 1, 500 on monitor 2.
  std::optional<DIPRect> r = PhysicalRectToDIP(700, 0, 800, 100, monitors, displays);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->On.ID, 2);
  // Below both monitors, nearer to monitor 2.
  std::optional<DIPPoint> p = PhysicalPointToDIP(1500, 1200, monitors, displays);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->On.ID, 2);
}

TEST(PlacementTest, DisplayDPI) {
  struct Case {
    double scale;
    int64_t want;
  };
  for (const Case& c : std::vector<Case>{{0, 96},
                                         {-1, 96},
                                         {1, 96},
                                         {1.25, 120},
                                         {1.5, 144},
                                         {2, 192},
                                         {1.0052, 96},
                                         {1.0053, 97}}) {
    EXPECT_EQ(DisplayDPI({.ScaleFactor = c.scale}), c.want) << c.scale;
  }
}

TEST(PlacementTest, CaretPlausibility) {
  const Rect window = {100, 100, 800, 600};
  struct Case {
    std::string name;
    Rect rect;
    bool has_window;
    bool want;
  };
  for (const Case& c : std::vector<Case>{
           {"ordinary caret", {200, 200, 2, 20}, true, true},
           {"zero-width caret", {200, 200, 0, 20}, true, true},
           {"height 0", {200, 200, 2, 0}, true, false},
           {"height 400", {200, 200, 2, 400}, true, true},
           {"height 401", {200, 200, 2, 401}, true, false},
           {"width 401", {200, 200, 401, 20}, true, false},
           {"no window: only the size counts", {5000, 5000, 2, 20}, false, true},
           {"within the slack left of the window", {69, 200, 0, 20}, true, true},
           {"40 beyond the right edge", {940, 200, 2, 20}, true, false},
           {"40 above the top", {200, 40, 2, 20}, true, false},
       }) {
    EXPECT_EQ(CaretRectPlausible(c.rect, c.has_window, window), c.want) << c.name;
  }
  EXPECT_TRUE(CaretRectPlausible({5000, 5000, 2, 20}, true, {0, 0, 0, 0}));
}

TEST(PlacementTest, InputControlPlausibility) {
  struct Limits {
    int64_t dpi, min_w, min_h, max_h;
  };
  for (const Limits& l : std::vector<Limits>{
           {96, 20, 10, 80}, {120, 25, 13, 100}, {144, 30, 15, 120}, {192, 40, 20, 160}}) {
    EXPECT_TRUE(InputControlRectPlausible({0, 0, l.min_w, l.min_h}, l.dpi, false, {})) << l.dpi;
    EXPECT_TRUE(InputControlRectPlausible({0, 0, l.min_w, l.max_h}, l.dpi, false, {})) << l.dpi;
    EXPECT_FALSE(InputControlRectPlausible({0, 0, l.min_w - 1, l.min_h}, l.dpi, false, {}))
        << l.dpi;
    EXPECT_FALSE(InputControlRectPlausible({0, 0, l.min_w, l.min_h - 1}, l.dpi, false, {}))
        << l.dpi;
    EXPECT_FALSE(InputControlRectPlausible({0, 0, l.min_w, l.max_h + 1}, l.dpi, false, {}))
        << l.dpi;
  }
  EXPECT_TRUE(InputControlRectPlausible({0, 0, 20, 10}, 0, false, {}));  // dpi 0 counts as 96
  const Rect window = {0, 0, 800, 100};
  EXPECT_TRUE(InputControlRectPlausible({10, 10, 200, 30}, 96, true, window));
  EXPECT_FALSE(InputControlRectPlausible({10, 10, 200, 50}, 96, true, window));   // half as tall
  EXPECT_FALSE(InputControlRectPlausible({10, 200, 200, 30}, 96, true, window));  // far below
}

}  // namespace
}  // namespace zuvi::quickpanel
