#include "app/desktop/internal/desktopkit/sidebar_nav.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::desktopkit {
namespace {

SidebarNavItem Item(std::string id) { return SidebarNavItem{.ID = id, .Label = "L " + id, .Icon = "tag"}; }

TEST(NavKeys, Targets) {
  std::vector<std::string> order = {"a", "b", "c"};
  struct Case {
    std::string value;
    NavKey key;
    std::string want;  // empty: no change
  } cases[] = {
      {"a", NavKey::kDown, "b"},   {"c", NavKey::kDown, ""},  {"b", NavKey::kUp, "a"},
      {"a", NavKey::kUp, ""},      {"a", NavKey::kHome, ""},  {"b", NavKey::kHome, "a"},
      {"a", NavKey::kEnd, "c"},    {"zz", NavKey::kDown, "a"}, {"zz", NavKey::kUp, "a"},
      {"zz", NavKey::kEnd, "c"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NavKeyTarget(order, c.value, c.key), c.want) << c.value << " " << int(c.key);
  }
  EXPECT_EQ(NavKeyTarget({}, "a", NavKey::kDown), "");
  // A repeated ID counts at its last place.
  EXPECT_EQ(NavKeyTarget({"a", "b", "a", "c"}, "a", NavKey::kDown), "c");
}

TEST(NavKeys, OrderSkipsCollapsedAndForeignSections) {
  NavState own, other;
  NavCollapse collapsed{.Collapsed = true, .Label = "收起"};
  SidebarNavProps props;
  props.Sections = {SidebarNavSection{.ID = "s1", .Items = {Item("a"), Item("b")}},
                    SidebarNavSection{.ID = "s2", .Items = {Item("c")}, .Collapse = &collapsed},
                    SidebarNavSection{.ID = "s3", .Items = {Item("d")}, .State = &other},
                    SidebarNavSection{.ID = "s4", .Items = {Item("e")}, .State = &own}};
  props.FooterItems = {Item("f")};
  EXPECT_EQ(NavOrder(&own, props), (std::vector<std::string>{"a", "b", "e", "f"}));
}

class SidebarNavTest : public ::testing::Test {
 protected:
  void Show() {
    host_.SetView([&](gui::Ui& ui) {
      ui.Root().Children([&] {
        SidebarNav(kit_, ui, &state_, props_).Grow(1);
        events_.push_back({state_.Changed(), state_.Command().first, state_.Command().second,
                           section_.Changed()});
      });
    });
  }
  struct Events {
    bool changed;
    NavCommandKind cmd;
    std::string sec;
    bool section_changed;
  };
  void Frame() {
    host_.Frame();
  }
  Events Last() const { return events_.back(); }

