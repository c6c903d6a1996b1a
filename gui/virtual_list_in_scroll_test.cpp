// A virtual list among other content of a scrolled page (VirtualList::BuildInScroll).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/clock.h"
#include "gui/headless_host.h"
#include "gui/virtual_list.h"

namespace zuvi::gui {
namespace {

constexpr size_t kPageRows = 500;
constexpr float kHeader = 300;  // page content above the list

float PageRowHeight(size_t i) { return 30 + float(i % 3) * 10; }  // 30 to 50 px

// A 400 px high page: a header, the list of rows holding a button each, and a footer button.
class ListInScrollTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (size_t i = 0; i < kPageRows; ++i) keys_.push_back("k" + std::to_string(i));
    heights_.assign(kPageRows, 0);
    for (size_t i = 0; i < kPageRows; ++i) heights_[i] = PageRowHeight(i);
    host_.SetView([this](Ui& ui) {
      built_.clear();
      ui.Root().Children([&] {
        El page = ui.Scroll("page");
        page.Grow(1);
        page_ = page.Id();
        page.Children([&] {
          ui.Box("header").Height(kHeader).Shrink(0);
          list_.BuildInScroll(
              ui, "list", kPageRows, [&](size_t i) -> std::string_view { return keys_[i]; },
              [&](size_t i) {
                built_.push_back(i);
                ui.Button(Key("b")).Height(heights_[i]);
              });
          ui.Button("footer").Height(40).Shrink(0);
        });
        ui.Scroll("other").Height(0);  // a container the list is not in
      });
    });
    Settle();
  }
  void Settle() {
    for (int i = 0; i < 4; ++i) host_.Frame();
  }
  std::optional<Rect> RowBounds(size_t i) const { return host_.Bounds(keys_[i]); }
  bool Built(size_t i) const { return std::find(built_.begin(), built_.end(), i) != built_.end(); }
  // The row holding the keyboard focus, if any.
  std::optional<size_t> FocusedRow() {
    const Tree& t = host_.LastTree();
    uint32_t f = t.Find(host_.ui().FocusedId());
    for (size_t i = 0; f != kNoNode && i < kPageRows; ++i) {
      uint32_t r = t.FindKey(keys_[i]);
      if (r != kNoNode && t.IsAncestor(r, f)) return i;
    }
    return std::nullopt;
  }
  void ExpectShown(size_t i) {
    std::optional<Rect> r = RowBounds(i);
    ASSERT_TRUE(r) << i;
    EXPECT_GE(r->y, -0.5f) << i;
    EXPECT_LE(r->Bottom(), 400.5f) << i;
  }

  base::ManualClock clock_;
  HeadlessHost host_{clock_, HeadlessOptions{{300, 400}, 1}};
  VirtualList list_;
  ElementId page_;
  std::vector<std::string> keys_;
  std::vector<float> heights_;
  std::vector<size_t> built_;
};

TEST_F(ListInScrollTest, BuildsTheRowsThePageShowsAndTheEnds) {
  // 100 px of the list show below the header; with the overscan, rows up to 300 px into it.
  EXPECT_TRUE(Built(0));
  EXPECT_TRUE(Built(kPageRows - 1));  // where Shift+Tab from below enters
  EXPECT_LT(built_.size(), 20u);
  // Measured rows are placed one after the other below the header.
  EXPECT_FLOAT_EQ(RowBounds(0)->y, kHeader);
  EXPECT_FLOAT_EQ(RowBounds(3)->y, kHeader + 30 + 40 + 50);
}

TEST_F(ListInScrollTest, ScrollingThePageMovesTheBuiltRowsAndKeepsThemInPlace) {
  for (int i = 0; i < 40; ++i) host_.Wheel(Point{150, 200}, Point{0, 200});
  Settle();
  ASSERT_GT(built_.size(), 2u);
  size_t mid = built_[built_.size() / 2];
  EXPECT_GT(mid, 100u);
  EXPECT_LT(built_.size(), 30u);
  // Every row was measured on the way down, so a row's place is the sum of the heights above it.
  float top = kHeader;
  for (size_t i = 0; i < mid; ++i) top += PageRowHeight(i);
  float scroll = host_.LastTree().at(host_.LastTree().Find(page_)).scroll_y;
  EXPECT_NEAR(RowBounds(mid)->y, top - scroll, 0.5f);
  // The rows next to each other touch.
  EXPECT_NEAR(RowBounds(mid + 1)->y, RowBounds(mid)->Bottom(), 0.5f);
}

