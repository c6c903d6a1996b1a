#include "app/desktop/internal/desktopui/windows/quick/multi_view.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "app/desktop/internal/desktopui/windows/quick/multi.h"
#include "app/desktop/internal/desktopui/windows/quick/panel_test_util.h"
#include "app/desktop/internal/desktopui/windows/quick/satellite_view.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::quickpanel {
namespace {

using testing::Items;
using testing::PanelFixture;

class MultiViewTest : public PanelFixture {
 protected:
  void SetUp() override {
    SetItems(Items(5));
    Start();
    AttachController();
    system->OpenWithTarget(::zuvi::quickpanel::Target{.ID = 7, .Name = "Editor"});
    ApplySearch(s());
    ASSERT_TRUE(FrameUntil([&] { return s().rows.size() == 5 && Idle(); }));
    satellite.SetView([this](gui::Ui& ui) { SatelliteView(ui, kit, s()); });
  }
  void Tick(std::initializer_list<int> rows) {
    for (int i : rows) ToggleMultiSelect(s(), s().rows[static_cast<size_t>(i)]);
  }
  bool Shows(std::string_view key) const { return satellite.Bounds(key).has_value(); }
  // The button of that name in the last frame (valid until the next call).
  const gui::AccessibleNode* Named(std::string_view name) {
    tree_ = satellite.Accessibility();
    return tree_.FindNamed(gui::Role::kButton, name);
  }
  void ClickKey(std::string_view key) {
    std::optional<gui::Rect> b = satellite.Bounds(key);
    ASSERT_TRUE(b.has_value()) << key;
    satellite.Click({b->x + b->w / 2, b->y + b->h / 2});
    satellite.Frame();
  }
  gui::Point Centre(std::string_view key) {
    std::optional<gui::Rect> b = satellite.Bounds(key);
    EXPECT_TRUE(b.has_value()) << key;
    return b ? gui::Point{b->x + b->w / 2, b->y + b->h / 2} : gui::Point{};
  }

