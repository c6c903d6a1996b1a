#include "app/desktop/internal/desktopui/workspaces/history/search/field.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/live/live_internal.h"
#include "app/desktop/internal/desktopui/workspaces/history/search/conditions.h"
#include "app/desktop/internal/desktopui/workspaces/history/search/model.h"
#include "app/desktop/internal/desktopui/workspaces/history/search/test_util.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/commands.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/state.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::search {
namespace {

// ---- rows, trials, feedback and tooltip over a view without a service ----

class RowsTest : public testing::ViewFixture {};

TEST_F(RowsTest, ATrialIsWhatPickingShows) {
  history::State(v).tag = "home";
  for (const char* text : {"#", "#wo", "/", "on:", "x #ho"}) {
    for (size_t i = 0;; ++i) {
      testing::ViewFixture::Type(text);
      Suggestions rows = SuggestionRows(v);
      ASSERT_EQ(rows.rows.size(), rows.queries.size());
      if (i >= rows.queries.size()) break;
      std::string trial = SearchQueryKey(rows.queries[i]);
      std::string saved_tag = history::State(v).tag, saved_kind = history::State(v).kind;
      bool saved_favorite = history::State(v).search.favorite;
      std::string saved_time = history::State(v).time_range;
      Apply(v, static_cast<int>(i));
      EXPECT_EQ(trial, LiveQueryKey(v)) << text << " row " << i;
      history::State(v).tag = saved_tag;
      history::State(v).kind = saved_kind;
      history::State(v).search.favorite = saved_favorite;
      history::State(v).time_range = saved_time;
    }
  }
}

TEST_F(RowsTest, RowsGroupsSelectionAndCounts) {
  history::State(v).tag = "work";
  Type("#");
  Suggestions rows = SuggestionRows(v);
  ASSERT_GE(rows.rows.size(), 3u);
  EXPECT_EQ(rows.rows[0].ID, "favorite:favorite");
  EXPECT_EQ(rows.rows[0].Group, "收藏");
  EXPECT_EQ(rows.rows[1].Group, "标签");
  EXPECT_EQ(rows.rows[2].Group, "") << "a run of one dimension is labelled once";
  EXPECT_EQ(rows.rows[0].Detail, "") << "no count known: no detail, not muted";
  EXPECT_FALSE(rows.rows[0].Muted);
  size_t work = 0;
  while (rows.rows[work].ID != "tag:work") ++work;
  EXPECT_TRUE(rows.rows[work].Selected);
  v.live->counts[SearchQueryKey(rows.queries[0])] = 0;
  v.live->counts[SearchQueryKey(rows.queries[work])] = 12;
  rows = SuggestionRows(v);
  EXPECT_TRUE(rows.rows[0].Muted);
  EXPECT_EQ(rows.rows[0].Detail, "0 项");
  EXPECT_EQ(rows.rows[work].Detail, "12 项");
  EXPECT_EQ(SearchQueryKey(rows.queries[work]), SearchQueryKey(AllHistoryQuery()))
      << "a selected tag's row counts the history without it";
}

// The suggestions name a built-in tag as the sidebar and the tag chips do.
TEST_F(RowsTest, BuiltInTagsAreOfferedUnderTheirNamesAsTags) {
  v.language = "en";
  Type("#");
  Suggestions rows = SuggestionRows(v);
  int checked = 0;
  for (const desktopkit::SearchSuggestion& row : rows.rows) {
    for (const char* id : {"builtin:files", "builtin:image", "builtin:text"}) {
      if (row.ID != std::string("tag:") + id) continue;
      EXPECT_EQ(row.Label, TagLabel(v, id)) << id;
      ++checked;
    }
  }
  EXPECT_EQ(checked, 3);
  EXPECT_EQ(TagLabel(v, "builtin:files"), "Files");
}

TEST_F(RowsTest, FeedbackAndCollapsedTooltip) {
  v.language = "en";
  Type("#wo");
  EXPECT_EQ(FeedbackLine(v),
            "Press Enter or Tab to select Tags filter; keep existing search text.");
  Type("#zzz");
  EXPECT_EQ(FeedbackLine(v), "No matching Tags filter; search as literal text.");
  Type("plain");
  EXPECT_EQ(FeedbackLine(v), "");

  Type("");
  EXPECT_EQ(CollapsedTooltip(v), "");
  Type("  foo ");
  history::State(v).kind = "文本";
  history::State(v).time_range = "today";
  EXPECT_EQ(CollapsedTooltip(v), "Search history · foo · Filters (2)");
  Type("");
  EXPECT_EQ(CollapsedTooltip(v), "Search history · Filters (2)");
}

// ---- the field on a headless window, against the scripted service ----

class FieldTest : public desktopui::testing::LiveFixture {
 protected:
  void SetUp() override {
    std::vector<std::string> tags{"work", "home"};
    for (int i = 0; i < 40; ++i) tags.push_back("t" + std::to_string(i));
    fake->SetTags(tags);
    fake->SetItems(desktopui::testing::Items(3));
    Start();
    history::InstallHistoryCommands(v());
    ASSERT_TRUE(PumpUntil([&] { return live().loaded; }));
    ASSERT_TRUE(Settle());
    host.SetView([this](gui::Ui& ui) {
      ui.Root().Background(kit.WorkspaceCanvas()).Children([&] {
        ui.Row("bar").Width(gui::Length::Px(560)).Padding(8).Children([&] {
          HistorySearch(ui, v(), kit, false, narrow);
        });
      });
    });
    Frames(2);
  }
  void Frames(int n = 1) {
    for (int i = 0; i < n; ++i) {
      desk->Poll();
      clock.Advance(50);
      host.Frame();
    }
  }
  void ClickInput() {
    gui::AccessibleTree tree = host.Accessibility();
    const gui::AccessibleNode* n = tree.FindNamed(gui::Role::kComboBox, "搜索历史");
    ASSERT_NE(n, nullptr);
    std::optional<gui::Rect> r = host.ui().BoundsOf(n->id);
    ASSERT_TRUE(r);
    host.Click(gui::Point{r->x + 10, r->y + r->h / 2});
    Frames();
  }
  void Type(std::string_view text) {
    host.TypeText(text);
    Frames();
  }
  void Press(gui::KeyCode key) {
    host.PressKey(key);
    Frames();
  }
  // Frames until the counts of the options have been applied.
  [[nodiscard]] bool CountsArrive() {
    return PumpUntil([&] {
      host.Frame();
      return !live().counts.empty();
    });
  }
  SearchBoxState& s() { return history::State(v()).search; }

