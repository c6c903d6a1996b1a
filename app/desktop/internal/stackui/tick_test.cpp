// The overlay's tick: the card stack follows the pointer the platform reports, the control bar
// stays, and frames are drawn while the cat animates and every 18th tick.
#include "app/desktop/internal/stackui/tick.h"

#include <gtest/gtest.h>

namespace zuvi::stackui {
namespace {

using stackhelper::Snapshot;

constexpr int64_t kTickNow = 1'800'000'000'000;

// One 1920 by 1080 display at the origin; the pointer where the test puts it, physical.
class FakeScreen final : public quickpanel::PositionResolver, public quickpanel::DisplayLister {
 public:
  std::pair<quickpanel::PlacementAnchor, bool> CapturePlacement(
      std::string_view mode, const quickpanel::Target&) override {
    ++samples;
    EXPECT_EQ(mode, "cursor");
    quickpanel::PlacementAnchor a;
    a.HasCursor = pointer.has_value();
    if (pointer) a.Cursor = *pointer;
    a.Logical = true;
    return {a, true};
  }
  std::vector<quickpanel::Display> Displays() override {
    return {{1, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1.0, true}};
  }
  std::optional<quickpanel::Point> pointer;
  int samples = 0;
};

Snapshot Collecting(std::string event = "started") {
  Snapshot s;
  s.Active = true;
  s.ShortcutsActive = true;
  s.LastEvent = std::move(event);
  s.Items.push_back({"h1", "text", "one", 3, ""});
  return s;
}

TEST(OverlayTickTest, TheCardStackFollowsThePointerAndMovesOnlyWhenItDid) {
  FakeScreen screen;
  PointerSampler sampler(&screen, &screen);
  OverlayState state(Collecting(), DisplayMode::kCursorStack, kTickNow);
  screen.pointer = quickpanel::Point{400, 300};
  TickWork w = OverlayTick(state, sampler, 1, kTickNow, false);
  ASSERT_TRUE(w.place);
  EXPECT_EQ(w.place->x, 414);
  EXPECT_EQ(w.place->y, 316);
  EXPECT_FALSE(OverlayTick(state, sampler, 2, kTickNow, false).place) << "the pointer stayed";
  screen.pointer = quickpanel::Point{1820, 300};  // near the right edge: flips left
  w = OverlayTick(state, sampler, 3, kTickNow, false);
  ASSERT_TRUE(w.place);
  EXPECT_EQ(w.place->x, 1820 - w.place->w - 14);
  screen.pointer.reset();  // unknown: the window stays
  EXPECT_FALSE(OverlayTick(state, sampler, 4, kTickNow, false).place);
  EXPECT_EQ(screen.samples, 4);

  // The control bar does not sample the pointer on its ticks.
  OverlayState bar(Collecting(), DisplayMode::kControlBar, kTickNow);
  screen.pointer = quickpanel::Point{10, 10};
  EXPECT_FALSE(OverlayTick(bar, sampler, 1, kTickNow, false).place);
  EXPECT_EQ(screen.samples, 4);

  // Without a platform nothing is known and nothing moves.
  PointerSampler none(nullptr, nullptr);
  EXPECT_TRUE(none.Displays().empty());
  EXPECT_FALSE(OverlayTick(state, none, 5, kTickNow, false).place);
}

TEST(OverlayTickTest, WhichTicksDraw) {
  FakeScreen screen;
  PointerSampler sampler(&screen, &screen);
  struct Case {
    const char* name;
    std::string event;
    int64_t tick;
    int64_t later_ms;
    bool reduce_motion;
    bool redraw;
  } cases[] = {
      {"an ordinary tick", "started", 1, 0, false, false},
      {"every 18th tick", "started", 36, 0, false, true},
      {"the cat celebrating a paste", "pasted", 1, 10, false, true},
      {"reduced motion keeps the cat still", "pasted", 1, 10, true, false},
      {"the celebration is over", "pasted", 1, 60'000, false, false},
  };
  for (const Case& c : cases) {
    OverlayState state(Collecting(c.event), DisplayMode::kCursorStack, kTickNow);
    if (c.event != "started") state.Apply({Collecting(c.event), false}, state.mode(), kTickNow);
    EXPECT_EQ(OverlayTick(state, sampler, c.tick, kTickNow + c.later_ms, c.reduce_motion).redraw,
              c.redraw)
        << c.name;
  }
}

}  // namespace
}  // namespace zuvi::stackui
