#include "app/desktop/internal/desktopui/windows/quick/grid_view.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/desktop/internal/desktopui/windows/quick/multi.h"
#include "app/desktop/internal/desktopui/windows/quick/navigation.h"
#include "app/desktop/internal/desktopui/windows/quick/panel_test_util.h"
#include "app/desktop/internal/desktopui/windows/quick/view.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::quickpanel {
namespace {

using testing::Items;
using testing::PanelFixture;

std::vector<PanelEntry> Pictures(int n) {
  std::vector<PanelEntry> out;
  for (int i = 0; i < n; ++i) {
    out.push_back({.id = "img" + std::to_string(i),
                   .title = "picture " + std::to_string(i),
                   .kind = "图片",
                   .source = "本机",
                   .age = "1m",
                   .preview_error = i % 2 == 0 ? "" : "无法预览"});
  }
  return out;
}

class GridTest : public PanelFixture {
 protected:
  void SetUp() override {
    SetItems(Items(3));
    Start();
    ApplySearch(s());
    ASSERT_TRUE(FrameUntil([&] { return s().rows.size() == 3 && Idle(); }));
  }
  // The grid of n pictures inside a scrolling list as the panel's list area holds it (drawn
  // alone, so that the live model's rows do not replace the pictures).
  void ShowPictures(int n) {
    s().kind = "图片";
    s().rows = Pictures(n);
    s().selected = 0;
    s().grid_top = 0;
    host.SetView([this](gui::Ui& ui) {
      kit.Apply(ui);
      gui::El root = ui.Root();
      root.Direction(gui::Direction::kColumn);
      root.Children([&] {
        gui::El list = ui.Scroll("history-scroll", /*keys=*/false);
        list.Grow(1).MinHeight(0).Padding(6);
        list.Children([&] { ImageGrid(ui, kit, s()); });
      });
    });
    host.Frame();
    host.Frame();
  }
  int CellsShown(int n) {
    int shown = 0;
    for (int i = 0; i < n; ++i) shown += host.Bounds("img" + std::to_string(i)).has_value();
    return shown;
  }

