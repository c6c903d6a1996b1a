#include "gui/virtual_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::gui {
namespace {

constexpr size_t kRows = 100'000;

float RowHeight(size_t i) { return 20 + float(i % 5) * 10; }  // 20 to 60 px

// 100,000 rows of mixed heights in a 400 px high list.
class VirtualListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    keys_.reserve(kRows);
    labels_.reserve(kRows);
    for (size_t i = 0; i < kRows; ++i) {
      keys_.push_back("k" + std::to_string(i));
      labels_.push_back(i % 1000 == 7 ? "banana " + std::to_string(i) : "row " + std::to_string(i));
    }
    host_.SetView([this](Ui& ui) {
      built_.clear();
      if (!shown_) return;
      ui.theme().list = list_theme_;
      El l = list_.Build(
          ui, "list", kRows, [&](size_t i) -> std::string_view { return keys_[i]; },
          [&](size_t i) {
            built_.push_back(i);
            ui.Box().Height(RowHeight(i));
          },
          [&](size_t i) -> std::string_view { return labels_[i]; });
      l.Height(400);
    });
    host_.Frame();
    host_.Frame();
  }
  // Window rectangle of row i's element in the last frame, when built.
  std::optional<Rect> RowBounds(size_t i) const { return host_.Bounds(keys_[i]); }
  void Settle() {
    for (int i = 0; i < 4; ++i) host_.Frame();
  }
  void Focus() {
    host_.ui().RequestFocus(host_.LastTree().at(host_.LastTree().FindKey("list")).id);
    host_.Frame();
  }

  base::ManualClock clock_;
  HeadlessHost host_{clock_, HeadlessOptions{{300, 400}, 1}};
  VirtualList list_;
  ListTheme list_theme_;
  std::vector<std::string> keys_, labels_;
  std::vector<size_t> built_;
  bool shown_ = true;  // the list is built (its page is the one shown)
};

TEST_F(VirtualListTest, BuildsOnlyTheRowsInViewAndMeasuresThem) {
  // 400 px of view plus 200 px overscan below, rows at least 20 px high.
  EXPECT_EQ(built_.front(), 0u);
  EXPECT_LE(built_.size(), 600u / 20 + 2);
  EXPECT_LT(host_.LastTree().size(), 100u);
  // Measured rows replace the estimate: row 3 starts after rows 0..2 (20 + 30 + 40).
  EXPECT_FLOAT_EQ(RowBounds(3)->y, 90);
}

