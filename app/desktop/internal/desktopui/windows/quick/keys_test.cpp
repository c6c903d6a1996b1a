#include "app/desktop/internal/desktopui/windows/quick/keys.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/windows/quick/actions.h"
#include "app/desktop/internal/desktopui/windows/quick/filters.h"
#include "app/desktop/internal/desktopui/windows/quick/merge.h"
#include "app/desktop/internal/desktopui/windows/quick/multi.h"
#include "app/desktop/internal/desktopui/windows/quick/panel_test_util.h"

namespace zuvi::desktopui::quickpanel {
namespace {

using gui::KeyCode;
using testing::Items;
using testing::PanelFixture;
constexpr uint8_t kCtrl = gui::kModCtrl;
constexpr uint8_t kShift = gui::kModShift;
constexpr uint8_t kAlt = gui::kModAlt;

class KeysTest : public PanelFixture {
 protected:
  void SetUp() override {
    SetItems(Items(12));
    Start();
    ApplySearch(s());
    ASSERT_TRUE(FrameUntil([&] { return s().rows.size() == 12 && Idle(); }));
  }
  bool Press(KeyCode key, uint8_t mods = gui::kModNone) {
    return CommandKey(s(), gui::KeyPress{.key = key, .mods = mods});
  }
  void UseShortcuts(desktopkeys::Overrides o) {
    v().live->config.config.desktop.shortcuts = std::move(o);
  }
};

TEST_F(KeysTest, ParsesBindingsIntoStrokes) {
  EXPECT_EQ(ParseBinding("mod+shift+f"),
            (std::vector<Stroke>{{KeyCode::kF, static_cast<uint8_t>(kCtrl | kShift)}}));
  EXPECT_EQ(ParseBinding("ctrl+j ctrl+x"),
            (std::vector<Stroke>{{KeyCode::kJ, kCtrl}, {KeyCode::kX, kCtrl}}));
  EXPECT_EQ(ParseBinding("alt+arrowup"), (std::vector<Stroke>{{KeyCode::kUp, kAlt}}));
  EXPECT_TRUE(ParseBinding("mod+comma").empty()) << "a key the panel cannot receive";
  EXPECT_TRUE(ParseBinding("nonsense+++").empty());
}

TEST_F(KeysTest, TheOpenMenuTakesEveryKey) {
  OpenActions(s());
  ASSERT_EQ(s().menu, "main");
  int selected = s().selected;
  EXPECT_TRUE(Press(KeyCode::kA));
  EXPECT_TRUE(Press(KeyCode::k5, kCtrl));
  EXPECT_EQ(s().selected, selected);
  EXPECT_EQ(s().query, "");
  EXPECT_TRUE(Press(KeyCode::kK, kCtrl));
  EXPECT_EQ(s().menu, "") << "the menu binding closes it";
  OpenActions(s());
  EXPECT_TRUE(Press(KeyCode::kQ, kCtrl));
  EXPECT_FALSE(s().visible);
}

TEST_F(KeysTest, BackspaceInAnEmptyFieldPeelsOffFilters) {
  s().chips = {{.dimension = "tag", .value = "a"}, {.dimension = "tag", .value = "b"}};
  s().kind = "图片";
  s().favorite_only = true;
  std::vector<std::string> steps;
  for (int i = 0; i < 5; ++i) {
    bool used = Press(KeyCode::kBackspace);
    steps.push_back(std::to_string(s().chips.size()) + "|" + s().kind + "|" +
                    (s().favorite_only ? "fav" : "all") + "|" + (used ? "used" : "field"));
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"1|图片|fav|used", "0|图片|fav|used", "0||fav|used",
                                             "0||all|used", "0||all|field"}));
}

TEST_F(KeysTest, ExactModifiersAndTheFieldsOwnKeys) {
  s().query = "abc";
  s().query_start = 1;
  s().query_end = 2;
  EXPECT_FALSE(Press(KeyCode::kC, kCtrl)) << "the field copies selected text";
  EXPECT_FALSE(Press(KeyCode::kV, kCtrl)) << "the field pastes text into a non-empty query";
  s().query.clear();
  s().query_start = s().query_end = 0;
  EXPECT_FALSE(Press(KeyCode::kV, kCtrl | kAlt)) << "Ctrl+Alt+V is not Ctrl+V";
  EXPECT_FALSE(Press(KeyCode::kX));
  EXPECT_FALSE(s().list_browsing) << "a key left to the field ends list browsing";
}

TEST_F(KeysTest, AltUpAndDownScrollAShownPreview) {
  EXPECT_FALSE(Press(KeyCode::kDown, kAlt)) << "nothing previewed";
  s().preview_id = s().rows[0].id;
  EXPECT_TRUE(Press(KeyCode::kDown, kAlt));
  EXPECT_TRUE(Press(KeyCode::kDown, kAlt));
  EXPECT_TRUE(Press(KeyCode::kUp, kAlt));
  EXPECT_EQ(s().preview_scroll, 120);
  EXPECT_EQ(s().selected, 0) << "the selection stays";
}

