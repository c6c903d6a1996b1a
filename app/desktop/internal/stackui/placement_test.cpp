// The overlay's style and position rules, with the numbers a user sees on a 1920-wide screen.
#include "app/desktop/internal/stackui/placement.h"

#include <gtest/gtest.h>

namespace zuvi::stackui {
namespace {

using quickpanel::Display;
using quickpanel::Point;
using quickpanel::Rect;

Display Screen(int64_t id, Rect bounds, Rect work, bool primary = false) {
  Display d;
  d.ID = id;
  d.Bounds = bounds;
  d.WorkArea = work;
  d.Primary = primary;
  return d;
}

const std::vector<Display> kOne = {Screen(1, {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true)};
// A secondary screen to the left of the primary one.
const std::vector<Display> kTwo = {Screen(2, {-1280, 0, 1280, 1024}, {-1280, 0, 1280, 1024}),
                                   Screen(1, {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true)};

TEST(WindowSizeTest, PerStyle) {
  EXPECT_EQ(WindowSize(DisplayMode::kControlBar, true), (Size{604, 124}));
  EXPECT_EQ(WindowSize(DisplayMode::kControlBar, false), (Size{604, 124}));
  EXPECT_EQ(WindowSize(DisplayMode::kCursorStack, true), (Size{306, 170}));
  EXPECT_EQ(WindowSize(DisplayMode::kCursorStack, false), (Size{306, 140}));
}

TEST(SelectDisplayModeTest, TheBarWheneverTheCardsCannotServe) {
  struct Case {
    const char* preferred;
    bool shortcuts, pointer;
    size_t displays;
    DisplayMode want;
  } cases[] = {
      {"cursor", true, true, 1, DisplayMode::kCursorStack},
      {"", true, true, 2, DisplayMode::kCursorStack},
      {"cue", true, true, 1, DisplayMode::kControlBar},
      {"cursor", false, true, 1, DisplayMode::kControlBar},  // no keys: the buttons are needed
      {"cursor", true, false, 1, DisplayMode::kControlBar},
      {"cursor", true, true, 0, DisplayMode::kControlBar},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SelectDisplayMode(c.preferred, c.shortcuts, c.pointer, c.displays), c.want)
        << c.preferred << " " << c.shortcuts << c.pointer << c.displays;
  }
}

TEST(CursorStackPositionTest, BesideThePointerFlippedAndKeptInside) {
  struct Case {
    const char* name;
    int64_t px, py, w, h;
    const std::vector<Display>* displays;
    std::optional<Point> want;
  } cases[] = {
      {"free space", 500, 400, 306, 170, &kOne, Point{514, 416}},
      {"100 px from the right edge", 1820, 400, 306, 170, &kOne, Point{1500, 416}},
      {"near the bottom of the work area", 500, 950, 306, 170, &kOne, Point{514, 764}},
      {"bottom right corner", 1900, 1030, 306, 170, &kOne, Point{1580, 844}},
      {"top left corner", 2, 3, 306, 170, &kOne, Point{16, 19}},
      {"on the corner itself", 0, 0, 306, 140, &kOne, Point{14, 16}},
      {"on the left screen", -200, 100, 306, 170, &kTwo, Point{-520, 116}},
      // Right on the right edge: outside the primary, on no screen: the primary is taken.
      {"outside every screen", 5000, 100, 306, 170, &kTwo, Point{1604, 116}},
      {"no size", 500, 400, 0, 170, &kOne, std::nullopt},
      {"no display", 500, 400, 306, 170, nullptr, std::nullopt},
  };
  const std::vector<Display> none;
  for (const Case& c : cases) {
    EXPECT_EQ(ResolveCursorStackPosition(c.px, c.py, c.w, c.h, c.displays ? *c.displays : none),
              c.want)
        << c.name;
  }
}

TEST(ControlBarPositionTest, CentredAboveTheBottomOfTheAnchorsScreen) {
  EXPECT_EQ(ResolveControlBarPosition(604, 124, std::nullopt, kOne), (Point{658, 872}));
  EXPECT_EQ(ResolveControlBarPosition(604, 124, std::nullopt, kTwo), (Point{658, 872}));
  // A window on the left screen takes the bar there.
  EXPECT_EQ(ResolveControlBarPosition(604, 124, Rect{-1000, 100, 400, 300}, kTwo),
            (Point{-942, 856}));
  // An empty anchor counts as none.
  EXPECT_EQ(ResolveControlBarPosition(604, 124, Rect{-1000, 100, 0, 300}, kTwo), (Point{658, 872}));
  // A work area narrower than the bar: pinned 10 px from its left edge.
  const std::vector<Display> narrow = {Screen(1, {0, 0, 500, 300}, {}, true)};
  EXPECT_EQ(ResolveControlBarPosition(604, 124, std::nullopt, narrow), (Point{10, 132}));
  EXPECT_EQ(ResolveControlBarPosition(604, 0, std::nullopt, kOne), std::nullopt);
  EXPECT_EQ(ResolveControlBarPosition(604, 124, std::nullopt, {}), std::nullopt);
  const std::vector<Display> empty = {Screen(1, {}, {}, true)};
  EXPECT_EQ(ResolveControlBarPosition(604, 124, std::nullopt, empty), std::nullopt);
}

}  // namespace
}  // namespace zuvi::stackui
