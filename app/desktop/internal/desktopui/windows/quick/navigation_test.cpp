#include "app/desktop/internal/desktopui/windows/quick/navigation.h"
#include "app/desktop/internal/desktopui/live/live_selection.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/windows/quick/actions.h"
#include "app/desktop/internal/desktopui/windows/quick/filters.h"
#include "app/desktop/internal/desktopui/windows/quick/multi.h"
#include "app/desktop/internal/desktopui/windows/quick/panel_test_util.h"

namespace zuvi::desktopui::quickpanel {
namespace {

using testing::Items;
using testing::PanelFixture;

class NavigationTest : public PanelFixture {
 protected:
  void SetUp() override {
    SetItems(Items(30));
    Start();
    ApplySearch(s());
    ASSERT_TRUE(FrameUntil([&] { return s().rows.size() == 30 && Idle(); }));
  }
  // A frame ms later.
  void After(int64_t ms) {
    clock.Advance(ms);
    Frame();
  }
};

TEST_F(NavigationTest, ThePointerWinsUntilAKey) {
  s().selected = 2;
  s().hovered = 5;
  s().keyboard = false;
  EXPECT_EQ(ActiveIndex(s()), 5);
  EXPECT_EQ(Active(s())->id, "h5");
  Navigate(s(), true);
  EXPECT_EQ(ActiveIndex(s()), 3);
  s().hovered = 40;
  s().keyboard = false;
  EXPECT_EQ(ActiveIndex(s()), -1) << "an index outside the rows";
}

TEST_F(NavigationTest, ArrowsAndPagesInListAndGrid) {
  struct Case {
    std::string name;
    std::string kind;
    int from;
    bool page, down;
    int want;
  };
  const std::vector<Case> cases = {
      {"down from the last row stays", "", 29, false, true, 29},
      {"up in the list", "", 5, false, false, 4},
      {"grid down is one grid row", "图片", 1, false, true, 4},
      {"grid up from the first grid row selects the first cell", "图片", 2, false, false, 0},
      {"page in the list", "", 3, true, true, 11},
      {"page in the grid is three grid rows", "图片", 3, true, true, 12},
      {"page up stops at the top", "", 3, true, false, 0},
  };
  for (const Case& c : cases) {
    s().kind = c.kind;
    s().selected = c.from;
    if (c.page) {
      PageNavigate(s(), c.down);
    } else {
      Navigate(s(), c.down);
    }
    EXPECT_EQ(s().selected, c.want) << c.name;
    EXPECT_TRUE(s().list_browsing) << c.name;
  }
}

TEST_F(NavigationTest, ArrowsMoveThroughSuggestionsByTheirSide) {
  Type("on:");
  ASSERT_EQ(Suggestions(s()).size(), 9u);
  s().suggest_below = false;
  Navigate(s(), false);
  EXPECT_EQ(s().suggest_cursor, 1) << "up moves on when the list is above";
  Navigate(s(), true);
  Navigate(s(), true);
  EXPECT_EQ(s().suggest_cursor, 8) << "wraps around";
  EXPECT_TRUE(s().suggest_focused);
}

TEST_F(NavigationTest, PreviewWaitsForRestThenFollowsQuickly) {
  SelectRow(s(), 3);
  After(kFirstPreviewDelayMs - 1);
  EXPECT_EQ(s().preview_id, "");
  EXPECT_EQ(redraws.back(), 1) << "a redraw is asked for the deadline";
  After(1);
  EXPECT_EQ(s().preview_id, "h3");
  EXPECT_TRUE(s().expanded);
  EXPECT_EQ(SelectedID(v()), "h3") << "the live model loads the previewed entry's details";

  Navigate(s(), true);
  After(kNextPreviewDelayMs - 1);
  EXPECT_EQ(s().preview_id, "h3");
  After(1);
  EXPECT_EQ(s().preview_id, "h4");

  // The menu keeps the preview; closing it re-arms the debounce for the active row.
  OpenActions(s());
  EXPECT_EQ(PreviewEntry(s())->id, "h4");
  s().hovered = 6;
  s().keyboard = false;
  EXPECT_EQ(PreviewEntry(s())->id, "h6") << "the menu acts on the active entry";
  OpenActions(s());
  EXPECT_EQ(s().pending_preview, "h6");
  EXPECT_EQ(s().preview_due, s().now + kNextPreviewDelayMs);

  TogglePreviewNow(s());
  EXPECT_EQ(s().preview_id, "");
  EXPECT_FALSE(s().expanded);
  TogglePreviewNow(s());
  EXPECT_EQ(s().preview_id, "h6");
}

TEST_F(NavigationTest, BlurDismissesOnlyAWindowThatStaysUnfocused) {
  bool focused = false;
  s().native_focused = [&] { return focused; };
  s().blur_due = clock.Now() + 100;
  After(50);
  EXPECT_TRUE(IsBlurPending(s()));
  focused = true;
  After(50);
  EXPECT_TRUE(s().visible) << "regained before the deadline";
  EXPECT_EQ(s().blur_due, 0);

  focused = false;
  s().blur_due = clock.Now() + 100;
  After(100);
  EXPECT_FALSE(s().visible);
}

TEST_F(NavigationTest, EscapeClosesOneThingAtATime) {
  s().multi_ids = {"h1", "h2"};
  s().multi_mode = true;
  Type("abc");
  s().suggest_open = false;
  OpenActions(s());  // refused while the query debounce is armed
  EXPECT_EQ(s().menu, "");
  After(kQueryDebounceMs);
  OpenActions(s());
  ASSERT_EQ(s().menu, "main");

  std::vector<std::string> steps;
  for (int i = 0; i < 5 && s().visible; ++i) {
    Escape(s());
    steps.push_back(s().menu + "|" + s().query + "|" + std::to_string(s().multi_ids.size()) + "|" +
                    (s().multi_mode ? "multi" : "single"));
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"|abc|2|multi", "||2|multi", "||0|multi", "||0|single",
                                             "||0|single"}));
  EXPECT_FALSE(s().visible);
}

}  // namespace
}  // namespace zuvi::desktopui::quickpanel