TEST_F(VirtualListTest, ScrollingDeepKeepsTheBuiltSetSmall) {
  for (int i = 0; i < 50; ++i) host_.Wheel(Point{150, 200}, Point{0, 4000});
  Settle();
  ASSERT_FALSE(built_.empty());
  EXPECT_GT(built_.front(), 1000u);
  EXPECT_LE(built_.size(), 800u / 20 + 2);
  list_.ScrollToIndex(77'777);
  Settle();
  auto r = RowBounds(77'777);
  ASSERT_TRUE(r);
  EXPECT_GE(r->y, 0);
  EXPECT_LE(r->Bottom(), 400);
}

TEST_F(VirtualListTest, AListBuiltAgainAfterItsPageWasAwayShowsTheRowsItShowed) {
  Focus();
  list_.Select(5'000);
  list_.ScrollToIndex(5'000);
  Settle();
  ASSERT_TRUE(RowBounds(5'000));
  const float was = RowBounds(5'000)->y;
  shown_ = false;
  Settle();
  shown_ = true;
  Settle();
  auto r = RowBounds(5'000);
  ASSERT_TRUE(r) << "the view went back to row " << built_.front();
  EXPECT_FLOAT_EQ(r->y, was);
  EXPECT_EQ(list_.selected(), 5'000u);
}

TEST_F(VirtualListTest, KeyboardAndPointerSelection) {
  Focus();
  for (int i = 0; i < 3; ++i) host_.PressKey(KeyCode::kDown);
  host_.Frame();
  EXPECT_EQ(list_.selected(), 2u);  // the first Down selects the first row
  host_.PressKey(KeyCode::kEnd);
  Settle();
  EXPECT_EQ(list_.selected(), kRows - 1);
  auto last = RowBounds(kRows - 1);
  ASSERT_TRUE(last);
  EXPECT_LE(last->Bottom(), 400.5f);
  host_.PressKey(KeyCode::kHome);
  Settle();
  host_.Click(Point{150, RowBounds(4)->y + 5});
  host_.Frame();
  EXPECT_EQ(list_.selected(), 4u);
  EXPECT_TRUE(list_.selection_changed());
}

// A window of a longer list leaves Home and End to its caller where rows lie beyond it: the key
// asks for that far end and the selection stays; toward an end the window holds, it moves there.
TEST_F(VirtualListTest, HomeAndEndAskForTheFarEndsTheWindowLeavesOut) {
  struct Case {
    bool before, after;
    KeyCode key;
    VirtualList::FarEnd asked;
    size_t selected;
  };
  const Case cases[] = {
      {true, true, KeyCode::kHome, VirtualList::FarEnd::kFirst, 500},
      {true, true, KeyCode::kEnd, VirtualList::FarEnd::kLast, 500},
      {false, true, KeyCode::kHome, VirtualList::FarEnd::kNone, 0},
      {true, false, KeyCode::kEnd, VirtualList::FarEnd::kNone, kRows - 1},
      {true, true, KeyCode::kDown, VirtualList::FarEnd::kNone, 501},
  };
  Focus();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.before << c.after << int(c.key));
    list_.Select(500);
    Settle();
    list_.SetFarEnds(c.before, c.after);
    host_.PressKey(c.key);
    host_.Frame();
    EXPECT_EQ(list_.FarEndAsked(), c.asked);
    EXPECT_EQ(list_.selected(), c.selected);
    host_.Frame();
    EXPECT_EQ(list_.FarEndAsked(), VirtualList::FarEnd::kNone) << "asked once";
  }
}

TEST_F(VirtualListTest, TypeToFindMatchesPrefixesAndScrollsToTheRow) {
  Focus();
  host_.TypeText("B");
  Settle();
  EXPECT_EQ(list_.selected(), 7u);
  // After a pause, the same letter moves on to the next match.
  clock_.Advance(2000);
  host_.TypeText("b");
  Settle();
  EXPECT_EQ(list_.selected(), 1007u);
  ASSERT_TRUE(RowBounds(1007));
  // Typing on within the pause extends the prefix.
  host_.TypeText("anana 30");
  Settle();
  EXPECT_EQ(list_.selected(), 3007u);
}

TEST_F(VirtualListTest, RowsAreFilledFromTheListThemeInForce) {
  const Color red = Color::Rgb(0xff0000), grey = Color::Rgb(0x808080), white = Color::Rgb(0xffffff);
  auto row = [&](size_t i) -> const Node& {
    return host_.LastTree().at(host_.LastTree().FindKey(keys_[i]));
  };
  host_.Click(Point{150, RowBounds(4)->y + 5});
  host_.Frame();
  EXPECT_EQ(row(4).background, Color{});  // the default theme fills nothing
  list_theme_ = ListTheme{.selected = red, .selected_text = white, .hover = grey, .radius = 6};
  host_.MovePointer(Point{150, RowBounds(6)->y + 5});
  host_.Frame();
  EXPECT_EQ(row(4).background, red);
  EXPECT_EQ(row(4).text.color, white);
  EXPECT_EQ(row(4).radius, Corners::All(6));
  EXPECT_EQ(row(6).background, grey);
  EXPECT_EQ(row(5).background, Color{});
  // A caller's own selection replaces the list's cursor as what is filled.
  list_.SetSelectedFill([](size_t i) { return i == 2 || i == 3; });
  host_.Frame();
  EXPECT_EQ(row(2).background, red);
  EXPECT_EQ(row(3).background, red);
  EXPECT_EQ(row(4).background, Color{});
}

}  // namespace
}  // namespace zuvi::gui
