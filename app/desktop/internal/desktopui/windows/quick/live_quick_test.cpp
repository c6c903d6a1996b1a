#include "app/desktop/internal/desktopui/windows/quick/live_quick.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/live/live_internal.h"
#include "app/desktop/internal/desktopui/windows/quick/filters.h"
#include "app/desktop/internal/desktopui/windows/quick/panel_test_util.h"

namespace zuvi::desktopui::quickpanel {
namespace {

using testing::Items;
using testing::PanelFixture;
using testing::TextItem;

class LiveQuickTest : public PanelFixture {
 protected:
  void SetUp() override {
    SetItems(Items(120));
    Start();
  }
  // The IDs of the service's items h0 .. h<n-1>.
  static std::vector<std::string> IDs(int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i < to; ++i) out.push_back("h" + std::to_string(i));
    return out;
  }
};

TEST_F(LiveQuickTest, SearchQueryOfFiltersAndChips) {
  struct Case {
    std::string name;
    std::string kind;
    bool favorite = false;
    std::vector<Filter> chips;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"a folder searches both folder types",
       "文件夹",
       false,
       {},
       R"({"types":["directory","directory_reference"],"tag_match":"all"})"},
      {"an extension is lower case without its dot",
       "",
       false,
       {{.dimension = "extension", .value = ".PNG"}, {.dimension = "extension", .value = "png"}},
       R"({"tag_match":"all","extensions":["png"]})"},
      {"favourites come first among the tags",
       "",
       true,
       {{.dimension = "tag", .value = "t1"}, {.dimension = "tag", .value = "favorite"}},
       R"({"tags":["favorite","t1"],"tag_match":"all"})"},
      {"sources by kind or device",
       "",
       false,
       {{.dimension = "source", .value = "local"}, {.dimension = "source", .value = "dev-9"}},
       R"({"tag_match":"all","sources":[{"kind":"local"},{"kind":"device","device_id":"dev-9"}]})"},
      {"an unknown type adds nothing", "代码", false, {}, R"({"tag_match":"all"})"},
  };
  for (const Case& c : cases) {
    s().kind = c.kind;
    s().favorite_only = c.favorite;
    s().chips = c.chips;
    EXPECT_EQ(SearchQueryKey(SearchQuery(s())), c.want) << c.name;
  }
  s().kind.clear();
  s().favorite_only = false;
  s().chips = {{.dimension = "time", .value = "今天"}};
  HistorySearchQuery q = SearchQuery(s());
  TimeBounds today = TimeRangeBounds("today", clock.Now());
  EXPECT_EQ(q.created_from_ms, today.from_ms);
  EXPECT_EQ(q.created_before_ms, today.before_ms);
}

TEST_F(LiveQuickTest, TypingSearchesAfterTheDebounce) {
  ApplySearch(s());
  ASSERT_TRUE(FrameUntil([&] { return s().rows.size() == 50; }));
  EXPECT_EQ(RowIDs(), IDs(0, 50));
  int loads = fake->calls("SearchHistory");

  Type("h1");
  clock.Advance(kQueryDebounceMs - 1);
  Frame();
  EXPECT_EQ(fake->calls("SearchHistory"), loads) << "no load inside the debounce";
  EXPECT_EQ(s().rows.size(), 50u);
  ASSERT_TRUE(Search());
  ASSERT_FALSE(s().rows.empty());
  for (const PanelEntry& e : s().rows) EXPECT_TRUE(e.id.starts_with("h1")) << e.id;
  EXPECT_EQ(s().selected, 0);
  EXPECT_EQ(s().rows.front().kind, "文本");
}

TEST_F(LiveQuickTest, APageOfAnOlderQueryNeverReplacesTheRows) {
  ApplySearch(s());
  ASSERT_TRUE(FrameUntil([&] { return !s().rows.empty(); }));
  fake->Hold("SearchHistory");
  Type("h11");
  clock.Advance(kQueryDebounceMs);
  Frame();
  EXPECT_TRUE(s().rows.empty()) << "a new search empties the rows";
  // The page of the older query arrives while the new one is held.
  v().live->displayed_key = SearchQueryKey(AllHistoryQuery());
  ++v().live->applied_serial;
  Frame();
  EXPECT_TRUE(s().rows.empty());
  fake->Release("SearchHistory");
  ASSERT_TRUE(FrameUntil([&] { return !s().rows.empty(); }));
  EXPECT_EQ(RowIDs(), (std::vector<std::string>{"h11", "h110", "h111", "h112", "h113", "h114",
                                                "h115", "h116", "h117", "h118", "h119"}));
}