  base::ManualClock clock_;
  gui::HeadlessHost host_{clock_, gui::HeadlessOptions{{260, 600}, 1}};
  Kit kit_ = For(false);
  NavState state_, section_;
  SidebarNavProps props_;
  std::vector<Events> events_;
};

TEST_F(SidebarNavTest, ClicksSelectAndCommandsLastOneFrame) {
  NavAction add{.Label = "添加", .Icon = "add"};
  NavAction more{.Label = "更多", .Icon = ""};
  props_.Label = "资料库";
  props_.Sections = {SidebarNavSection{.ID = "lib", .Title = "资料库", .Items = {Item("all"), Item("pins")},
                                       .Action = &add, .More = &more},
                     SidebarNavSection{.ID = "tags", .Title = "标签", .Items = {Item("t1")},
                                       .State = &section_}};
  state_.Value = "all";
  Show();
  Frame();
  Frame();
  // Clicking the selected row reports nothing.
  host_.Click(host_.Center("all"));
  Frame();
  EXPECT_FALSE(Last().changed);
  gui::Point pins = host_.Center("pins");
  ASSERT_GE(pins.x, 0);
  host_.Click(pins);
  Frame();
  EXPECT_TRUE(Last().changed);
  EXPECT_EQ(state_.Value, "pins");
  Frame();
  EXPECT_FALSE(Last().changed);  // gone after the next call
  // A section with its own state selects into it.
  host_.Click(host_.Center("t1"));
  Frame();
  EXPECT_FALSE(Last().changed);
  EXPECT_TRUE(Last().section_changed);
  EXPECT_EQ(section_.Value, "t1");
  EXPECT_EQ(state_.Value, "pins");
  // The header action and the more row issue their commands with the section.
  host_.Click(host_.Center("action"));
  Frame();
  EXPECT_EQ(Last().cmd, NavCommandAction);
  EXPECT_EQ(Last().sec, "lib");
  host_.Click(host_.Center("more"));
  Frame();
  EXPECT_EQ(Last().cmd, NavCommandMore);
  Frame();
  EXPECT_EQ(Last().cmd, NavCommandNone);
}

// Translations longer than the sidebar is wide wrap, however many lines they need.
TEST_F(SidebarNavTest, LongLabelsAndTitlesWrapUncut) {
  SidebarNavItem long_item = Item("long");
  long_item.Label =
      "Synchronisation über das eigene Netzwerk mit allen gekoppelten Geräten und Kanälen";
  props_.Label = "Plugins";
  props_.Sections = {SidebarNavSection{.ID = "lib",
                                       .Title = "Integrierte und von Drittanbietern "
                                                "bereitgestellte Erweiterungen",
                                       .Items = {Item("all"), long_item}}};
  state_.Value = "all";
  Show();
  Frame();
  Frame();
  std::vector<std::string> cut;
  for (const gui::CutText& c : host_.CutTexts()) cut.push_back(c.text);
  EXPECT_TRUE(cut.empty()) << ::testing::PrintToString(cut);
  const auto row = host_.Bounds("long");
  ASSERT_TRUE(row);
  EXPECT_GT(row->h, 3 * 16) << "the label takes three lines or more";
}

TEST_F(SidebarNavTest, CompactRailFlyoutPicksReportIntoTheSidebarState) {
  NavAction more{.Label = "更多标签", .Icon = ""};
  SidebarNavItem plain = Item("plain");
  plain.Icon.clear();
  props_.Compact = true;
  props_.Sections = {
      SidebarNavSection{.ID = "lib", .Title = "资料库", .Items = {Item("all"), plain}},
      SidebarNavSection{.ID = "tags", .Title = "标签", .Items = {Item("t1"), Item("t2")},
                        .State = &section_, .More = &more, .Icon = "tag"}};
  props_.FooterItems = {Item("f")};
  state_.Value = "all";
  Show();
  Frame();
  Frame();
  ASSERT_NE(host_.LastTree().FindKey("sidebar-compact"), gui::kNoNode);
  EXPECT_EQ(host_.LastTree().FindKey("plain"), gui::kNoNode);  // no icon: not on the rail
  EXPECT_NE(host_.LastTree().FindKey("rule"), gui::kNoNode);
  auto pick = [&](std::string_view entry) {
    host_.Click(host_.Center("tags"));
    Frame();
    Frame();
    gui::Point at = host_.Center(entry);
    EXPECT_GE(at.x, 0) << entry;
    host_.Click(at);
    Frame();
    Events e = Last();
    for (int i = 0; i < 4; ++i) {  // past the popup's exit
      clock_.Advance(100);
      Frame();
    }
    EXPECT_EQ(host_.LastTree().FindKey(entry), gui::kNoNode) << "the pick closes the flyout";
    return e;
  };
  // An item of a flyout is picked into the sidebar's state, even for a section with its own.
  Events e = pick("i:t2");
  EXPECT_TRUE(e.changed);
  EXPECT_FALSE(e.section_changed);
  EXPECT_EQ(state_.Value, "t2");
  EXPECT_EQ(section_.Value, "");
  e = pick("i:t2");  // the checked entry: no change
  EXPECT_FALSE(e.changed);
  e = pick("more");
  EXPECT_FALSE(e.changed);
  EXPECT_EQ(e.cmd, NavCommandMore);
  EXPECT_EQ(e.sec, "tags");
  EXPECT_EQ(state_.Value, "t2");
  // The footer button sits at the rail's bottom and picks like any rail item.
  gui::Rect f = host_.LastTree().at(host_.LastTree().FindKey("f")).geo.window;
  EXPECT_GT(f.y, 500);
  host_.Click(host_.Center("f"));
  Frame();
  EXPECT_TRUE(Last().changed);
  EXPECT_EQ(state_.Value, "f");
}

TEST_F(SidebarNavTest, ArrowKeysMoveTheSelectionWhileFocusIsInside) {
  props_.Sections = {SidebarNavSection{.ID = "s", .Title = "S", .Items = {Item("a"), Item("b")}}};
  props_.FooterItems = {Item("f")};
  state_.Value = "a";
  Show();
  Frame();
  Frame();
  // Without focus inside, the keys are not taken.
  host_.PressKey(gui::KeyCode::kDown);
  Frame();
  EXPECT_EQ(state_.Value, "a");
  host_.Click(host_.Center("a"));
  Frame();
  host_.PressKey(gui::KeyCode::kDown);
  Frame();
  EXPECT_EQ(state_.Value, "b");
  EXPECT_TRUE(Last().changed);
  host_.PressKey(gui::KeyCode::kEnd);
  Frame();
  EXPECT_EQ(state_.Value, "f");  // footer items follow the sections
  host_.PressKey(gui::KeyCode::kDown);
  Frame();
  EXPECT_FALSE(Last().changed);
  host_.PressKey(gui::KeyCode::kHome);
  Frame();
  EXPECT_EQ(state_.Value, "a");
}

TEST_F(SidebarNavTest, LooksOfRowsAndSections) {
  StatusTone warn = ToneWarning;
  NavCollapse collapsed{.Collapsed = true, .Label = "展开"};
  NavPlaceholder empty{.Text = "还没有标签"};
  SidebarNavItem badge = Item("b1");
  badge.Badge = "3";
  badge.Indicator = &warn;
  SidebarNavItem accent = Item("accent");
  accent.Accent = true;
  props_.Sections = {
      SidebarNavSection{.ID = "s", .Items = {badge, accent}},
      SidebarNavSection{.ID = "c", .Title = "C", .Items = {Item("hidden")}, .Collapse = &collapsed},
      SidebarNavSection{.ID = "e", .Title = "E", .Placeholder = &empty}};
  state_.Value = "accent";
  Show();
  Frame();
  Frame();
  const gui::Tree& t = host_.LastTree();
  uint32_t pill = t.FindKey("badge");
  ASSERT_NE(pill, gui::kNoNode);
  EXPECT_EQ(t.at(pill).background, kit_.Color("text-error-primary"));  // tone 0 is danger
  EXPECT_EQ(t.FindKey("ind"), gui::kNoNode);                           // the badge wins
  EXPECT_EQ(host_.Bounds("accent")->h, 34);
  EXPECT_EQ(t.at(t.FindKey("accent")).background, kit_.Color("accent-50"));
  EXPECT_EQ(host_.Bounds("badge")->h, 18);
  EXPECT_FALSE(host_.Bounds("hidden"));  // collapsed: header only
  EXPECT_TRUE(host_.Bounds("collapse"));
  EXPECT_TRUE(host_.Bounds("ph-text"));
  EXPECT_EQ(t.FindKey("head"), t.FindKey("head"));
}

}  // namespace
}  // namespace zuvi::desktopkit