TEST_F(KeysTest, TwoStrokeBindingsWaitOneSecond) {
  UseShortcuts({{"quickPanel.clear", {"ctrl+j ctrl+x"}}});
  s().query = "abc";
  s().query_start = s().query_end = 3;
  EXPECT_TRUE(Press(KeyCode::kJ, kCtrl));
  s().now += kSecondStrokeMs - 1;
  EXPECT_TRUE(Press(KeyCode::kX, kCtrl));
  EXPECT_EQ(s().query, "");

  s().query = "abc";
  s().query_start = s().query_end = 3;
  EXPECT_TRUE(Press(KeyCode::kJ, kCtrl));
  s().now += kSecondStrokeMs;
  EXPECT_FALSE(Press(KeyCode::kX, kCtrl)) << "too late: left to the field";
  EXPECT_EQ(s().query, "abc");

  // The default Ctrl+Backspace no longer clears once the binding is configured.
  EXPECT_FALSE(Press(KeyCode::kBackspace, kCtrl));
  EXPECT_EQ(s().query, "abc");
}

TEST_F(KeysTest, GridMovesStayInTheGridRow) {
  s().kind = "图片";
  struct Case {
    int from;
    KeyCode key;
    int want;
  };
  const std::vector<Case> cases = {{2, KeyCode::kRight, 2},
                                   {3, KeyCode::kLeft, 3},
                                   {4, KeyCode::kRight, 5},
                                   {4, KeyCode::kLeft, 3}};
  for (const Case& c : cases) {
    s().selected = c.from;
    EXPECT_TRUE(Press(c.key));
    EXPECT_EQ(s().selected, c.want) << c.from;
  }
}

TEST_F(KeysTest, NumberKeysPickRowsOrRelaxations) {
  s().selected = 0;
  SelectAndPaste(s(), 2, false);
  EXPECT_EQ(s().selected, 2);
  EnterMultiSelect(s());
  EXPECT_TRUE(Press(KeyCode::k4, kCtrl));
  EXPECT_EQ(s().multi_ids, std::vector<std::string>{"h3"}) << "ticked in multi-select";
  ExitMultiSelect(s());

  // No rows: Ctrl+n applies the n-th relaxation offer, if there are n.
  s().favorite_only = true;
  s().kind = "图片";
  s().rows.clear();
  ASSERT_TRUE(FrameUntil([&] {
    s().rows.clear();
    return LiveRelaxations(s()).size() == 2;
  }));
  EXPECT_TRUE(Press(KeyCode::k3, kCtrl));
  EXPECT_TRUE(s().favorite_only);
  EXPECT_EQ(s().kind, "图片");
  EXPECT_TRUE(Press(KeyCode::k2, kCtrl));
  EXPECT_EQ(s().kind, "");
  EXPECT_TRUE(s().favorite_only);
}

TEST_F(KeysTest, EnterFamily) {
  // A suggestion is taken before anything is pasted.
  Type("on:today");
  EXPECT_TRUE(Press(KeyCode::kEnter));
  ASSERT_EQ(s().chips.size(), 1u);
  EXPECT_EQ(s().chips[0].value, "今天");

  // In multi-select: Shift+Enter hands the ticked entries to the stack.
  std::vector<std::string> stacked;
  s().on_start_stack = [&](std::vector<std::string> ids) { stacked = std::move(ids); };
  s().query_due = 0;
  ToggleMultiSelect(s(), s().rows[1]);
  EXPECT_TRUE(Press(KeyCode::kEnter, kShift));
  EXPECT_EQ(stacked, std::vector<std::string>{"h1"});
  EXPECT_FALSE(s().visible);
}

TEST_F(KeysTest, MergeKeysAskTheMerger) {
  std::vector<std::string> merges;
  s().merge_start = [&](PanelState&, bool paste, bool keep) {
    merges.push_back(std::string(paste ? "paste" : "copy") + (keep ? "+keep" : ""));
  };
  ToggleMultiSelect(s(), s().rows[0]);
  EXPECT_TRUE(Press(KeyCode::kEnter));
  EXPECT_EQ(s().paste_failure, "至少选择 2 条文本条目即可按序合并");
  ToggleMultiSelect(s(), s().rows[1]);
  EXPECT_TRUE(Press(KeyCode::kEnter));
  EXPECT_TRUE(Press(KeyCode::kEnter, kCtrl | kShift));
  EXPECT_TRUE(Press(KeyCode::kC, kCtrl));
  EXPECT_TRUE(Press(KeyCode::kV, kCtrl));
  EXPECT_EQ(merges, (std::vector<std::string>{"paste", "paste+keep", "copy", "paste"}));
}

TEST_F(KeysTest, SpaceTicksTheActiveEntry) {
  struct Case {
    std::string name;
    std::string query;
    bool browsing;
    uint8_t mods;
    bool used;
  };
  const std::vector<Case> cases = {
      {"an empty query", "", false, gui::kModNone, true},
      {"typing a query", "ab", false, gui::kModNone, false},
      {"browsing the list", "ab", true, gui::kModNone, true},
      {"Shift+Space", "ab", false, kShift, true},
  };
  for (const Case& c : cases) {
    ExitMultiSelect(s());
    s().query = c.query;
    s().query_start = s().query_end = RuneLength(c.query);
    s().list_browsing = c.browsing;
    bool used = RawKey(s(), gui::KeyPress{.key = KeyCode::kSpace, .mods = c.mods});
    EXPECT_EQ(used, c.used) << c.name;
    EXPECT_EQ(s().multi_ids.size(), c.used ? 1u : 0u) << c.name;
    EXPECT_EQ(s().suppress_space_text, c.used) << c.name;
  }
  ToggleMultiSelect(s(), s().rows[0]);
  EXPECT_TRUE(RawKey(s(), gui::KeyPress{.key = KeyCode::kS, .mods = kAlt}));
  EXPECT_EQ(s().merge_sep_id, "blank");
}

}  // namespace
}  // namespace zuvi::desktopui::quickpanel