TEST_F(ListInScrollTest, TabWalksIntoRowsBelowTheViewAndScrollsThemIn) {
  host_.PressKey(KeyCode::kTab);
  Settle();
  ASSERT_EQ(FocusedRow(), 0u);
  for (size_t n = 1; n <= 30; ++n) {
    host_.PressKey(KeyCode::kTab);
    host_.Frame();
    ASSERT_EQ(FocusedRow(), n);
  }
  Settle();
  ExpectShown(30);
  // And back up.
  for (size_t n = 29; n >= 20; --n) {
    host_.PressKey(KeyCode::kTab, kModShift);
    host_.Frame();
    ASSERT_EQ(FocusedRow(), n);
  }
  Settle();
  ExpectShown(20);
}

TEST_F(ListInScrollTest, ShiftTabFromBelowEntersTheLastRow) {
  host_.ui().RequestFocus(host_.LastTree().at(host_.LastTree().FindKey("footer")).id);
  host_.Frame();
  host_.PressKey(KeyCode::kTab, kModShift);
  host_.Frame();
  EXPECT_EQ(FocusedRow(), kPageRows - 1);
  Settle();
  ExpectShown(kPageRows - 1);
  host_.PressKey(KeyCode::kTab, kModShift);
  host_.Frame();
  EXPECT_EQ(FocusedRow(), kPageRows - 2);
}

TEST_F(ListInScrollTest, AFocusedRowEndsInViewWhenRowsMeasuredOnTheWayMoveIt) {
  // Rows never measured, far taller than they were thought to be.
  for (size_t i = 300; i < kPageRows; ++i) heights_[i] = 140;
  host_.ui().RequestFocus(host_.LastTree().at(host_.LastTree().FindKey("footer")).id);
  host_.Frame();
  for (size_t n = 1; n <= 3; ++n) {
    host_.PressKey(KeyCode::kTab, kModShift);
    host_.Frame();
    ASSERT_EQ(FocusedRow(), kPageRows - n);
    Settle();
    ExpectShown(kPageRows - n);
  }
  list_.ScrollToIndex(350);
  Settle();
  ExpectShown(350);
}

TEST_F(ListInScrollTest, TheFocusedRowStaysBuiltWhenScrolledAway) {
  host_.PressKey(KeyCode::kTab);
  Settle();
  ASSERT_EQ(FocusedRow(), 0u);
  for (int i = 0; i < 40; ++i) host_.Wheel(Point{150, 200}, Point{0, 200});
  Settle();
  EXPECT_TRUE(Built(0));
  EXPECT_TRUE(Built(1));  // where Tab goes next
  EXPECT_EQ(FocusedRow(), 0u);
  // Rows between it and the view are not built, yet everything keeps its place.
  EXPECT_FALSE(Built(20));
  EXPECT_FLOAT_EQ(RowBounds(1)->y, RowBounds(0)->Bottom());
}

TEST_F(ListInScrollTest, ScrollToIndexMovesThePage) {
  list_.ScrollToIndex(321);
  Settle();
  ExpectShown(321);
  list_.ScrollToIndex(5);
  Settle();
  ExpectShown(5);
}

TEST_F(ListInScrollTest, ARowThatGrowsAboveTheViewDoesNotMoveWhatIsShown) {
  for (int i = 0; i < 10; ++i) host_.Wheel(Point{150, 200}, Point{0, 200});
  Settle();
  ASSERT_GT(built_.size(), 4u);
  size_t shown = built_[built_.size() / 2];
  float before = RowBounds(shown)->y;
  size_t above = built_[1];  // built in the overscan above the view
  ASSERT_LT(RowBounds(above)->Bottom(), 0);
  heights_[above] += 100;
  Settle();
  EXPECT_NEAR(RowBounds(shown)->y, before, 0.5f);
  // One below the view pushes nothing.
  size_t below = built_.back() == kPageRows - 1 ? built_[built_.size() - 2] : built_.back();
  ASSERT_GT(RowBounds(below)->y, 400);
  heights_[below] += 100;
  Settle();
  EXPECT_NEAR(RowBounds(shown)->y, before, 0.5f);
}

}  // namespace
}  // namespace zuvi::gui
