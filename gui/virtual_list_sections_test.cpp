// Section headers (skipped, pinned) and scroll anchoring of the virtual list.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "gui/headless_host.h"
#include "gui/virtual_list.h"

namespace zuvi::gui {
namespace {

// 2,000 rows of 20 px (unless heights_ says otherwise) in a 200 px high list, estimated at their
// height so that offsets are plain sums; when headers_every_ is set, every such row is a header
// ("Section n"), the others items ("item i").
class VirtualListSectionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (size_t i = 0; i < 2000; ++i) keys_.push_back("k" + std::to_string(i));
    host_.SetView([this](Ui& ui) {
      list_
          .Build(
              ui, "list", keys_.size(), [&](size_t i) -> std::string_view { return keys_[i]; },
              [&](size_t i) { ui.Box().Height(Height(i)).Background(Color::Rgb(0xffffff)); },
              [&](size_t i) -> std::string_view {
                labels_[i % 2] = Header(i) ? "Section " + std::to_string(i) : Label(i);
                return labels_[i % 2];
              },
              [&](size_t i) { return Header(i); })
          .Height(200);
    });
  }
  bool Header(size_t i) const { return headers_every_ && i % headers_every_ == 0; }
  std::string Label(size_t i) const { return "item " + keys_[i].substr(1); }
  float Height(size_t i) const {
    auto it = heights_.find(keys_[i]);
    return it == heights_.end() ? 20 : it->second;
  }
  void Settle() {
    for (int i = 0; i < 4; ++i) host_.Frame();
  }
  void ScrollBy(float dy) {
    host_.Wheel(Point{100, 100}, Point{0, dy});
    Settle();
  }
  float Offset() const {
    const Tree& t = host_.LastTree();
    return t.at(t.FindKey("list")).scroll_y;
  }
  // Where row `key` is drawn (after transforms), when built.
  std::optional<Rect> Drawn(const std::string& key) const {
    const Tree& t = host_.LastTree();
    uint32_t i = t.FindKey(key);
    if (i == kNoNode) return std::nullopt;
    return t.at(i).geo.screen;
  }
  void Focus() {
    host_.ui().RequestFocus(host_.LastTree().at(host_.LastTree().FindKey("list")).id);
    host_.Frame();
  }

  base::ManualClock clock_;
  HeadlessHost host_{clock_, HeadlessOptions{{200, 200}, 1}};
  VirtualList list_{VirtualListOptions{.estimated_height = 20}};
  std::vector<std::string> keys_;
  std::map<std::string, float> heights_;
  std::string labels_[2];
  size_t headers_every_ = 50;  // a section: one header and 49 items, 1000 px
};

TEST_F(VirtualListSectionsTest, HeaderStaysPinnedUntilTheNextPushesItOut) {
  Settle();
  struct Step {
    float scroll_by;
    std::string header;  // pinned header's key
    float drawn_y;       // where it is drawn
  };
  const Step steps[] = {
      {50, "k0", 0},     // just scrolled past: pinned at the top
      {550, "k0", 0},    // offset 600: its own place is far above the built rows
      {390, "k0", -10},  // offset 990: header k50 at 1000 pushes it up
      {20, "k50", 0},    // offset 1010: the next section's header takes over
  };
  for (const Step& s : steps) {
    ScrollBy(s.scroll_by);
    SCOPED_TRACE(Offset());
    ASSERT_TRUE(list_.pinned_header());
    EXPECT_EQ(keys_[*list_.pinned_header()], s.header);
    ASSERT_TRUE(Drawn(s.header));
    EXPECT_FLOAT_EQ(Drawn(s.header)->y, s.drawn_y);
    EXPECT_FLOAT_EQ(Drawn(s.header)->w, 200);
  }
  // The pinned header covers the rows under it: a click there selects nothing.
  host_.Click(Point{100, 10});
  host_.Frame();
  EXPECT_FALSE(list_.selected());
  host_.Click(Point{100, 40});
  host_.Frame();
  ASSERT_TRUE(list_.selected());
  EXPECT_FALSE(list_.IsHeader(*list_.selected()));
  // Back at the top nothing is pinned: the first header is in its own place.
  ScrollBy(-5000);
  EXPECT_FALSE(list_.pinned_header());
}

