// The stack window's state: what each signal does to the overlay, the completion hold, the cat's
// restarts, the bounds given to the window and the control bar's input region.
#include "app/desktop/internal/stackui/overlay_state.h"

#include <gtest/gtest.h>

namespace zuvi::stackui {
namespace {

using stackhelper::Snapshot;

constexpr int64_t kNow = 1'800'000'000'000;

Snapshot Event(std::string_view event, bool active = true, size_t items = 1) {
  Snapshot s;
  s.Active = active;
  s.LastEvent = std::string(event);
  for (size_t i = 0; i < items; ++i) s.Items.push_back({"h" + std::to_string(i), "", "t", 0, ""});
  return s;
}

TEST(OverlayStateTest, WhatEachSignalDoes) {
  struct Case {
    const char* name;
    Signal signal;
    SignalOutcome want;
  } cases[] = {
      {"sync", {Event("enqueued"), false}, SignalOutcome::kShow},
      {"inactive sync", {Event("exited", false), false}, SignalOutcome::kQuit},
      {"close", {Event("exited", false), true}, SignalOutcome::kQuit},
      {"close of an active snapshot", {Event("navigated"), true}, SignalOutcome::kQuit},
      {"completed", {Event("completed", false, 0), false}, SignalOutcome::kHoldThenQuit},
      {"completed close", {Event("completed", false, 0), true}, SignalOutcome::kHoldThenQuit},
  };
  for (const Case& c : cases) {
    OverlayState st(Event("started"), DisplayMode::kCursorStack, kNow);
    EXPECT_EQ(st.Apply(c.signal, DisplayMode::kControlBar, kNow), c.want) << c.name;
  }
}

TEST(OverlayStateTest, TheCompletionStaysShownAndLaterSignalsAreIgnored) {
  OverlayState st(Event("started"), DisplayMode::kCursorStack, kNow);
  ASSERT_EQ(st.Apply({Event("completed", false, 0), false}, DisplayMode::kCursorStack, kNow),
            SignalOutcome::kHoldThenQuit);
  EXPECT_TRUE(st.closing());
  EXPECT_EQ(st.View(kNow, false).snapshot.LastEvent, "completed");
  EXPECT_EQ(st.Apply({Event("enqueued"), false}, DisplayMode::kControlBar, kNow + 10),
            SignalOutcome::kIgnored);
  EXPECT_EQ(st.View(kNow, false).mode, DisplayMode::kCursorStack);
}

TEST(OverlayStateTest, TheCatReactsToEachRecordedEventAgain) {
  OverlayState st(Event("enqueued"), DisplayMode::kCursorStack, kNow);
  EXPECT_EQ(st.View(kNow + 10, false).cat.Mood, kCatCollect1);  // the initial snapshot's event
  EXPECT_TRUE(st.NeedsFastTick(kNow + 10, false));
  ASSERT_EQ(st.Apply({Event("enqueued"), false}, DisplayMode::kCursorStack, kNow + 2000),
            SignalOutcome::kShow);
  EXPECT_EQ(st.View(kNow + 2010, false).cat.Mood, kCatCollect1);
  ASSERT_EQ(st.Apply({Event("navigated"), false}, DisplayMode::kControlBar, kNow + 2100),
            SignalOutcome::kShow);
  EXPECT_EQ(st.View(kNow + 2200, false).cat.Mood, kCatCollect2);  // navigating does not restart
  EXPECT_EQ(st.mode(), DisplayMode::kControlBar);
}

TEST(OverlayStateTest, BoundsChangeOnlyWhenSizeOrPlaceDo) {
  const std::vector<quickpanel::Display> screen = {
      {1, {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0, true}};
  OverlayState st(Event("started"), DisplayMode::kCursorStack, kNow);
  EXPECT_EQ(st.NextBounds(quickpanel::Point{500, 400}, std::nullopt, screen),
            (Bounds{514, 416, 306, 170}));
  EXPECT_EQ(st.NextBounds(quickpanel::Point{500, 400}, std::nullopt, screen), std::nullopt);
  // The pointer is lost: the window stays where it is.
  EXPECT_EQ(st.NextBounds(std::nullopt, std::nullopt, screen), std::nullopt);
  // Emptied: the card is shorter, in the same place.
  ASSERT_EQ(st.Apply({Event("skipped", true, 0), false}, DisplayMode::kCursorStack, kNow),
            SignalOutcome::kShow);
  EXPECT_EQ(st.NextBounds(std::nullopt, std::nullopt, screen), (Bounds{514, 416, 306, 140}));
  ASSERT_EQ(st.Apply({Event("skipped", true, 0), false}, DisplayMode::kControlBar, kNow),
            SignalOutcome::kShow);
  EXPECT_EQ(st.NextBounds(quickpanel::Point{500, 400}, std::nullopt, screen),
            (Bounds{658, 872, 604, 124}));
}

TEST(OverlayStateTest, TheBarsInputRegionCoversItInWholePixels) {
  OverlayState st(Event("started"), DisplayMode::kControlBar, kNow);
  EXPECT_EQ(st.BarRegion(32.5f, 38.25f, 540.2f, 44), (gui::RegionRect{32, 38, 541, 44}));
  EXPECT_EQ(st.BarRegion(32.5f, 38.25f, 540.2f, 44), std::nullopt);  // unchanged
  EXPECT_EQ(st.BarRegion(32, 38, 0, 44), std::nullopt);
  EXPECT_EQ(st.BarRegion(32, 38, 540, -1), std::nullopt);
  st.ForgetBar();
  EXPECT_EQ(st.BarRegion(32.5f, 38.25f, 540.2f, 44), (gui::RegionRect{32, 38, 541, 44}));
  ASSERT_EQ(st.Apply({Event("enqueued"), false}, DisplayMode::kCursorStack, kNow),
            SignalOutcome::kShow);
  EXPECT_EQ(st.BarRegion(0, 0, 10, 10), std::nullopt);  // the card stack takes no input
}

}  // namespace
}  // namespace zuvi::stackui