TEST_F(LiveQuickTest, AContentChangeKeepsTheSelectionByID) {
  ApplySearch(s());
  ASSERT_TRUE(FrameUntil([&] { return s().rows.size() == 50; }));
  SelectRow(s(), 4);
  clock.Advance(kFirstPreviewDelayMs);
  Frame();
  ASSERT_EQ(s().preview_id, "h4");
  s().preview_due = 0;
  // Only content changed, with a row more on top: the selection follows the ID.
  std::vector<Entry>& loaded = v().live->history_rows.entries;
  loaded.insert(loaded.begin(), loaded[10]);
  ++v().live->content_serial;
  Frame();
  EXPECT_EQ(s().rows.size(), 51u);
  EXPECT_EQ(s().selected, 5);
  EXPECT_EQ(s().rows[5].id, "h4");
  EXPECT_EQ(s().preview_due, 0) << "a content change does not re-arm the preview";
}

TEST_F(LiveQuickTest, PagesLoadNearTheEndOfTheList) {
  struct Case {
    std::string name;
    int selected, hovered;
    bool loads;
  };
  const std::vector<Case> cases = {
      {"selection 41 is not near enough", 41, -1, false},
      {"pointer on 41 is not near enough", 0, 41, false},
      {"selection 42", 42, -1, true},
      {"pointer resting on 45 with the selection on top", 0, 45, true},
  };
  for (const Case& c : cases) {
    state.reset();
    Start();
    ApplySearch(s());
    ASSERT_TRUE(FrameUntil([&] { return s().rows.size() == 50 && Idle(); }));
    ASSERT_FALSE(v().live->cursor.empty());
    s().selected = c.selected;
    s().hovered = c.hovered;
    Poll(s());
    EXPECT_EQ(v().live->loading, c.loads) << c.name;
    if (c.loads) {
      ASSERT_TRUE(FrameUntil([&] { return s().rows.size() == 100; })) << c.name;
    }
  }
}

TEST_F(LiveQuickTest, RelaxationsOnceTheirCountsAreKnown) {
  s().favorite_only = true;
  s().chips = {{.dimension = "tag", .value = "t1"}};
  EXPECT_TRUE(LiveRelaxations(s()).empty()) << "no count known yet";
  // The views ask every frame while the result is empty.
  std::vector<Relaxation> offers;
  ASSERT_TRUE(FrameUntil([&] {
    offers = LiveRelaxations(s());
    return !offers.empty();
  }));
  ASSERT_EQ(offers.size(), 2u);
  EXPECT_EQ(offers[0].dimension, "favorite");
  EXPECT_EQ(offers[0].label, "去掉 ★ 已收藏");
  EXPECT_EQ(offers[1].dimension, "tag");

  // Five restrictions: at most three, in the fixed order.
  s().kind = "图片";
  s().chips.push_back({.dimension = "time", .value = "今天"});
  s().chips.push_back({.dimension = "extension", .value = "png"});
  std::vector<std::string> dims;
  ASSERT_TRUE(FrameUntil([&] {
    dims.clear();
    for (const Relaxation& r : LiveRelaxations(s())) dims.push_back(r.dimension);
    return v().live->counts.size() == 5;
  }));
  EXPECT_EQ(dims, (std::vector<std::string>{"favorite", "type", "tag"}));
}

TEST_F(LiveQuickTest, RowsCarryKindFavouriteAndLoss) {
  api::HistoryItem rich = TextItem("rich");
  rich.parts.push_back({true, "html", "text/html", 9});
  api::HistoryItem fav = TextItem("fav");
  fav.tags = {"favorite"};
  api::HistoryItem img = TextItem("img");
  img.kind = "image";
  img.parts = {{true, "image", "image/png", 10}};
  SetItems({rich, fav, img});
  ApplySearch(s());
  ASSERT_TRUE(FrameUntil([&] { return s().rows.size() == 3; }));
  EXPECT_EQ(s().rows[0].kind, "富文本");
  EXPECT_TRUE(s().rows[1].favorite);
  EXPECT_EQ(s().rows[2].kind, "图片");
  EXPECT_TRUE(HasImagePreview(s(), s().rows[2]));
  EXPECT_FALSE(HasImagePreview(s(), s().rows[0]));
}

}  // namespace
}  // namespace zuvi::desktopui::quickpanel
