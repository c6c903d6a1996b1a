#include "app/desktop/internal/desktopkit/sheet.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::desktopkit {
namespace {

TEST(PaneHidden, TakesTurnsOnNarrowWindows) {
  bool open = true, closed = false;
  struct Case {
    int kind;
    float width;
    const bool* flag;
    bool want;
  } cases[] = {
      {PaneList, 759, &open, true},    {PaneDetail, 759, &open, false},
      {PaneList, 759, &closed, false}, {PaneDetail, 759, &closed, true},
      {PaneList, 760, &open, false},   {PaneDetail, 760, &closed, false},
      {PaneList, 500, nullptr, false}, {PaneFull, 500, &open, false},
      {PaneFull, 500, &closed, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PaneHidden(c.kind, c.width, c.flag), c.want) << c.kind << " " << c.width;
  }
}

// Zoomed in, a window of 800 holds a page of 571: the list and the detail take turns there, as in
// a narrow window, instead of standing side by side past its edge.
TEST(Pane, TakesTurnsByThePagesZoomedWidth) {
  base::ManualClock clock;
  gui::HeadlessHost host(clock, gui::HeadlessOptions{{800, 500}, 1});
  const Kit kit = For(false);
  bool open = false;
  float zoom = 1;
  host.SetView([&](gui::Ui& ui) {
    ui.Root().Children([&] {
      ui.Row("panes").Grow(1).Children([&] {
        Pane(
            kit, ui, PaneList, "list", &open, [&] { ui.Box("list-body").Grow(1); }, zoom);
        Pane(
            kit, ui, PaneDetail, "detail", &open, [&] { ui.Box("detail-body").Grow(1); }, zoom);
      });
    });
  });
  host.Frame();
  host.Frame();
  EXPECT_TRUE(host.Bounds("pane-list") && host.Bounds("pane-detail")) << "side by side";
  zoom = 1.4f;
  host.Frame();
  host.Frame();
  ASSERT_TRUE(host.Bounds("pane-list"));
  EXPECT_FALSE(host.Bounds("pane-detail")) << "the detail waits for its turn";
  EXPECT_LE(host.Bounds("pane-list")->w, 800);
}

class SheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    props_.Open = &open_;
    props_.Title = "管理标签";
    props_.DoneLabel = "完成";
    props_.OnClosed = [&] { ++closed_; };
    host_.SetView([&](gui::Ui& ui) {
      ui.Root().Children([&] {
        done_ = Sheet(
            kit_, ui, [&] { ui.Box("sheet-body").Height(900); }, props_);
      });
    });
  }
  const gui::Node* Node(std::string_view key) const {
    uint32_t i = host_.LastTree().FindKey(key);
    return i == gui::kNoNode ? nullptr : &host_.LastTree().at(i);
  }
  void Run(int64_t ms) {
    for (int64_t t = 0; t < ms; t += 16) {
      clock_.Advance(16);
      host_.Frame();
    }
  }

  base::ManualClock clock_;
  gui::HeadlessHost host_{clock_, gui::HeadlessOptions{{600, 500}, 1}};
  Kit kit_ = For(false);
  SheetProps props_;
  bool open_ = true;
  bool done_ = false;
  int closed_ = 0;
};

TEST_F(SheetTest, EntersFromZeroAndFitsTheWindow) {
  host_.Frame();
  const gui::Node* panel = Node("gui.dialog.panel");
  ASSERT_NE(panel, nullptr);
  EXPECT_LT(panel->opacity, 0.5f);  // open on its first frame, yet it animates in
  EXPECT_GT(panel->blur, 2);        // and comes into focus from a blur of up to 4
  EXPECT_LE(panel->blur, 4);
  Run(400);
  panel = Node("gui.dialog.panel");
  EXPECT_FLOAT_EQ(panel->opacity, 1);
  EXPECT_EQ(panel->blur, 0);
  EXPECT_EQ(panel->geo.w, 568);  // 760 held to the window less 32
  EXPECT_LE(panel->geo.h, 468);
  EXPECT_NE(Node("heading"), nullptr);
  host_.Click(host_.Center("done"));
  host_.Frame();
  EXPECT_TRUE(done_);
  EXPECT_TRUE(open_);  // the caller closes it
}

TEST_F(SheetTest, EscapeClosesAndOnClosedRunsOnce) {
  Run(400);
  host_.PressKey(gui::KeyCode::kEscape);
  host_.Frame();
  EXPECT_FALSE(open_);
  host_.Frame();
  EXPECT_NE(Node("gui.dialog.panel"), nullptr);  // still leaving
  EXPECT_EQ(closed_, 0);
  Run(600);
  EXPECT_EQ(Node("gui.dialog.panel"), nullptr);
  EXPECT_EQ(closed_, 1);
  // Reopening during an exit turns it back without a close.
  open_ = true;
  Run(400);
  open_ = false;
  Run(100);
  open_ = true;
  Run(400);
  EXPECT_EQ(closed_, 1);
  EXPECT_NE(Node("gui.dialog.panel"), nullptr);
}

TEST_F(SheetTest, WithoutAFlagNothingIsDrawn) {
  props_.Open = nullptr;
  host_.Frame();
  EXPECT_EQ(Node("gui.dialog.panel"), nullptr);
  EXPECT_FALSE(done_);
}

TEST(SettingsTest, RowsGroupsAndHeader) {
  base::ManualClock clock;
  gui::HeadlessHost host{clock, gui::HeadlessOptions{{800, 600}, 1}};
  Kit kit = For(false);
  bool pin = false, del = false;
  int control_clicks = 0;
  host.SetView([&](gui::Ui& ui) {
    ui.Root().Children([&] {
      auto h = DetailHeader(kit, ui, "收藏", "", "删除", {});
      pin = h.PinClicked;
      del = h.DeleteClicked;
      SettingsContent(kit, ui, "设置", [&] {
        SettingsGroup(kit, ui, "", {}, "", [&] {
          SettingsRow(kit, ui, "开机时启动", "登录后在后台运行", true, {}, [&] {
            if (ui.Button("toggle").Size(40, 20).Clicked()) ++control_clicks;
          });
          SettingsRow(kit, ui, "", "", false, {}, [&] { ui.Box("wide").Height(10); });
        });
      });
    });
  });
  host.Frame();
  host.Frame();
  const gui::Tree& t = host.LastTree();
  EXPECT_EQ(t.FindKey("head"), gui::kNoNode);    // no title, no trailing part
  EXPECT_EQ(t.FindKey("footer"), gui::kNoNode);  // no note
  uint32_t row = t.FindKey("settings-row");
  ASSERT_NE(row, gui::kNoNode);
  EXPECT_FLOAT_EQ(t.at(row).opacity, 0.62f);
  host.Click(host.Center("toggle"));
  host.Frame();
  EXPECT_EQ(control_clicks, 1);  // dimmed, still interactive
  host.Click(host.Center("pin"));
  host.Frame();
  EXPECT_TRUE(pin);
  EXPECT_FALSE(del);
}

}  // namespace
}  // namespace zuvi::desktopkit
