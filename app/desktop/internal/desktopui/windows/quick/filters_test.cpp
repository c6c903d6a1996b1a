#include "app/desktop/internal/desktopui/windows/quick/filters.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/windows/quick/panel_test_util.h"

namespace zuvi::desktopui::quickpanel {
namespace {

using testing::PanelFixture;

class FiltersTest : public PanelFixture {
 protected:
  void SetUp() override {
    Start();
    LiveState& live = *v().live;
    live.catalogue["tag"] = {
        {"t-work", "", {}}, {"favorite", "", {}}, {"t-cat", "", {}}, {"t-work", "", {}}};
    live.catalogue["extension"] = {{"png", "", {}}, {"pdf", "", {}}};
    v().live->history_rows.tags = {{"t-work", "Work"}, {"t-late", "Late"}};
  }
  // Sets the query with the caret at its end and reopens the suggestions.
  void SetQuery(std::string_view q) {
    s().query = std::string(q);
    s().query_start = s().query_end = RuneLength(q);
    QueryChanged(s());
  }
  std::vector<std::string> Offered() {
    std::vector<std::string> labels;
    for (const Filter& f : Suggestions(s())) labels.push_back(f.label);
    return labels;
  }
  std::vector<std::string> Chips() {
    std::vector<std::string> out;
    for (const Filter& f : s().chips) out.push_back(f.dimension + ":" + f.value);
    return out;
  }
};

TEST_F(FiltersTest, OffersSuggestionsForTheWordBeingTyped) {
  struct Case {
    std::string query;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"#", {"★ 已收藏", "#Work", "#t-cat", "#Late"}},
      {"#wo", {"#Work"}},
      {"#fav", {"★ 已收藏"}},
      {"/image", {"/图片"}},
      {"/图片", {"/图片"}},
      {"/usr/bin", {}},
      {"on:last", {"最近 7 天", "最近 30 天", "上周", "上月"}},
      {"on:上", {"上周", "上月"}},
      {"ext:p", {".png", ".pdf"}},
      {"hello", {}},
      {"#work hello", {}},
  };
  for (const Case& c : cases) {
    SetQuery(c.query);
    EXPECT_EQ(Offered(), c.want) << c.query;
    EXPECT_EQ(s().suggest_open, !c.want.empty()) << c.query;
  }
}

TEST_F(FiltersTest, RanksOffersByPinyinAliasesAndFoldedText) {
  v().live->history_rows.tags.push_back({.id = "t-gz", .name = "工作"});
  v().live->history_rows.tags.push_back({.id = "t-cafe", .name = "Café"});
  v().live->history_rows.tags.push_back({.id = "t-home", .name = "Homework"});
  struct Case {
    std::string name, query;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"pinyin initials", "#gz", {"#工作"}},
      {"full pinyin", "#gongzuo", {"#工作"}},
      {"a pinyin prefix from the first syllable", "#gong", {"#工作"}},
      {"a type alias", "/photo", {"/图片"}},
      {"a time alias in pinyin initials", "on:zt", {"昨天"}},
      {"a favourites alias", "#star", {"★ 已收藏"}},
      {"an alias word beats a longer one it starts", "/wj", {"/文件", "/文件夹"}},
      {"accents fold", "#cafe", {"#Café"}},
      {"case and accents fold in the typed word too", "#CAFÉ", {"#Café"}},
      {"the exact label ranks before a substring", "#work", {"#Work", "#Homework"}},
      {"no reading matches", "#qq", {}},
  };
  for (const Case& c : cases) {
    SetQuery(c.query);
    EXPECT_EQ(Offered(), c.want) << c.name;
  }

  // Tab commits the exact offer as the chip and drops the word from the query.
  SetQuery("notes #work");
  Tab(s(), false);
  EXPECT_EQ(Chips(), std::vector<std::string>{"tag:t-work"});
  EXPECT_EQ(s().query, "notes");
  SetQuery("notes #gz");
  Tab(s(), false);
  EXPECT_EQ(Chips(), (std::vector<std::string>{"tag:t-work", "tag:t-gz"}));
  EXPECT_EQ(s().query, "notes");
}

TEST_F(FiltersTest, CachesSuggestionsUntilTheirInputsChange) {
  SetQuery("#");
  uint64_t version = s().suggestion_cache.version;
  Suggestions(s());
  Suggestions(s());
  EXPECT_EQ(s().suggestion_cache.version, version);
  ++v().live->suggestion_sources_revision;
  Suggestions(s());
  EXPECT_EQ(s().suggestion_cache.version, version + 1);
  s().chips.push_back({.dimension = "tag", .value = "t-work", .label = "#Work"});
  EXPECT_EQ(Offered(), (std::vector<std::string>{"★ 已收藏", "#t-cat", "#Late"}));
  s().suggest_open = false;
  EXPECT_TRUE(Suggestions(s()).empty());
  EXPECT_EQ(s().suggestion_cache.version, version + 2);
}

TEST_F(FiltersTest, LiteralQueryLeavesOutAWordStillBeingCompleted) {
  SetQuery("abc #wo");
  EXPECT_EQ(LiteralQuery(s()), "abc");
  // A prefix word that matches nothing closes the list and is searched as text.
  SetQuery("abc #zzz");
  EXPECT_FALSE(s().suggest_open);
  EXPECT_EQ(LiteralQuery(s()), "abc #zzz");
  // An extension word before the catalogue knows any extension.
  v().live->catalogue.erase("extension");
  SetQuery("ext:p");
  EXPECT_FALSE(s().suggest_open);
  EXPECT_EQ(LiteralQuery(s()), "ext:p");
}