TEST_F(VirtualListSectionsTest, SelectionAndTypeToFindSkipHeaders) {
  Settle();
  Focus();
  struct Step {
    KeyCode key;
    size_t want;
  };
  const Step steps[] = {
      {KeyCode::kDown, 1},  // row 0 is a header
      {KeyCode::kEnd, 1999},
      {KeyCode::kHome, 1},
      {KeyCode::kUp, 1},
  };
  for (const Step& s : steps) {
    host_.PressKey(s.key);
    Settle();
    EXPECT_EQ(list_.selected(), s.want) << int(s.key);
  }
  list_.Select(49);
  Settle();
  host_.PressKey(KeyCode::kDown);
  Settle();
  EXPECT_EQ(list_.selected(), 51u);
  host_.PressKey(KeyCode::kUp);
  Settle();
  EXPECT_EQ(list_.selected(), 49u);
  // A header's label never matches.
  host_.TypeText("sec");
  Settle();
  EXPECT_EQ(list_.selected(), 49u);
  clock_.Advance(2000);
  host_.TypeText("item 1234");
  Settle();
  EXPECT_EQ(list_.selected(), 1234u);
}

TEST_F(VirtualListSectionsTest, RowScrolledIntoViewIsNotLeftUnderThePinnedHeader) {
  Settle();
  list_.ScrollToIndex(120);
  Settle();
  list_.Select(101);  // the first item of section 100, above the view
  Settle();
  ASSERT_TRUE(Drawn("k101"));
  ASSERT_TRUE(Drawn("k100"));
  EXPECT_GE(Drawn("k101")->y, Drawn("k100")->Bottom());
}

TEST_F(VirtualListSectionsTest, ARowAskedForBeforeItIsMeasuredEndsInView) {
  headers_every_ = 0;
  for (size_t i = 0; i < 300; ++i) heights_[keys_[i]] = 50;  // taller than estimated
  list_.Select(150);  // before the first frame: no view size, no heights yet
  Settle();
  ASSERT_TRUE(Drawn("k150"));
  EXPECT_GE(Drawn("k150")->y, 0);
  EXPECT_LE(Drawn("k150")->Bottom(), 200);
  EXPECT_FALSE(host_.scheduler().NeedsFrame());
}

TEST_F(VirtualListSectionsTest, RowsChangingAboveTheViewDoNotMoveIt) {
  headers_every_ = 0;
  Settle();
  ScrollBy(2005);  // row k100 at the top, 5 px of it hidden
  ASSERT_TRUE(Drawn("k100"));
  const float y = Drawn("k100")->y;
  EXPECT_FLOAT_EQ(y, -5);
  // Rows above the view (built in the overscan) grow; so do rows far above, never built.
  for (int i = 90; i < 100; ++i) heights_[keys_[size_t(i)]] = 45;
  list_.Invalidate();
  Settle();
  EXPECT_FLOAT_EQ(Drawn("k100")->y, y);
  // Rows inserted and removed above it.
  keys_.insert(keys_.begin(), {"new1", "new2", "new3"});
  Settle();
  EXPECT_FLOAT_EQ(Drawn("k100")->y, y);
  keys_.erase(keys_.begin() + 10, keys_.begin() + 20);
  Settle();
  EXPECT_FLOAT_EQ(Drawn("k100")->y, y);
}

TEST_F(VirtualListSectionsTest, AtTheTopNewRowsShow) {
  headers_every_ = 0;
  Settle();
  keys_.insert(keys_.begin(), "new");
  Settle();
  EXPECT_FLOAT_EQ(Offset(), 0);
  ASSERT_TRUE(Drawn("new"));
  EXPECT_FLOAT_EQ(Drawn("new")->y, 0);
}

}  // namespace
}  // namespace zuvi::gui