  desktopkit::Kit kit = desktopkit::For(false);
  gui::HeadlessHost host{clock, gui::HeadlessOptions{{kPanelWidth, kPanelHeight}, 1}};
};

TEST_F(GridTest, TheWheelMovesWholeGridRowsWithinTheGrid) {
  struct Case {
    const char* name;
    int pictures;
    bool multi;
    int top;
    float dy;
    int want;
  } cases[] = {
      {"45 rounds to two rows", 20, false, 0, 45, 2},
      {"14 moves none", 20, false, 0, 14, 0},
      {"15 is half: away from zero", 20, false, 0, 15, 1},
      {"up by one", 20, false, 2, -30, 1},
      {"not above the top", 20, false, 1, -90, 0},
      {"not below the last three rows", 20, false, 3, 300, 4},
      {"two rows on show in multi-select", 20, true, 3, 300, 5},
      {"seven pictures never move", 7, false, 0, 90, 0},
  };
  for (const Case& c : cases) {
    s().rows = Pictures(c.pictures);
    s().multi_mode = c.multi;
    s().grid_top = c.top;
    ScrollGrid(s(), c.dy);
    EXPECT_EQ(s().grid_top, c.want) << c.name;
  }
}

TEST_F(GridTest, SevenPicturesFillTwoRowsAndOneCellAndConsumeTheWheel) {
  ShowPictures(7);
  EXPECT_TRUE(host.Bounds("image-wall").has_value());
  EXPECT_EQ(CellsShown(7), 7);
  for (int v = 0; v < 3; ++v) {
    std::optional<gui::Rect> row = host.Bounds("grid-row-" + std::to_string(v));
    ASSERT_TRUE(row.has_value()) << v;
    EXPECT_FLOAT_EQ(row->h, kGridRowHeight);
  }
  // The last row's two fillers keep the one cell a third of the width.
  std::optional<gui::Rect> first = host.Bounds("img0"), last = host.Bounds("img6");
  ASSERT_TRUE(first && last);
  EXPECT_NEAR(last->w, first->w, 1);
  // The wheel is the grid's even when nothing moves: the list does not scroll.
  std::optional<gui::Rect> wall = host.Bounds("image-wall");
  host.Wheel({wall->x + 20, wall->y + 20}, {0, 90});
  host.Frame();
  host.Frame();
  EXPECT_EQ(s().grid_top, 0);
  EXPECT_FLOAT_EQ(host.Bounds("img0")->y, first->y);
}

TEST_F(GridTest, TheGridShowsItsVisibleRowsAndNumbersTheirCells) {
  ShowPictures(20);
  EXPECT_EQ(CellsShown(20), 9);
  std::optional<gui::Rect> wall = host.Bounds("image-wall");
  host.Wheel({wall->x + 20, wall->y + 20}, {0, 45});
  host.Frame();
  host.Frame();
  EXPECT_EQ(s().grid_top, 2);
  EXPECT_FALSE(host.Bounds("img5").has_value());
  EXPECT_TRUE(host.Bounds("img6").has_value());
  EXPECT_TRUE(host.Bounds("img14").has_value());
  EXPECT_FALSE(host.Bounds("img15").has_value());
  // In multi-select two rows show: six cells.
  EnterMultiSelect(s());
  s().grid_top = 0;
  host.Frame();
  host.Frame();
  EXPECT_EQ(CellsShown(20), 6);
}

TEST_F(GridTest, ClickingACellPicksItAndCtrlClickTicksIt) {
  AttachController();
  system->OpenWithTarget(::zuvi::quickpanel::Target{.ID = 7, .Name = "Editor"});
  ShowPictures(6);
  std::optional<gui::Rect> cell = host.Bounds("img4");
  ASSERT_TRUE(cell.has_value());
  host.Click({cell->x + 10, cell->y + 10}, gui::PointerButton::kLeft, gui::kModCtrl);
  host.Frame();
  EXPECT_EQ(s().selected, 4);
  EXPECT_EQ(s().multi_ids, std::vector<std::string>{"img4"});
  host.Frame();
  EXPECT_TRUE(host.Bounds("img-order").has_value());
  // A right click opens the actions of that cell.
  cell = host.Bounds("img2");
  host.Click({cell->x + 10, cell->y + 10}, gui::PointerButton::kRight);
  host.Frame();
  EXPECT_EQ(s().selected, 2);
  EXPECT_FALSE(s().menu.empty());
}

// Two cells Ctrl+clicked in the same frame both tick, and every cell stays drawn.
TEST_F(GridTest, TwoCtrlClicksInOneFrameTickBothCells) {
  ShowPictures(12);
  std::optional<gui::Rect> a = host.Bounds("img1"), b = host.Bounds("img7");
  ASSERT_TRUE(a && b);
  host.Click({a->x + 10, a->y + 10}, gui::PointerButton::kLeft, gui::kModCtrl);
  host.Click({b->x + 10, b->y + 10}, gui::PointerButton::kLeft, gui::kModCtrl);
  host.Frame();
  EXPECT_EQ(s().multi_ids, (std::vector<std::string>{"img1", "img7"}));
  EXPECT_EQ(s().selected, 7);
  EXPECT_EQ(CellsShown(12), 9);
}

// Writes the grid's pictures when ZUVI_SCREENSHOT_DIR names a directory.
TEST_F(GridTest, Screenshots) {
  const char* dir = std::getenv("ZUVI_SCREENSHOT_DIR");
  if (dir == nullptr) GTEST_SKIP() << "ZUVI_SCREENSHOT_DIR not set";
  for (bool dark : {false, true}) {
    kit = desktopkit::For(dark);
    ShowPictures(8);
    s().multi_ids = {"img1", "img3"};
    host.Frame();
    ASSERT_TRUE(host.SavePng(std::string(dir) + "/panel-grid" + (dark ? "-dark" : "") + ".png")
                    .has_value());
    s().multi_ids.clear();
  }
}

}  // namespace
}  // namespace zuvi::desktopui::quickpanel
