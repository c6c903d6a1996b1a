#include "gui/overlay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::gui {
namespace {

TEST(PlaceAgainstTest, FlipsAtTheEdgesAndStaysInside) {
  const Size window{400, 300};
  struct Case {
    const char* name;
    Rect anchor;
    Size size;
    Placement placement;
    Rect want;
  };
  const Case cases[] = {
      {"below when it fits", {50, 50, 100, 30}, {120, 80}, {}, {50, 84, 120, 80}},
      {"flips above at the bottom edge", {50, 240, 100, 30}, {120, 80}, {}, {50, 156, 120, 80}},
      {"flips below at the top edge",
       {50, 10, 100, 30},
       {120, 80},
       {Side::kTop, SideAlign::kStart, 4, 8},
       {50, 44, 120, 80}},
      {"right flips left at the right edge",
       {300, 100, 60, 30},
       {120, 80},
       {Side::kRight, SideAlign::kStart, 4, 8},
       {176, 100, 120, 80}},
      {"shifted left to keep the margin", {340, 50, 40, 30}, {120, 80}, {}, {272, 84, 120, 80}},
      {"centred on the anchor",
       {100, 50, 100, 30},
       {60, 20},
       {Side::kBottom, SideAlign::kCenter, 4, 8},
       {120, 84, 60, 20}},
  };
  for (const Case& c : cases) {
    Rect r = PlaceAgainst(c.anchor, c.size, window, c.placement);
    EXPECT_EQ(r.x, c.want.x) << c.name;
    EXPECT_EQ(r.y, c.want.y) << c.name;
    EXPECT_EQ(r.w, c.want.w) << c.name;
    EXPECT_EQ(r.h, c.want.h) << c.name;
  }
}

const char* ReasonName(DismissReason r) {
  switch (r) {
    case DismissReason::kEscape:
      return "escape";
    case DismissReason::kOutsidePress:
      return "outside";
    default:
      return "none";
  }
}

// A page with an opener button, a menu with a submenu and a dialog, each opened by the test.
class OverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.SetView([this](Ui& ui) {
      ui.Column().Padding(20).Gap(10).Children([&] {
        El open = ui.Button("open").Size(80, 30);
        if (open.Clicked()) dialog_open_ = true;
        El page = ui.Button("page").Size(80, 30);
        if (auto b = page.Bounds(); b && menu_open_) {
          El menu = ui.Menu(*b, {}, "menu").Width(150).Background(Color::Rgb(0xffffff));
          menu.Children([&] {
            El item = ui.Button("item").Height(30);
            ui.Button("item2").Height(30);
            if (auto ib = item.Bounds(); ib && sub_open_) {
              item.Children([&] {
                El sub = ui.Menu(*ib, {Side::kRight, SideAlign::kStart, 0, 8}, "sub").Width(120);
                sub.Children([&] { ui.Button("subitem").Height(30); });
                Note("sub", sub.Dismissed());
              });
            }
          });
          Note("menu", menu.Dismissed());
        }
        if (dialog_open_) {
          El panel = ui.Dialog("dialog").Size(200, 100);
          panel.Children([&] { ui.Button("ok").Size(60, 30); });
          if (panel.Dismissed() != DismissReason::kNone) dialog_open_ = false;
        }
      });
    });
    host_.Frame();
  }
  void Note(const char* who, DismissReason r) {
    if (r != DismissReason::kNone) seen_.push_back(std::string(who) + ":" + ReasonName(r));
  }
  std::vector<std::string> Frame() {
    seen_.clear();
    host_.Frame();
    return seen_;
  }
  void OpenMenus() {
    menu_open_ = true;
    Frame();
    Frame();
    sub_open_ = true;
    Frame();
    Frame();
  }

  base::ManualClock clock_;
  HeadlessHost host_{clock_, HeadlessOptions{{500, 400}, 1}};
  bool menu_open_ = false, sub_open_ = false, dialog_open_ = false;
  std::vector<std::string> seen_;
};

TEST_F(OverlayTest, EscapeGoesToTheTopmostMenuOnly) {
  OpenMenus();
  ASSERT_TRUE(host_.Bounds("subitem"));
  host_.PressKey(KeyCode::kEscape);
  EXPECT_EQ(Frame(), std::vector<std::string>{"sub:escape"});
  sub_open_ = false;
  Frame();
  host_.PressKey(KeyCode::kEscape);
  EXPECT_EQ(Frame(), std::vector<std::string>{"menu:escape"});
}