TEST_F(FiltersTest, AcceptTurnsTheWordIntoAChip) {
  SetQuery("/text");
  Accept(s(), Suggestions(s()).front());
  EXPECT_EQ(s().kind, "文本");
  EXPECT_TRUE(s().chips.empty());
  EXPECT_EQ(s().query, "");
  // A second type turns the first into a chip of its own.
  SetQuery("/image");
  Accept(s(), Suggestions(s()).front());
  EXPECT_EQ(s().kind, "");
  EXPECT_EQ(Chips(), (std::vector<std::string>{"type:文本", "type:图片"}));
  Relax(s(), "type");
  EXPECT_TRUE(s().chips.empty());

  // A time range replaces the one before; tags add up.
  SetQuery("hi on:today");
  Accept(s(), Suggestions(s()).front());
  SetQuery(s().query + " on:yesterday");
  Accept(s(), Suggestions(s()).front());
  SetQuery(s().query + " #work");
  Accept(s(), Suggestions(s()).front());
  SetQuery(s().query + " #late");
  Accept(s(), Suggestions(s()).front());
  EXPECT_EQ(Chips(), (std::vector<std::string>{"time:昨天", "tag:t-work", "tag:t-late"}));
  EXPECT_EQ(s().query, "hi");
  EXPECT_EQ(s().query_start, 2);
  EXPECT_FALSE(s().suggest_open);
  EXPECT_NE(s().query_due, 0);
}

TEST_F(FiltersTest, AcceptAfterTheQueryWasShortened) {
  struct Case {
    std::string name, query;
    Filter filter;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"the span still fits",
       "a #wo b",
       {.dimension = "tag", .value = "t", .matched = "#wo", .start = 2, .end = 5},
       "a  b"},
      {"the span is beyond the end: the last occurrence goes",
       "#wo x #wo",
       {.dimension = "tag", .value = "t", .matched = "#wo", .start = 7, .end = 20},
       "#wo x"},
      {"the word no longer occurs: only trimmed",
       " x ",
       {.dimension = "tag", .value = "t", .matched = "#wo", .start = 7, .end = 20},
       "x"},
  };
  for (const Case& c : cases) {
    s().chips.clear();
    s().query = c.query;
    Accept(s(), c.filter);
    EXPECT_EQ(s().query, c.want) << c.name;
    EXPECT_EQ(Chips(), std::vector<std::string>{"tag:t"}) << c.name;
  }
}

TEST_F(FiltersTest, TabCyclesTheTypeWithoutSuggestions) {
  struct Case {
    std::string from;
    bool backward;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", false, "文本"}, {"", true, "文件夹"}, {"文件夹", false, ""},
      {"文本", true, ""},  {"代码", false, ""},  {"代码", true, "文件"},
  };
  for (const Case& c : cases) {
    s().query.clear();
    s().kind = c.from;
    s().chips = {{.dimension = "type", .value = "图片"}};
    Tab(s(), c.backward);
    EXPECT_EQ(s().kind, c.want) << c.from << " backward=" << c.backward;
    EXPECT_TRUE(s().chips.empty());
  }
}

TEST_F(FiltersTest, TabTakesTheHighlightedSuggestion) {
  SetQuery("#");
  Tab(s(), true);  // Shift+Tab wraps to the last offer
  EXPECT_EQ(s().suggest_cursor, 3);
  Tab(s(), false);
  EXPECT_EQ(Chips(), std::vector<std::string>{"tag:t-late"});
}

TEST_F(FiltersTest, FavouriteFilterAndClear) {
  SetQuery("abc");
  s().chips = {{.dimension = "tag", .value = "favorite"}, {.dimension = "tag", .value = "t-work"}};
  SetFavoriteFilter(s(), false);
  EXPECT_EQ(s().query, "abc");
  EXPECT_EQ(Chips(), std::vector<std::string>{"tag:t-work"});
  EXPECT_NE(s().query_due, 0);

  SetFavoriteFilter(s(), true);
  EXPECT_TRUE(s().favorite_only);
  EXPECT_EQ(s().query, "");
  EXPECT_TRUE(s().chips.empty());
  EXPECT_EQ(s().query_due, 0);
  EXPECT_TRUE(HasActiveFilter(s()));

  // With the favourites filter on, "#" no longer offers it.
  SetQuery("#");
  EXPECT_EQ(Offered().front(), "#Work");
  Clear(s());
  EXPECT_FALSE(HasActiveFilter(s()));
}

TEST_F(FiltersTest, NormalizeOrdersChipsAndFoldsALoneType) {
  s().chips = {{.dimension = "extension", .value = "png"},
               {.dimension = "tag", .value = "a"},
               {.dimension = "type", .value = "图片"},
               {.dimension = "time", .value = "今天"},
               {.dimension = "source", .value = "local"}};
  NormalizeFilters(s());
  EXPECT_EQ(s().kind, "图片");
  EXPECT_EQ(Chips(),
            (std::vector<std::string>{"tag:a", "source:local", "time:今天", "extension:png"}));
}

}  // namespace
}  // namespace zuvi::desktopui::quickpanel
