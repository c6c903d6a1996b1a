#include "app/desktop/internal/desktopui/workspaces/history/search/popover.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/live/live_internal.h"
#include "app/desktop/internal/desktopui/workspaces/history/search/conditions.h"
#include "app/desktop/internal/desktopui/workspaces/history/search/model.h"
#include "app/desktop/internal/desktopui/workspaces/history/search/test_util.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/state.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::search {
namespace {

class PopoverQueriesTest : public testing::ViewFixture {
 protected:
  void Sources(int n) {
    for (int i = 0; i < n; ++i) {
      Device d;
      d.id = "d" + std::to_string(i);
      d.name = "Device " + std::to_string(i);
      v.live->roster.devices.push_back(d);
    }
  }
};

TEST_F(PopoverQueriesTest, TrialsSetWithoutToggling) {
  history::State(v).kind = "文本";
  history::State(v).tag = "work";
  const std::string current = LiveQueryKey(v);
  EXPECT_EQ(SearchQueryKey(FilterPopoverTrialQuery(v, "type", "文本")), current)
      << "the active type's chip shows the current view";
  EXPECT_EQ(SearchQueryKey(FilterPopoverTrialQuery(v, "tag", "work")), current);
  HistorySearchQuery both = FilterPopoverTrialQuery(v, "tag", "home");
  EXPECT_EQ(both.tags, (std::vector<std::string>{"work", "home"}));
  EXPECT_EQ(FilterPopoverTrialQuery(v, "favorite", "1").tags,
            (std::vector<std::string>{"work", "favorite"}));
  EXPECT_EQ(SearchQueryKey(FilterPopoverTrialQuery(v, "colour", "x")), current);
  EXPECT_EQ(history::State(v).tag, "work") << "the view itself is untouched";
}

TEST_F(PopoverQueriesTest, ChipOrderAndSources) {
  EXPECT_TRUE(FilterPopoverSources(v).empty());
  // Built-in tags have no chips: 1 + 5 types + 3 user tags + 4 times.
  EXPECT_EQ(FilterPopoverProspectiveQueries(v).size(), 13u);
  Sources(1);
  v.live->catalogue["source"] = {{.value = "local", .label = "x"},
                                 {.value = "d0", .label = ""},
                                 {.value = "plug", .label = "Plugin X"},
                                 {.value = "", .label = "blank"}};
  std::vector<std::pair<std::string, std::string>> want{
      {"d0", "Device 0"}, {"local", "本机"}, {"plug", "Plugin X"}};
  EXPECT_EQ(FilterPopoverSources(v), want);
  std::vector<HistorySearchQuery> q = FilterPopoverProspectiveQueries(v);
  ASSERT_EQ(q.size(), 16u);
  EXPECT_EQ(q[6].sources.front().device_id, "d0");
  EXPECT_EQ(q[9].tags, (std::vector<std::string>{"work"}));
  EXPECT_NE(q[15].created_from_ms, 0) << "the time chips come last";
}

// ---- the popover on a headless window ----

class PopoverTest : public testing::ViewFixture {
 protected:
  void SetUp() override {
    ViewFixture::SetUp();
    v.live->roster.devices.push_back(Device{.id = "d1", .name = "Laptop"});
    host.SetView([this](gui::Ui& ui) {
      ui.Root().Background(kit.WorkspaceCanvas()).Children([&] {
        ui.Column("pop").Width(gui::Length::Px(360)).Children([&] {
          FilterPopover(ui, v, kit, Tokens(v));
        });
      });
    });
    Frames();
  }
  void Frames(int n = 2) {
    for (int i = 0; i < n; ++i) {
      clock.Advance(50);
      host.Frame();
    }
  }
  void Click(std::string_view key) {
    std::optional<gui::Rect> r = host.Bounds(key);
    ASSERT_TRUE(r) << "no element " << key;
    host.Click(gui::Point{r->x + r->w / 2, r->y + r->h / 2});
    Frames();
  }
  desktopkit::Kit kit = desktopkit::For(true);
  gui::HeadlessHost host{clock, gui::HeadlessOptions{{420, 600}, 1}};
};

TEST_F(PopoverTest, ChipsSetAndClearConditions) {
  EXPECT_FALSE(host.Bounds("clear-all")) << "no condition, no clear-all";
  EXPECT_TRUE(host.Bounds("source"));
  Click("图片");
  EXPECT_EQ(history::State(v).kind, "图片");
  Click("图片");
  EXPECT_EQ(history::State(v).kind, "") << "the active type's chip clears it";

  history::State(v).nav.Value = "pinned";
  Frames();
  Click("favorite");
  EXPECT_EQ(history::State(v).nav.Value, "all") << "favourites leave the pinned sidebar";
  EXPECT_FALSE(history::State(v).search.favorite);
  Click("favorite");
  EXPECT_TRUE(history::State(v).search.favorite);

  history::State(v).nav.Value = "device:d9";
  Frames();
  Click("d1");
  EXPECT_EQ(history::State(v).source, "d1");
  EXPECT_EQ(history::State(v).nav.Value, "all");

  history::State(v).nav.Value = "tag:home";
  Frames();
  Click("work");
  EXPECT_EQ(history::State(v).tag, "work");
  EXPECT_EQ(history::State(v).nav.Value, "all");

  Click("last_7d");
  EXPECT_EQ(history::State(v).time_range, "last_7d");
  testing::Screenshot(host, "filter-popover-dark");

  history::State(v).search.buffer = "text";
  history::State(v).search.filter_open = true;
  Frames();
  Click("clear-all");
  EXPECT_EQ(ActiveFilterCount(v), 0);
  EXPECT_EQ(history::State(v).search.buffer, "") << "clear-all empties the text too";
  EXPECT_FALSE(history::State(v).search.filter_open);
}

TEST_F(PopoverTest, RemovingATokenKeepsTheFocusWhereItWas) {
  history::State(v).kind = "文本";
  Frames();
  ASSERT_TRUE(host.Bounds("active:type"));
  gui::AccessibleTree tree = host.Accessibility();
  const gui::AccessibleNode* remove = tree.FindNamed(gui::Role::kButton, "移除类型条件");
  ASSERT_NE(remove, nullptr);
  std::optional<gui::Rect> r = host.ui().BoundsOf(remove->id);
  ASSERT_TRUE(r);
  host.Click(gui::Point{r->x + r->w / 2, r->y + r->h / 2});
  Frames();
  EXPECT_EQ(history::State(v).kind, "");
  EXPECT_FALSE(history::State(v).search.restore) << "the search input does not grab the focus";
}

TEST_F(PopoverTest, CountsShowOnceKnownAndSectionsFollowTheLists) {
  v.live->counts[SearchQueryKey(FilterPopoverTrialQuery(v, "tag", "home"))] = 7;
  Frames();
  EXPECT_NE(host.Accessibility().Dump().find("home"), std::string::npos);
  std::optional<gui::Rect> count = host.Bounds("c");
  EXPECT_TRUE(count) << "the known count is drawn";
  v.live->roster.devices.clear();
  v.live->history_rows.tags = BuiltinTags();
  Frames();
  EXPECT_FALSE(host.Bounds("source"));
  EXPECT_FALSE(host.Bounds("tag"));
  EXPECT_FALSE(host.Bounds("c")) << "no count known: none drawn";
}

}  // namespace
}  // namespace zuvi::desktopui::search
