#include "app/desktop/internal/desktopui/workspaces/history/state/commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/desktop/internal/desktopui/live/live_selection.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/state.h"
#include "app/desktop/internal/desktopui/workspaces/history/workspace.h"

namespace zuvi::desktopui::history {
namespace {

class HistoryCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    v.live = std::make_unique<LiveState>();
    Entry a, b;
    a.id = "a";
    b.id = "b";
    v.live->history_rows.entries = {a, b};
    InstallHistoryCommands(v);
  }
  HistoryViewState& h() { return State(v); }

  ViewState v;
};

TEST_F(HistoryCommandsTest, TheListFollowsTheWindowsSelection) {
  SelectEntry(v, "a");
  EXPECT_EQ(h().list.Selection(), std::vector<std::string>{"a"});
  h().tag_editor_open = true;
  SelectEntry(v, "a");
  EXPECT_TRUE(h().tag_editor_open) << "selecting the same entry keeps its tag editor";
  SelectEntry(v, "b");
  EXPECT_FALSE(h().tag_editor_open) << "the editor was for another entry";
  EXPECT_EQ(h().list.Selection(), std::vector<std::string>{"b"});
  SelectEntry(v, "");
  EXPECT_TRUE(h().list.Selection().empty()) << "no row named \"\" is selected";
  EXPECT_EQ(SelectedID(v), "");
}

TEST_F(HistoryCommandsTest, TheSearchIsTheQueryUntilTheFieldTakesTheTextOver) {
  h().query = "free words";
  h().tag = "t1";
  h().kind = "图片";
  h().source = "local";
  h().time_range = "today";
  h().search.extension = "png";
  h().search.favorite = true;
  h().search.start = 2;
  h().search.end = 4;
  history::State(v).nav.Value = "pinned";
  HistorySearchRequest s =
      v.commands.Ask<cmd::CurrentHistorySearch>(HistorySearchRequest{}, std::as_const(v));
  EXPECT_EQ(s.text, "free words");
  EXPECT_EQ(s.start, 2);
  EXPECT_EQ(s.end, 4);
  EXPECT_FALSE(s.whole.has_value());
  const SearchConditions& c = s.conditions;
  EXPECT_EQ(c.scope, "") << "the scope is the window's navigation, not the search's";
  EXPECT_EQ(std::vector<std::string>({c.query, c.tag, c.kind, c.source, c.time_range, c.extension}),
            std::vector<std::string>({"free words", "t1", "图片", "local", "today", "png"}));
  EXPECT_TRUE(c.favorite);
  EXPECT_EQ(Conditions(v).scope, "pinned");

  h().search.initialized = true;
  h().search.buffer = "free #tag words";
  s = v.commands.Ask<cmd::CurrentHistorySearch>(HistorySearchRequest{}, std::as_const(v));
  EXPECT_EQ(s.text, "free #tag words") << "the field owns the text once it has taken it over";
  EXPECT_EQ(s.conditions.query, "free words");
}

TEST_F(HistoryCommandsTest, AnUnfilteredViewSearchesTheWholeHistory) {
  ViewState none;
  const SearchConditions c = HistorySearchRequest{}.conditions;
  EXPECT_EQ(c.tag, "all");
  EXPECT_EQ(c.source, "all");
  const SearchConditions fresh = Conditions(none);
  EXPECT_EQ(std::vector<std::string>({fresh.tag, fresh.source, fresh.kind, fresh.query}),
            std::vector<std::string>({c.tag, c.source, c.kind, c.query}))
      << "a fresh history state asks for what a view without one gets";
}

TEST_F(HistoryCommandsTest, KindsTheServiceCannotSearchShowNoEntries) {
  struct Case {
    const char* kind;
    size_t shown;
  } cases[] = {{"", 2}, {"图片", 2}, {"代码", 0}, {"链接", 0}};
  for (const Case& c : cases) {
    h().kind = c.kind;
    EXPECT_EQ(VisibleEntries(v).size(), c.shown) << c.kind;
  }
}

TEST_F(HistoryCommandsTest, TheLayoutQueryAnswersThePagesLayout) {
  EXPECT_EQ(v.commands.Ask<cmd::HistoryLayout>(std::string(), std::as_const(v)), "list");
  h().layout = "grid";
  EXPECT_EQ(v.commands.Ask<cmd::HistoryLayout>(std::string(), std::as_const(v)), "grid");
}

