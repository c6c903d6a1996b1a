#include "app/desktop/internal/desktopkit/scroll_indicator.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/desktop/internal/desktopkit/list_grouped.h"
#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::desktopkit {
namespace {

class ScrollIndicatorTest : public ::testing::Test {
 protected:
  // Whether a scrollbar thumb is drawn in the last frame.
  bool Thumb() const {
    const gui::Tree& t = host_.LastTree();
    uint32_t layer = t.FindKey("gui.scroll_thumbs");
    return layer != gui::kNoNode && t.at(layer).first_child != gui::kNoNode;
  }
  void Frames() {
    host_.Frame();
    host_.Frame();
  }

  base::ManualClock clock_;
  gui::HeadlessHost host_{clock_, gui::HeadlessOptions{{400, 400}, 1}};
  Kit kit_ = For(false);
};

TEST_F(ScrollIndicatorTest, ShowsWhileTheOffsetChangesAndGoesAfterTheLastChange) {
  host_.SetView([&](gui::Ui& ui) {
    gui::El s = Scroll(kit_, ui, "s");
    s.Height(200).Children([&] {
      for (int i = 0; i < 40; ++i) ui.Box(gui::Key::Index(i)).Height(40);
    });
  });
  Frames();
  EXPECT_FALSE(Thumb());  // offsets 0 are the zero state: nothing moved
  EXPECT_FALSE(host_.scheduler().FrameAsked());
  host_.Wheel(host_.Center("s"), gui::Point{0, 80});
  host_.Frame();
  EXPECT_TRUE(Thumb());
  // A second movement restarts the time; the bar stays until 600 ms after it.
  clock_.Advance(400);
  host_.Wheel(host_.Center("s"), gui::Point{0, 80});
  host_.Frame();
  clock_.Advance(kScrollIndicatorMs - 1);
  if (host_.FrameIfDue()) {
    EXPECT_TRUE(Thumb());  // a frame the first movement asked for
  }
  clock_.Advance(1);
  ASSERT_TRUE(host_.FrameIfDue());  // the one delayed frame that hides it
  EXPECT_FALSE(Thumb());
  EXPECT_FALSE(host_.scheduler().FrameAsked());
}

TEST_F(ScrollIndicatorTest, TheGroupedListsScrollbarFollowsTheSameRule) {
  GroupedListProps props{.Label = "History",
                         .Groups = {{.ID = "g", .Title = "Today", .Count = 50}}};
  for (int i = 0; i < 50; ++i) props.Items.push_back({.ID = std::to_string(i), .Title = "row"});
  ListState state;
  host_.SetView([&](gui::Ui& ui) {
    ui.Column().Height(300).Children([&] { GroupedList(kit_, ui, state, props); });
  });
  Frames();
  EXPECT_FALSE(Thumb());
  host_.Wheel(host_.Center("desktopkit.list"), gui::Point{0, 120});
  host_.Frame();
  EXPECT_TRUE(Thumb());
  // Shorter than the framework's own show time: the kit's rule is in force.
  clock_.Advance(kScrollIndicatorMs);
  host_.Frame();
  EXPECT_FALSE(Thumb());
}

}  // namespace
}  // namespace zuvi::desktopkit
