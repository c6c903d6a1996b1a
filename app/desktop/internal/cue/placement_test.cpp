#include "app/desktop/internal/cue/placement.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace zuvi::cue {
namespace {

TEST(CuePlacementTest, BottomCentre) {
  struct Case {
    std::optional<Area> work, bounds;
    int width;
    gui::ScreenPoint want;
  };
  const std::vector<Case> cases = {
      {Area{0, 0, 3000, 1000}, std::nullopt, 264, {1368, 894}},
      {Area{100, 20, 3000, 1000}, Area{0, 0, 3100, 1100}, 264, {1468, 914}},
      {Area{0, 40, 800, 50}, std::nullopt, 200, {300, 48}},          // 8 below the top at least
      {Area{0, 0, 0, 0}, Area{10, 0, 1920, 1080}, 301, {819, 974}},  // halving rounds to zero
      {std::nullopt, Area{0, 0, -5, 10}, 264, {0, 0}},
      {Area{0, 0, 100, 100}, std::nullopt, 264, {-82, 8}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BottomCentre(c.work, c.bounds, c.width), c.want) << c.want.x << "," << c.want.y;
  }
}

TEST(CuePlacementTest, TheWindowGrowsAroundThePillWhichKeepsItsPlace) {
  struct Case {
    gui::Insets stage;
    int pill_w;
    WindowSize size;
    gui::ScreenPoint at;
  };
  const Area work{0, 0, 3000, 1000};
  const std::vector<Case> cases = {
      // The pill's own frame: 64 wider than the pill, 100 high, where BottomCentre puts it.
      {gui::Insets{14, 32, 42, 32}, 200, {264, 100}, {1368, 894}},
      // More room: the pill stays at (1400, 908), 48 above the work area's bottom.
      {gui::Insets{45, 61, 77, 61}, 200, {322, 166}, {1339, 863}},
      {gui::Insets{44.2f, 60.5f, 76.1f, 61}, 200, {322, 166}, {1339, 863}},  // whole pixels
      {gui::Insets{20, 40, 50, 30}, 301, {371, 114}, {1319, 888}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CueWindowSize(c.pill_w, c.stage), c.size) << c.size.w << "x" << c.size.h;
    const gui::ScreenPoint at = CueWindowOrigin(work, std::nullopt, c.pill_w, c.stage);
    EXPECT_EQ(at, c.at) << at.x << "," << at.y;
    const gui::ScreenPoint frame = BottomCentre(work, std::nullopt, c.pill_w + 64);
    EXPECT_EQ(at.x + static_cast<int>(std::ceil(c.stage.left)), frame.x + 32);
    EXPECT_EQ(at.y + static_cast<int>(std::ceil(c.stage.top)), frame.y + 14);
  }
}

TEST(CuePlacementTest, InputRegionIsTheStadiumInWholeRows) {
  // A 40 x 10 pill at fractional coordinates: rows 11 to 19 (ceil 10.5 to floor 20.5, exclusive).
  std::vector<gui::RegionRect> region = PillInputRegion(5.5f, 10.5f, 40, 10);
  ASSERT_FALSE(region.empty());
  EXPECT_EQ(region.front().y, 11);
  EXPECT_EQ(region.back().y + region.back().h, 20);
  int rows = 0;
  for (size_t i = 0; i < region.size(); ++i) {
    rows += region[i].h;
    EXPECT_GE(region[i].x, 6);
    EXPECT_LE(region[i].x + region[i].w, 45);
    if (i > 0) {  // merged: neighbours differ in extent
      EXPECT_TRUE(region[i].x != region[i - 1].x || region[i].w != region[i - 1].w);
      EXPECT_EQ(region[i].y, region[i - 1].y + region[i - 1].h);
    }
  }
  EXPECT_EQ(rows, 9);
  // The middle rows span the straight part; the ends are inset by the round caps.
  EXPECT_LT(region.front().w, region[region.size() / 2].w);

  // A 44-high pill (the cue's) merges its straight middle into few rectangles.
  std::vector<gui::RegionRect> pill = PillInputRegion(32, 14, 300, 44);
  int total = 0;
  for (const auto& r : pill) total += r.h;
  EXPECT_EQ(total, 44);
  EXPECT_LE(pill.size(), 44u);
  EXPECT_EQ(pill.front().y, 14);
  // Its widest rows span nearly the whole width (the caps round even the middle rows in a pixel).
  int widest = 0;
  for (const auto& r : pill) widest = std::max(widest, r.w);
  EXPECT_GE(widest, 298);
  EXPECT_LE(widest, 300);
  EXPECT_TRUE(PillInputRegion(0, 0, 0, 10).empty());
}

}  // namespace
}  // namespace zuvi::cue