  desktopkit::Kit kit = desktopkit::For(false);
  gui::HeadlessHost satellite{clock, gui::HeadlessOptions{{400, 480}, 1}};
  gui::AccessibleTree tree_;
};

TEST_F(MultiViewTest, NothingTickedShowsTheEmptyQueueAndTheExitButton) {
  EnterMultiSelect(s());
  satellite.Frame();
  EXPECT_TRUE(Shows("multi-empty"));
  EXPECT_FALSE(Shows("multi-merge-box")) << "no merge box without entries";
  EXPECT_FALSE(Shows("multi-reverse"));
  EXPECT_NE(Named("合并粘贴"), nullptr) << "no count in the label";
  tree_ = satellite.Accessibility();
  EXPECT_NE(tree_.FindNamed(gui::Role::kStaticText, "已选 0 项（按勾选顺序）"), nullptr);
  // "退出多选" leaves multi-select.
  ClickKey("multi-clear");
  EXPECT_FALSE(InMultiSelect(s()));
}

TEST_F(MultiViewTest, OneTickedEntryCannotBeMergedButCanFloat) {
  Tick({1});
  satellite.Frame();
  EXPECT_FALSE(Shows("multi-reverse"));
  EXPECT_TRUE(Shows("merge-warn"));
  EXPECT_FALSE(Shows("merge-preview"));
  ASSERT_NE(Named("合并粘贴 (1)"), nullptr);
  EXPECT_TRUE(Named("合并粘贴 (1)")->disabled);
  EXPECT_TRUE(Named("合并复制")->disabled);
  EXPECT_FALSE(Named("悬浮")->disabled);
  // A running merge disables floating at once.
  s().merge_busy = true;
  satellite.Frame();
  EXPECT_TRUE(Named("悬浮")->disabled);
}

TEST_F(MultiViewTest, TwoTextsShowThePreviewAndTheSeparatorChipsChangeIt) {
  Tick({0, 2});
  satellite.Frame();
  EXPECT_TRUE(Shows("multi-reverse"));
  EXPECT_TRUE(Shows("merge-preview"));
  EXPECT_FALSE(Named("合并粘贴 (2)")->disabled);
  EXPECT_FALSE(Named("合并复制")->disabled);
  const MergeSeparator& second = MergeSeparators()[1];
  ClickKey("sep-" + std::string(second.id));
  EXPECT_EQ(s().merge_sep_id, second.id);
  // Without a paste target only copying stays possible.
  system->OpenWithTarget(base::Err("no window under the panel"));
  ASSERT_FALSE(system->CanPaste());
  satellite.Frame();
  EXPECT_TRUE(Named("合并粘贴 (2)")->disabled);
  EXPECT_FALSE(Named("合并复制")->disabled);
}

TEST_F(MultiViewTest, QueueRowsReorderByDragAndRemoveAndReverse) {
  Tick({0, 1, 2});
  satellite.Frame();
  satellite.Frame();
  // The third row dropped on the first goes first; the others move down by one.
  const gui::Point third = Centre("q-h2");
  const gui::Point first = Centre("q-h0");
  satellite.PointerDown(third);
  satellite.Frame();
  satellite.MovePointer({third.x, (third.y + first.y) / 2});
  satellite.Frame();
  satellite.MovePointer(first);
  satellite.Frame();
  satellite.PointerUp(first);
  satellite.Frame();
  EXPECT_EQ(s().multi_ids, (std::vector<std::string>{"h2", "h0", "h1"}));
  satellite.Frame();
  // A row dropped on itself stays.
  const gui::Point second = Centre("q-h0");
  satellite.PointerDown(second);
  satellite.Frame();
  satellite.PointerUp(second);
  satellite.Frame();
  EXPECT_EQ(s().multi_ids, (std::vector<std::string>{"h2", "h0", "h1"}));

  ClickKey("rm-h0");
  EXPECT_EQ(s().multi_ids, (std::vector<std::string>{"h2", "h1"}));
  ClickKey("multi-reverse");
  EXPECT_EQ(s().multi_ids, (std::vector<std::string>{"h1", "h2"}));
  ClickKey("multi-clear");
  EXPECT_TRUE(s().multi_ids.empty());
}

TEST_F(MultiViewTest, ADraggedQueueRowAsksForTheMoveCursorUntilItIsDropped) {
  using gui::PointerShape;
  Tick({0, 1, 2});
  satellite.Frame();
  satellite.Frame();
  const gui::Point header = Centre("multi-sat-hdr");
  const gui::Point footer = Centre("multi-footer");
  const gui::Point second = Centre("q-h1");
  struct Step {
    const char* what;
    std::function<void()> input;
    PointerShape want;
  };
  const std::vector<Step> steps = {
      {"off the queue", [&] { satellite.MovePointer(header); }, PointerShape::kArrow},
      {"over a row", [&] { satellite.MovePointer(second); }, PointerShape::kHand},
      {"pressed on it", [&] { satellite.PointerDown(second); }, PointerShape::kMove},
      {"dragged off the rows", [&] { satellite.MovePointer(footer); }, PointerShape::kMove},
      {"still held", [] {}, PointerShape::kMove},
      {"released there", [&] { satellite.PointerUp(footer); }, PointerShape::kArrow},
      {"over a row again", [&] { satellite.MovePointer(second); }, PointerShape::kHand},
      {"pressed and dropped on it", [&] { satellite.PointerDown(second); }, PointerShape::kMove},
      {"released on itself", [&] { satellite.PointerUp(second); }, PointerShape::kHand},
  };
  for (const Step& step : steps) {
    step.input();
    satellite.Frame();
    EXPECT_EQ(satellite.ui().pointer_shape(), step.want) << step.what;
  }
  // Dropped off the rows, nothing moved.
  EXPECT_EQ(s().multi_ids, (std::vector<std::string>{"h0", "h1", "h2"}));
}

TEST_F(MultiViewTest, TheFooterTakesMoreRowsWhenTheButtonsDoNotFit) {
  Tick({0, 1});
  struct Case {
    int text_zoom;
    const char* key;  // the row element of that layout
  } cases[] = {
      {0, "multi-footer-actions-row"},
      {6, "multi-footer-actions-stack"},
      {40, "multi-start-stack-row"},
  };
  for (const Case& c : cases) {
    s().text_zoom = c.text_zoom;
    satellite.Frame();
    EXPECT_TRUE(Shows(c.key)) << "text zoom " << c.text_zoom;
  }
}

TEST(OneLineTitleTest, LineBreaksBecomeBlanks) {
  EXPECT_EQ(OneLineTitle("Hello\nWorld"), "Hello World");
  EXPECT_EQ(OneLineTitle("a\r\nb"), "a  b");
  EXPECT_EQ(OneLineTitle("one"), "one");
}

// Writes the multi satellite's pictures when ZUVI_SCREENSHOT_DIR names a directory.
TEST_F(MultiViewTest, Screenshots) {
  const char* dir = std::getenv("ZUVI_SCREENSHOT_DIR");
  if (dir == nullptr) GTEST_SKIP() << "ZUVI_SCREENSHOT_DIR not set";
  Tick({0, 1, 3});
  for (bool dark : {false, true}) {
    kit = desktopkit::For(dark);
    satellite.Frame();
    satellite.Frame();
    ASSERT_TRUE(
        satellite.SavePng(std::string(dir) + "/satellite-multi" + (dark ? "-dark" : "") + ".png")
            .has_value());
  }
  // The third row held over the first.
  satellite.PointerDown(Centre("q-h3"));
  satellite.Frame();
  satellite.MovePointer(Centre("q-h0"));
  for (bool dark : {false, true}) {
    kit = desktopkit::For(dark);
    satellite.Frame();
    satellite.Frame();
    ASSERT_TRUE(
        satellite
            .SavePng(std::string(dir) + "/satellite-multi-drag" + (dark ? "-dark" : "") + ".png")
            .has_value());
  }
}

}  // namespace
}  // namespace zuvi::desktopui::quickpanel
