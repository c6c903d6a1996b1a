#include "app/desktop/internal/desktopui/windows/quick/suggestion_view.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/windows/quick/filters.h"
#include "app/desktop/internal/desktopui/windows/quick/panel_test_util.h"
#include "app/desktop/internal/desktopui/windows/quick/view.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::quickpanel {
namespace {

using testing::Items;
using testing::PanelFixture;

TEST(SuggestionWindowTest, FiveOffersAroundTheHighlight) {
  struct Case {
    int n, d;
    SuggestionWindow want;
  } cases[] = {
      {3, 0, {0, 3, 0}}, {8, 0, {0, 5, 3}}, {8, 4, {0, 5, 3}}, {8, 5, {1, 6, 2}},
      {8, 6, {2, 7, 1}}, {8, 7, {3, 8, 0}}, {6, 5, {1, 6, 0}}, {5, 4, {0, 5, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SuggestionWindowOf(c.n, c.d), c.want) << c.n << " offers, highlight " << c.d;
  }
}

class SuggestionViewTest : public PanelFixture {
 protected:
  void SetUp() override {
    SetItems(Items(3));
    Start();
    host.SetView([this](gui::Ui& ui) {
      kit.Apply(ui);
      gui::El root = ui.Root();
      root.Direction(gui::Direction::kColumn);
      root.Children([&] { SuggestionListView(ui, kit, s()); });
    });
    s().query = "on:";
    s().query_start = s().query_end = 3;
    QueryChanged(s());
    offers = Suggestions(s());
    ASSERT_GT(offers.size(), 5u) << "the time word offers every period";
  }
  float Top(size_t i) const {
    std::optional<gui::Rect> b = host.Bounds("suggest-" + offers[i].dimension + offers[i].value);
    EXPECT_TRUE(b.has_value()) << i;
    return b ? b->y : -1;
  }
  bool Shows(size_t i) const {
    return host.Bounds("suggest-" + offers[i].dimension + offers[i].value).has_value();
  }

  std::vector<Filter> offers;
  desktopkit::Kit kit = desktopkit::For(false);
  gui::HeadlessHost host{clock, gui::HeadlessOptions{{260, 400}, 1}};
};

TEST_F(SuggestionViewTest, TheBestOfferShownStandsNearestTheField) {
  // Below the field: heading, offers top down, then the count of the rest.
  s().suggest_below = true;
  host.Frame();
  host.Frame();
  EXPECT_TRUE(host.Bounds("suggest-heading").has_value());
  EXPECT_LT(Top(0), Top(1));
  EXPECT_FALSE(Shows(5));
  std::optional<gui::Rect> more = host.Bounds("suggest-more");
  ASSERT_TRUE(more.has_value());
  EXPECT_GT(more->y, Top(4));
  // Above it: the count first and the best offer at the bottom, next to the field.
  s().suggest_below = false;
  host.Frame();
  host.Frame();
  EXPECT_GT(Top(0), Top(1));
  EXPECT_LT(host.Bounds("suggest-more")->y, Top(4));
  // The highlight on the last offer slides the window: the first leaves it, no count is left.
  s().suggest_focused = true;
  s().suggest_cursor = static_cast<int>(offers.size()) - 1;
  host.Frame();
  host.Frame();
  EXPECT_FALSE(Shows(0));
  EXPECT_TRUE(Shows(offers.size() - 1));
  EXPECT_FALSE(host.Bounds("suggest-more").has_value());
}

TEST_F(SuggestionViewTest, RestingOnAnOfferHighlightsItOnceAndAClickTakesIt) {
  s().suggest_below = true;
  host.Frame();
  host.Frame();
  std::optional<gui::Rect> second = host.Bounds("suggest-" + offers[1].dimension + offers[1].value);
  ASSERT_TRUE(second.has_value());
  host.MovePointer({second->x + 20, second->y + 5});
  host.Frame();
  EXPECT_TRUE(s().suggest_focused);
  EXPECT_EQ(s().suggest_cursor, 1);
  // The keyboard moves it on; the resting pointer does not take it back.
  s().suggest_cursor = 2;
  host.Frame();
  host.Frame();
  EXPECT_EQ(s().suggest_cursor, 2);
  host.Click({second->x + 20, second->y + 5});
  host.Frame();
  ASSERT_EQ(s().chips.size(), 1u);
  EXPECT_EQ(s().chips[0].value, offers[1].value);
}

}  // namespace
}  // namespace zuvi::desktopui::quickpanel
