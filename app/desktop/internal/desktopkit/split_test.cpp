#include "app/desktop/internal/desktopkit/split.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopkit/activity_rail.h"
#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::desktopkit {
namespace {

class SplitViewTest : public ::testing::Test {
 protected:
  void Show() {
    host_.SetView([&](gui::Ui& ui) {
      ui.Root().Children([&] {
        toggled_ = SplitView(kit_, ui, props_, [&] { ui.Box("page").Grow(1); }).SidebarToggled;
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
  gui::HeadlessHost host_{clock_, gui::HeadlessOptions{{1000, 600}, 1}};
  Kit kit_ = For(false);
  SplitViewProps props_;
  bool hidden_ = false;
  bool toggled_ = false;
};

TEST_F(SplitViewTest, DockedSidebarWidthsAndToggle) {
  props_.Title = "历史";
  props_.Sidebar = [&] { host_.ui().Box("side"); };
  props_.SidebarHidden = &hidden_;
  props_.SidebarToggleLabel = "边栏";
  Show();
  host_.Frame();
  host_.Frame();
  EXPECT_EQ(Node("split-sidebar")->geo.w, 250);
  EXPECT_EQ(Node("split-toolbar")->geo.h, 52);
  host_.Click(host_.Center("split-toggle"));
  host_.Frame();
  EXPECT_TRUE(toggled_);
  EXPECT_TRUE(hidden_);
  host_.Frame();
  EXPECT_FALSE(toggled_);
  Run(400);
  EXPECT_EQ(Node("split-sidebar")->geo.w, 0);  // collapsed over 280 ms
}

TEST_F(SplitViewTest, NoSidebarStillHasTheToggle) {
  props_.SidebarHidden = &hidden_;
  props_.SidebarToggleLabel = "边栏";
  Show();
  host_.Frame();
  EXPECT_EQ(Node("split-sidebar"), nullptr);
  EXPECT_NE(Node("split-toggle"), nullptr);
}

TEST_F(SplitViewTest, FloatingSidebarClosesOnEscapeAndScrim) {
  props_.Sidebar = [&] { host_.ui().Box("side"); };
  props_.SidebarOverlay = true;
  props_.SidebarHidden = &hidden_;
  props_.SidebarToggleLabel = "边栏";
  Show();
  host_.Frame();
  host_.Frame();
  ASSERT_NE(Node("split-scrim"), nullptr);  // shown at once on the first frame
  host_.PressKey(gui::KeyCode::kEscape);
  host_.Frame();
  EXPECT_TRUE(toggled_);
  EXPECT_TRUE(hidden_);
  host_.Frame();
  EXPECT_NE(Node("split-sidebar"), nullptr);  // still leaving
  Run(400);
  EXPECT_EQ(Node("split-sidebar"), nullptr);
  // Reopen, then a click on the scrim closes it.
  hidden_ = false;
  Run(400);
  host_.Click(gui::Point{900, 300});
  host_.Frame();
  EXPECT_TRUE(hidden_);
  EXPECT_TRUE(toggled_);
}

TEST_F(SplitViewTest, DockedSidebarLeavesEscapeAlone) {
  props_.Sidebar = [&] { host_.ui().Box("side"); };
  props_.SidebarHidden = &hidden_;
  props_.SidebarToggleLabel = "边栏";
  Show();
  host_.Frame();
  host_.PressKey(gui::KeyCode::kEscape);
  host_.Frame();
  EXPECT_FALSE(hidden_);
  EXPECT_FALSE(toggled_);
}

TEST_F(SplitViewTest, DrawerClampsAndLeavesAfterItsExit) {
  host_.SetSize({500, 600});
  props_.Drawer = [&] { host_.ui().Box("drawer-body"); };
  props_.DrawerOpen = true;
  Show();
  host_.Frame();
  host_.Frame();
  EXPECT_EQ(Node("split-drawer")->geo.w, 320);
  props_.DrawerOpen = false;
  host_.Frame();
  EXPECT_NE(Node("split-drawer"), nullptr);
  Run(300);
  EXPECT_EQ(Node("split-drawer"), nullptr);
  // A floating drawer with an inset in a window 300 wide.
  host_.SetSize({300, 600});
  props_.DrawerOpen = true;
  props_.DrawerInset = 16;
  host_.Frame();
  host_.Frame();
  EXPECT_EQ(Node("split-drawer")->geo.w, 268);
}

// An open drawer sits below the toolbar row, whatever the window's width and zoom: the search,
// the page's toolbar controls and the window's buttons stay where they are, shown and reachable.
TEST_F(SplitViewTest, TheDrawerLeavesTheToolbarRowUncovered) {
  props_.Title = "History";
  props_.SearchCentered = true;
  props_.Search = [&] { host_.ui().Box("search-box").Width(gui::Length::Px(456)).Height(30); };
  props_.ToolbarLeading = [&] { host_.ui().Box("layout-toggle").Width(60).Height(28); };
  props_.ToolbarTrailing = [&] { host_.ui().Box("window-buttons").Width(140).Height(30); };
  props_.ActivityRail = [&] { host_.ui().Box("rail").Width(58).Grow(1); };
  props_.SidebarHidden = &hidden_;
  props_.SidebarToggleLabel = "Sidebar";
  props_.Drawer = [&] { host_.ui().Box("drawer-body").Grow(1); };
  props_.DrawerOpen = true;
  props_.DrawerWidth = 436;
  props_.DrawerInset = 8;
  Show();
  for (gui::Size size : {gui::Size{1400, 800}, gui::Size{760, 520}}) {
    for (float zoom : {1.0f, 1.5f}) {
      SCOPED_TRACE(testing::Message() << size.w << " at " << zoom);
      props_.ContentScale = zoom;
      host_.SetSize(size);
      Run(400);
      std::optional<gui::Rect> bar = host_.Bounds("split-toolbar");
      std::optional<gui::Rect> drawer = host_.Bounds("split-drawer");
      ASSERT_TRUE(bar && drawer);
      EXPECT_GE(drawer->y, bar->y + bar->h) << "the drawer starts below the toolbar row";
      for (const char* key : {"search-box", "layout-toggle", "window-buttons"}) {
        std::optional<gui::Rect> b = host_.Bounds(key);
        ASSERT_TRUE(b) << key << " is shown";
        EXPECT_GT(b->w, 0) << key;
        EXPECT_EQ(host_.LastTree().at(host_.LastTree().FindKey(key)).opacity, 1) << key;
      }
      for (const char* key : {"split-search", "split-trailing"}) {
        if (const gui::Node* n = Node(key)) {
          EXPECT_EQ(n->opacity, 1) << key << " is not faded";
        }
      }
    }
  }
}

// In a small window with the rail, the window's buttons and a centred search, the heading keeps
// its title whole and the search gives way, at every width down to 760 and zoomed in.
TEST_F(SplitViewTest, TheHeadingKeepsItsTitleAndTheSearchGivesWay) {
  props_.Title = "Favorites";
  props_.Subtitle = "2146";
  props_.SearchCentered = true;
  props_.Search = [&] { host_.ui().Box("search-box").Width(gui::Length::Px(456)).Height(30); };
  props_.ToolbarTrailing = [&] { host_.ui().Box("window-buttons").Width(140).Height(30); };
  props_.ActivityRail = [&] { host_.ui().Box("rail").Width(58).Grow(1); };
  props_.SidebarHidden = &hidden_;
  props_.SidebarToggleLabel = "Sidebar";
  Show();
  host_.SetSize({1400, 600});
  Run(100);
  const float whole = Node("t")->geo.w;
  ASSERT_GT(whole, 40);
  for (gui::Size size : {gui::Size{1000, 600}, gui::Size{760, 520}}) {
    for (float zoom : {1.0f, 1.2f}) {
      SCOPED_TRACE(testing::Message() << size.w << " at " << zoom);
      props_.ContentScale = zoom;
      host_.SetSize(size);
      Run(100);
      EXPECT_NEAR(Node("t")->geo.w, whole, 0.5f) << "the title is not cut";
      EXPECT_LT(Node("split-search")->geo.w, 457);
    }
  }
}

// Beside the page's commands, in a small window and zoomed, the subtitle gives way first: the
// title stays whole while the subtitle is cut or gone.
TEST_F(SplitViewTest, TheSubtitleGivesWayBeforeTheTitle) {
  props_.Title = "Plugin-Katalog";
  props_.Subtitle = "1 online · 1 insgesamt · 3 ausstehend";
  props_.Toolbar = [&] { host_.ui().Box("commands").Width(330).Height(30); };
  props_.ToolbarTrailing = [&] { host_.ui().Box("window-buttons").Width(140).Height(30); };
  props_.ActivityRail = [&] { host_.ui().Box("rail").Width(58).Grow(1); };
  props_.SidebarHidden = &hidden_;
  props_.SidebarToggleLabel = "Sidebar";
  Show();
  host_.SetSize({1400, 600});
  Run(100);
  const float whole = Node("t")->geo.w;
  ASSERT_GT(whole, 40);
  for (float zoom : {1.0f, 1.2f, 1.5f}) {
    SCOPED_TRACE(testing::Message() << "760x520 at " << zoom);
    props_.ContentScale = zoom;
    host_.SetSize({760, 520});
    Run(100);
    EXPECT_NEAR(Node("t")->geo.w, whole, 0.5f) << "the title is cut";
  }
}

// A subtitle left only room for its ellipsis says nothing: it is not drawn until it has room for
// some of its text again (the title beside it stays whole).
TEST_F(SplitViewTest, ASubtitleWithRoomOnlyForItsEllipsisIsNotDrawn) {
  props_.Title = "Geräte";
  props_.Subtitle = "2 online · 2 insgesamt";
  props_.Toolbar = [&] { host_.ui().Box("commands").Width(330).Height(30); };
  props_.ToolbarTrailing = [&] { host_.ui().Box("window-buttons").Width(140).Height(30); };
  props_.ActivityRail = [&] { host_.ui().Box("rail").Width(58).Grow(1); };
  props_.SidebarHidden = &hidden_;
  props_.SidebarToggleLabel = "Sidebar";
  props_.ContentScale = 1.5f;
  Show();
  int cut_short = 0;
  for (float w = 600; w <= 800; w += 5) {
    host_.SetSize({w, 520});
    Run(100);
    const gui::Node* sub = Node("s");
    ASSERT_NE(sub, nullptr);
    if (sub->geo.w >= 40) continue;
    ++cut_short;
    EXPECT_EQ(sub->opacity, 0.0f) << "at " << w << " the subtitle is " << sub->geo.w << " wide";
  }
  EXPECT_GT(cut_short, 0) << "no width left the subtitle without room";
}

TEST_F(SplitViewTest, BackButtonBelow760) {
  bool detail = true;
  props_.DetailOpen = &detail;
  props_.BackLabel = "返回";
  Show();
  host_.SetSize({760, 600});
  host_.Frame();
  EXPECT_EQ(Node("split-back"), nullptr);
  host_.SetSize({759, 600});
  host_.Frame();
  host_.Frame();
  ASSERT_NE(Node("split-back"), nullptr);
  host_.Click(host_.Center("split-back"));
  host_.Frame();
  EXPECT_FALSE(detail);
}

TEST_F(SplitViewTest, RailLayoutSpansTheToolbar) {
  props_.Title = "设备";
  props_.ActivityRail = [&] {
    ActivityRail(kit_, host_.ui(),
                 ActivityRailProps{
                     .Primary = {{.ID = "h", .Label = "历史", .Icon = "history", .Active = true}}});
  };
  props_.Sidebar = [&] { host_.ui().Box("side"); };
  props_.Subtitle = "3";
  props_.SubtitleMuted = true;
  Show();
  host_.Frame();
  host_.Frame();
  EXPECT_EQ(Node("split-toolbar")->geo.w, 1000);
  EXPECT_EQ(Node("split-sidebar")->geo.w, 214);
  EXPECT_EQ(Node("split-root")->background, gui::Color::Rgb(0xEFEFF2));
  Run(300);
  EXPECT_FLOAT_EQ(Node("s")->opacity, 0.42f);
}

TEST_F(SplitViewTest, SearchTakeoverReplacesTheToolbarAndSlidesIn) {
  std::string query;
  int closed = 0;
  props_.Title = "历史";
  props_.Sidebar = [&] { host_.ui().Box("side"); };
  props_.SidebarHidden = &hidden_;
  props_.Toolbar = [&] { host_.ui().Button("cmd").Size(28, 28); };
  props_.Search = [&] { host_.ui().TextInput(query, {}, "q").Size(300, 28); };
  props_.SearchCentered = true;
  props_.SearchTakeover = true;
  props_.SearchCloseLabel = "关闭搜索";
  props_.OnSearchClose = [&] { ++closed; };
  Show();
  host_.Frame();
  const gui::Node* s = Node("split-search");
  ASSERT_NE(s, nullptr);
  EXPECT_FLOAT_EQ(s->opacity, 0.55f);  // the entrance starts faded, shifted to the trailing side
  EXPECT_FLOAT_EQ(s->transform.tx, 8);
  for (const char* gone : {"split-heading", "split-toggle", "split-commands", "cmd"}) {
    EXPECT_EQ(Node(gone), nullptr) << gone;
  }
  Run(160);
  s = Node("split-search");
  EXPECT_FLOAT_EQ(s->opacity, 1);
  EXPECT_FLOAT_EQ(s->transform.tx, 0);
  // Closing keeps the focus in the search field.
  host_.Click(host_.Center("q"));
  host_.Frame();
  host_.Click(host_.Center("split-search-close"));
  host_.Frame();
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(host_.ui().FocusedId(), host_.LastTree().at(host_.LastTree().FindKey("q")).id);
  // An open drawer turns the takeover off; leaving it is immediate.
  props_.DrawerOpen = true;
  props_.Drawer = [&] { host_.ui().Box("drawer"); };
  host_.Frame();
  host_.Frame();
  EXPECT_NE(Node("split-heading"), nullptr);
  EXPECT_EQ(Node("split-search-close"), nullptr);
  props_.DrawerOpen = false;
  props_.SearchTakeover = false;
  host_.Frame();
  EXPECT_NE(Node("cmd"), nullptr);
  EXPECT_EQ(Node("split-search-close"), nullptr);
}

TEST_F(SplitViewTest, UnderReducedMotionTheTakeoverShowsSettled) {
  props_.Search = [&] { host_.ui().Box("q").Size(300, 28); };
  props_.SearchCentered = true;
  props_.SearchTakeover = true;
  host_.ui().SetReducedMotion(true);
  Show();
  host_.Frame();
  ASSERT_NE(Node("split-search"), nullptr);
  EXPECT_FLOAT_EQ(Node("split-search")->opacity, 1);
  EXPECT_FLOAT_EQ(Node("split-search")->transform.tx, 0);
}

TEST(ActivityRailTest, MarkerPicksAndTexts) {
  base::ManualClock clock;
  gui::HeadlessHost host{clock, gui::HeadlessOptions{{200, 700}, 1}};
  Kit kit = For(true);
  std::string picked;
  ActivityRailProps props{.Primary = {{.ID = "history", .Label = "历史", .Icon = "history"},
                                      {.ID = "devices", .Label = "设备", .Icon = "devices"},
                                      {.ID = "plugins", .Label = "插件", .Icon = "plugins"},
                                      {.ID = "audit", .Label = "审计", .Icon = "shield"}},
                          .Secondary = {{.ID = "settings",
                                         .Label = "设置",
                                         .Icon = "settings",
                                         .Badge = "3",
                                         .ShortcutHint = "Ctrl+,",
                                         .Active = true}}};
  host.SetView([&](gui::Ui& ui) {
    ui.Root().Children(
        [&] { ui.Row().Grow(1).Children([&] { picked = ActivityRail(kit, ui, props); }); });
  });
  host.Frame();
  // First frame with a secondary item active: no marker, the button fills itself.
  const gui::Tree& t0 = host.LastTree();
  EXPECT_NE(t0.FindKey("selection"), gui::kNoNode);
  EXPECT_EQ(t0.at(t0.FindKey("selection")).geo.w, 44);
  host.Frame();
  const gui::Tree& t = host.LastTree();
  uint32_t sel = t.FindKey("selection");
  ASSERT_NE(sel, gui::kNoNode);
  EXPECT_FLOAT_EQ(t.at(sel).geo.x, 7);
  EXPECT_FLOAT_EQ(t.at(sel).transform.ty, 646);
  uint32_t badge = t.FindKey("badge");
  ASSERT_NE(badge, gui::kNoNode);
  EXPECT_EQ(t.at(badge).background, kit.Color("text-error-primary"));
  host.Click(host.Center("audit"));
  host.Frame();
  EXPECT_EQ(picked, "audit");
  EXPECT_EQ(ActivityRailLabel(props.Secondary[0]), "设置, 3");
  EXPECT_EQ(ActivityRailTooltip(props.Secondary[0], false), "设置 (Ctrl+,)");
  EXPECT_EQ(ActivityRailTooltip(props.Secondary[0], true), "设置");
}

}  // namespace
}  // namespace zuvi::desktopkit