  bool narrow = false;
  desktopkit::Kit kit = desktopkit::For(false);
  gui::HeadlessHost host{clock, gui::HeadlessOptions{{700, 500}, 1}};
};

TEST_F(FieldTest, SuggestionsShowCountsForTheFirst32Queries) {
  ClickInput();
  Type("#");
  ASSERT_TRUE(s().open);
  ASSERT_GT(s().options.size(), 33u);
  ASSERT_TRUE(CountsArrive());
  Frames();
  EXPECT_EQ(fake->count_sizes().back(), 32u) << "at most 32 queries a request";
  testing::Screenshot(host, "search-suggestions");
  kit = desktopkit::For(true);
  Frames();
  testing::Screenshot(host, "search-suggestions-dark");
  kit = desktopkit::For(false);
  Frames();
  Suggestions rows = SuggestionRows(v());
  EXPECT_EQ(rows.rows[0].Detail, "1 项");
  EXPECT_FALSE(rows.rows[31].Detail.empty());
  EXPECT_TRUE(rows.rows[32].Detail.empty()) << "the 33rd query has no count";
  size_t sent = fake->count_sizes().size();
  Frames(3);
  EXPECT_EQ(fake->count_sizes().size(), sent) << "an identical request is not sent again";
}

TEST_F(FieldTest, TypedTagBecomesATokenAndTheInputKeepsTheFocus) {
  ClickInput();
  Type("x #wo");
  ASSERT_TRUE(s().open);
  Press(gui::KeyCode::kEnter);
  EXPECT_EQ(history::State(v()).tag, "work");
  EXPECT_EQ(s().buffer, "x ");
  Frames();
  Type("y");
  EXPECT_EQ(s().buffer, "x y") << "the cursor stays where the model put it";
  EXPECT_TRUE(s().was_focused);
  EXPECT_NE(host.Accessibility().Dump().find("移除标签条件"), std::string::npos)
      << "the condition shows as a removable token";

  Press(gui::KeyCode::kEscape);
  EXPECT_EQ(history::State(v()).tag, "");
  EXPECT_EQ(s().buffer, "");
  Frames();
  Type("q");
  EXPECT_EQ(s().buffer, "q") << "after clear the input still has the focus";

  Type(" #home ");
  EXPECT_EQ(history::State(v()).tag, "home") << "a word and a space commit the exact tag";
  EXPECT_EQ(s().buffer, "q  ");
}

// Candidates the service names only after the word was typed reach its open suggestions: the
// field takes its edit again once the catalogue's answer is in.
TEST_F(FieldTest, ACatalogueAnswerAfterTheWordReachesItsSuggestions) {
  auto offered = [&] {
    for (const SearchCandidate& c : s().options) {
      if (c.dimension == "extension" && c.value == "x") return true;
    }
    return false;
  };
  ClickInput();
  Type("ext:x");
  ASSERT_TRUE(Settle());
  Frames();
  ASSERT_FALSE(offered()) << "the service named no extension yet";
  const uint64_t revision = live().suggestion_sources_revision;
  fake->SetCandidatesIncomplete(true);
  fake->SetItems(desktopui::testing::Items(4));
  fake->PushEvent("history");  // the history changed: the catalogue is read again
  ASSERT_TRUE(PumpUntil([&] {
    auto it = live().catalogue.find("extension");
    return live().suggestion_sources_revision != revision && it != live().catalogue.end() &&
           !it->second.empty();
  }));
  Frames();
  EXPECT_TRUE(offered());
  EXPECT_TRUE(s().open);
  EXPECT_EQ(s().buffer, "ext:x") << "the typed word stays as it is";
}

TEST_F(FieldTest, FilterPopoverCountsItsChipsWhenNoSuggestionShows) {
  ClickInput();
  s().filter_open = true;
  Frames();
  ASSERT_TRUE(CountsArrive());
  Frames();
  testing::Screenshot(host, "search-filter-popover");
  EXPECT_EQ(fake->count_sizes().back(), 32u) << "1 + 5 + sources + 42 tags + 4 times, cut at 32";
}

TEST_F(FieldTest, NarrowToolbarCollapsesAndTheShortcutTakesOver) {
  narrow = true;
  Frames();
  gui::AccessibleTree tree = host.Accessibility();
  ASSERT_NE(tree.FindNamed(gui::Role::kButton, "搜索历史"), nullptr) << "collapsed to a button";
  EXPECT_EQ(tree.FindNamed(gui::Role::kComboBox, "搜索历史"), nullptr);

  s().filter_open = true;
  FocusSearch(v());
  EXPECT_FALSE(s().filter_open) << "the shortcut closes the filter popover";
  Frames(2);
  EXPECT_TRUE(s().narrow_search_open);
  EXPECT_TRUE(s().was_focused) << "the takeover's input has the focus";
  Type("abc");
  EXPECT_EQ(s().buffer, "abc");

  // Escape clears the text first; a second Escape leaves the field and the takeover.
  Press(gui::KeyCode::kEscape);
  EXPECT_EQ(s().buffer, "");
  Frames();
  Press(gui::KeyCode::kEscape);
  Frames();
  EXPECT_FALSE(s().narrow_search_open);
  Frames();
  EXPECT_FALSE(s().return_focus) << "the collapsed button took the focus back";
}

}  // namespace
}  // namespace zuvi::desktopui::search