TEST_F(OverlayTest, OutsidePressDismissesTheChainAndInsidePressNothing) {
  OpenMenus();
  // The submenu opens to the right of its item, inside the window.
  Rect item = *host_.Bounds("item"), sub = *host_.Bounds("sub");
  EXPECT_EQ(sub.x, item.Right());
  host_.Click(host_.Center("subitem"));
  EXPECT_TRUE(Frame().empty());
  host_.Click(host_.Center("item2"));
  EXPECT_EQ(Frame(), std::vector<std::string>{"sub:outside"});
  host_.Click(Point{450, 380});
  EXPECT_EQ(Frame(), (std::vector<std::string>{"sub:outside", "menu:outside"}));
}

TEST_F(OverlayTest, ThePressThatOpensAMenuDoesNotDismissIt) {
  // Opened from a click handler in the same frame as the press.
  host_.SetView([this](Ui& ui) {
    El b = ui.Button("opener").Size(80, 30);
    if (b.Clicked()) menu_open_ = true;
    if (auto at = b.Bounds(); at && menu_open_) {
      El m = ui.Menu(*at, {}, "m").Size(100, 60);
      Note("m", m.Dismissed());
    }
  });
  Frame();
  host_.Click(host_.Center("opener"));
  EXPECT_TRUE(Frame().empty());
  EXPECT_TRUE(menu_open_);
  host_.Click(Point{400, 300});
  EXPECT_EQ(Frame(), std::vector<std::string>{"m:outside"});
}

TEST_F(OverlayTest, DialogTakesFocusAndGivesItBackToTheOpener) {
  host_.PressKey(KeyCode::kTab);
  Frame();
  ElementId opener = host_.ui().FocusedId();
  ASSERT_TRUE(opener);
  host_.PressKey(KeyCode::kEnter);
  Frame();
  EXPECT_TRUE(dialog_open_);
  Frame();
  ASSERT_TRUE(dialog_open_);
  EXPECT_NE(host_.ui().FocusedId(), opener);
  // Tab stays inside the modal.
  host_.PressKey(KeyCode::kTab);
  host_.PressKey(KeyCode::kTab);
  Frame();
  ASSERT_TRUE(host_.Bounds("ok"));
  // A press on the panel is inside; on the backdrop it is outside and closes it.
  host_.Click(host_.Center("gui.dialog.panel"));
  Frame();
  EXPECT_TRUE(dialog_open_);
  host_.PressKey(KeyCode::kEscape);
  Frame();
  EXPECT_FALSE(dialog_open_);
  Frame();
  EXPECT_EQ(host_.ui().FocusedId(), opener);
}

TEST(TooltipTest, ShowsAfterTheDelayAndNeverTakesEscape) {
  base::ManualClock clock;
  HeadlessHost host(clock, HeadlessOptions{{400, 300}, 1});
  bool tip = false, escaped = false;
  host.SetView([&](Ui& ui) {
    ui.Column().Padding(100).Children([&] {
      El b = ui.Button("b").Size(80, 30);
      tip = bool(ui.Tooltip(b, "复制 Copy"));
    });
    if (ui.Popover(Rect{0, 0, 10, 10}, {}, "pop").Size(20, 20).Dismissed() ==
        DismissReason::kEscape) {
      escaped = true;
    }
  });
  host.Frame();
  host.MovePointer(host.Center("b"));
  host.Frame();
  EXPECT_FALSE(tip);
  clock.Advance(599);
  EXPECT_FALSE(host.FrameIfDue());
  clock.Advance(1);
  ASSERT_TRUE(host.FrameIfDue());
  EXPECT_TRUE(tip);
  host.Frame();
  host.PressKey(KeyCode::kEscape);
  host.Frame();
  EXPECT_TRUE(escaped);
  host.MovePointer(Point{5, 290});
  host.Frame();
  EXPECT_FALSE(tip);
}