TEST_F(HistoryCommandsTest, CommandsChangeTheirOwnFields) {
  ActionResult result;
  result.title = "Translate";
  result.text = "hola";
  struct Case {
    const char* name;
    std::function<void(ViewState&)> prepare;
    std::function<void(ViewState&)> run;
    std::function<bool(const HistoryViewState&)> holds;
  } cases[] = {
      {"reveal",
       {},
       [](ViewState& v) { v.commands.Run<cmd::RevealHistoryItem>(v, std::string_view("b")); },
       [](const HistoryViewState& s) {
         return s.detail_open && s.inspector && s.list.pendingScrollID == "b";
       }},
      {"scroll to the top",
       {},
       [](ViewState& v) { v.commands.Run<cmd::ScrollHistoryToTop>(v); },
       [](const HistoryViewState& s) { return s.list.pendingScrollTop; }},
      {"close the detail", [](ViewState& v) { State(v).detail_open = State(v).inspector = true; },
       [](ViewState& v) { v.commands.Run<cmd::CloseHistoryDetail>(v); },
       [](const HistoryViewState& s) { return !s.detail_open && !s.inspector; }},
      {"open quick look",
       {},
       [](ViewState& v) { v.commands.Run<cmd::OpenQuickLook>(v); },
       [](const HistoryViewState& s) { return s.quick_look; }},
      {"close quick look", [](ViewState& v) { State(v).quick_look = true; },
       [](ViewState& v) { v.commands.Run<cmd::CloseQuickLook>(v); },
       [](const HistoryViewState& s) { return !s.quick_look; }},
      {"open the inspector",
       {},
       [](ViewState& v) { v.commands.Run<cmd::OpenHistoryInspector>(v); },
       [](const HistoryViewState& s) { return s.inspector && !s.detail_open; }},
      {"turn the inspector over", [](ViewState& v) { State(v).inspector = true; },
       [](ViewState& v) { v.commands.Run<cmd::ToggleHistoryInspector>(v); },
       [](const HistoryViewState& s) { return !s.inspector; }},
      {"open the tag editor",
       {},
       [](ViewState& v) { v.commands.Run<cmd::OpenTagEditor>(v); },
       [](const HistoryViewState& s) { return s.tag_editor_open && !s.tags_open; }},
      {"open the tag manager",
       {},
       [](ViewState& v) { v.commands.Run<cmd::OpenTagManager>(v); },
       [](const HistoryViewState& s) { return s.tags_open && !s.tag_editor_open; }},
      {"close the dialogs",
       [](ViewState& v) { State(v).tag_editor_open = State(v).action_result.open = true; },
       [](ViewState& v) { v.commands.Run<cmd::CloseHistoryDialogs>(v); },
       [](const HistoryViewState& s) { return !s.tag_editor_open && !s.action_result.open; }},
      {"show an action's result",
       {},
       [&](ViewState& v) { v.commands.Run<cmd::ShowActionResult>(v, std::as_const(result)); },
       [](const HistoryViewState& s) {
         return s.action_result.open && s.action_result.title == "Translate" &&
                s.action_result.text == "hola";
       }},
      {"switch the list to the grid",
       {},
       [](ViewState& v) { v.commands.Run<cmd::SetHistoryLayout>(v, std::string_view("grid")); },
       [](const HistoryViewState& s) { return s.layout == "grid"; }},
      {"switch the grid back to the list", [](ViewState& v) { State(v).layout = "grid"; },
       [](ViewState& v) { v.commands.Run<cmd::SetHistoryLayout>(v, std::string_view("list")); },
       [](const HistoryViewState& s) { return s.layout == "list"; }},
      {"an unknown layout leaves the grid", [](ViewState& v) { State(v).layout = "grid"; },
       [](ViewState& v) { v.commands.Run<cmd::SetHistoryLayout>(v, std::string_view("tiles")); },
       [](const HistoryViewState& s) { return s.layout == "grid"; }},
      {"clear the scope filters",
       [](ViewState& v) {
         State(v).tag = "t1";
         State(v).source = "d1";
         State(v).search.favorite = true;
         State(v).query = "kept";
       },
       [](ViewState& v) { v.commands.Run<cmd::ClearHistoryScopeFilters>(v); },
       [](const HistoryViewState& s) {
         return s.tag == "all" && s.source == "all" && !s.search.favorite && s.query == "kept";
       }},
  };
  for (const Case& c : cases) {
    State(v) = HistoryViewState{};
    if (c.prepare) c.prepare(v);
    c.run(v);
    EXPECT_TRUE(c.holds(State(v))) << c.name;
  }
}

TEST_F(HistoryCommandsTest, TheHoveredEntryIsAsked) {
  EXPECT_EQ(v.commands.Ask<cmd::HoveredHistoryItem>(std::string("none"), std::as_const(v)), "");
  h().list.hoverID = "b";
  EXPECT_EQ(v.commands.Ask<cmd::HoveredHistoryItem>(std::string("none"), std::as_const(v)), "b");
}

}  // namespace
}  // namespace zuvi::desktopui::history