// A page that binds Escape (to leave it, say) keeps it while a menu or a select's list is open
// over it: Escape closes that first, and only the next one reaches the page. Another popover
// leaves Escape to the page's shortcut. A layer the pointer passes through, painted above them
// all (as toasts are), takes no Escape.
TEST(MenuEscapeTest, AnOpenMenuOrListTakesEscapeBeforeTheWindowsShortcut) {
  const struct Case {
    const char* name;
    Role role;
    bool closes_first;
  } cases[] = {
      {"menu", Role::kMenu, true},
      {"list of choices", Role::kListBox, true},
      {"other popover", Role::kDialog, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::ManualClock clock;
    HeadlessHost host(clock, HeadlessOptions{{400, 300}, 1});
    bool open = true;
    int left_page = 0;
    host.SetView([&](Ui& ui) {
      if (ui.Shortcut(KeyChord{KeyCode::kEscape, kModNone})) ++left_page;
      El b = ui.Button("b").Size(80, 30).Absolute(20, 20);
      std::optional<Rect> at = b.Bounds();
      ui.Column("toasts").Overlay().Absolute(0, 0, 0, 0).ZIndex(130).PassThrough();
      if (!open || !at) return;
      El pop = ui.Popover(*at, {}, "pop").Width(120).Role(c.role);
      pop.Children([&] { ui.Button("item").Height(30); });
      if (pop.Dismissed() == DismissReason::kEscape) open = false;
    });
    for (int i = 0; i < 3; ++i) host.Frame();
    host.PressKey(KeyCode::kEscape);
    host.Frame();
    EXPECT_EQ(open, !c.closes_first);
    EXPECT_EQ(left_page, c.closes_first ? 0 : 1);
    if (!c.closes_first) continue;
    host.Frame();
    host.PressKey(KeyCode::kEscape);
    host.Frame();
    EXPECT_EQ(left_page, 1);
  }
}

// A tooltip shows over the popover opened after it (a panel its button opens) and over a
// layer of toasts.
TEST(TooltipTest, PaintsAboveLaterPopoversAndToasts) {
  base::ManualClock clock;
  HeadlessHost host(clock, HeadlessOptions{{400, 300}, 1});
  ElementId tip_id, pop_id, toasts_id;
  host.SetView([&](Ui& ui) {
    El b = ui.Button("b").Size(50, 30).Absolute(20, 20);
    if (El tip = ui.Tooltip(b, "筛选条件")) tip_id = tip.Id();
    if (std::optional<Rect> at = b.Bounds()) pop_id = ui.Popover(*at, {}, "pop").Size(200, 100).Id();
    toasts_id = ui.Column("toasts").Overlay().Absolute(0, 0, 0, 0).ZIndex(130).PassThrough().Id();
  });
  host.Frame();
  host.MovePointer(host.Center("b"));
  host.Frame();
  clock.Advance(600);
  for (int i = 0; i < 3; ++i) host.Frame();
  const Tree& t = host.LastTree();
  const std::vector<uint32_t>& order = t.paint_order();
  auto at = [&](ElementId id) {
    return std::find(order.begin(), order.end(), t.Find(id)) - order.begin();
  };
  ASSERT_TRUE(tip_id);
  EXPECT_GT(at(tip_id), at(pop_id));
  EXPECT_GT(at(tip_id), at(toasts_id));
}

// A tooltip near the window's right edge keeps the one line it has elsewhere: it is shifted
// inside the window, not narrowed into two lines by where it stood the frame before.
TEST(TooltipTest, NearTheRightEdgeItIsShiftedInsideNotWrapped) {
  base::ManualClock clock;
  HeadlessHost host(clock, HeadlessOptions{{400, 300}, 1});
  float left = 20;
  std::optional<Rect> tip_bounds;
  host.SetView([&](Ui& ui) {
    El b = ui.Button("b").Size(50, 30).Absolute(left, 100);
    El tip = ui.Tooltip(b, "仅看已收藏 (Ctrl+F) Show favourites only");
    tip_bounds = tip ? tip.Bounds() : std::nullopt;
  });
  auto settled = [&] {
    host.Frame();
    host.MovePointer(host.Center("b"));
    host.Frame();
    clock.Advance(600);
    for (int i = 0; i < 4; ++i) host.Frame();
    EXPECT_TRUE(tip_bounds);
    Rect r = tip_bounds.value_or(Rect{});
    host.MovePointer(Point{1, 1});
    host.Frame();
    return r;
  };
  const Rect away = settled();
  left = 345;
  const Rect near = settled();
  ASSERT_GT(away.w, 0);
  EXPECT_EQ(near.w, away.w);
  EXPECT_EQ(near.h, away.h);
  EXPECT_LE(near.Right(), 400);
  EXPECT_LT(near.x, 345);
}

// A menu opened near the bottom of the window keeps its full height and opens above its
// opener, where there is room, rather than being squeezed into the room below and over it.
TEST(MenuPlacementTest, NearTheBottomAMenuOpensAboveAtItsFullHeight) {
  base::ManualClock clock;
  HeadlessHost host(clock, HeadlessOptions{{400, 400}, 1});
  std::optional<Rect> opener, menu_bounds;
  host.SetView([&](Ui& ui) {
    El b = ui.Button("b").Size(50, 30).Absolute(100, 330);
    opener = b.Bounds();
    if (!opener) return;
    El menu = ui.Menu(*opener, {}, "menu").Width(150);
    menu.Children([&] {
      for (int i = 0; i < 8; ++i) ui.Button(Key::Index(i)).Height(30);
    });
    menu_bounds = menu.Bounds();
  });
  for (int i = 0; i < 4; ++i) host.Frame();
  ASSERT_TRUE(opener);
  ASSERT_TRUE(menu_bounds);
  EXPECT_EQ(menu_bounds->h, 240);
  EXPECT_LE(menu_bounds->Bottom(), opener->y);
  EXPECT_GE(menu_bounds->y, 0);
}

}  // namespace
}  // namespace zuvi::gui
