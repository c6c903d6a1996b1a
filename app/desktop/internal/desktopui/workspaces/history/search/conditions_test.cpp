#include "app/desktop/internal/desktopui/workspaces/history/search/conditions.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/workspaces/history/search/test_util.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/state.h"

namespace zuvi::desktopui::search {
namespace {

const std::vector<SearchCandidate> kOffers{{"type", "text", "文本", 4}};

TEST(ConditionsTest, SetOneCondition) {
  struct Case {
    const char* name;
    SearchConditions before;
    const char* dimension;
    const char* value;
    SearchConditions want;
  } cases[] = {
      {"a tag is added",
       {.scope = "all", .tag = "all"},
       "tag",
       "work",
       {.scope = "all", .tag = "work"}},
      {"a second tag is appended",
       {.scope = "all", .tag = "work"},
       "tag",
       "home",
       {.scope = "all", .tag = "work\x1fhome"}},
      {"a selected tag toggles off",
       {.scope = "all", .tag = "work\x1fhome"},
       "tag",
       "work",
       {.scope = "all", .tag = "home"}},
      {"an empty tag value removes all",
       {.scope = "all",
        .tag = "a\x1f"
               "b"},
       "tag",
       "",
       {.scope = "all"}},
      {"a tag takes over from a tag sidebar",
       {.scope = "tag:home"},
       "tag",
       "home",
       {.scope = "all", .tag = "home"}},
      {"a tag leaves a device sidebar alone",
       {.scope = "device:d1"},
       "tag",
       "w",
       {.scope = "device:d1", .tag = "w"}},
      {"a source takes over from a device sidebar",
       {.scope = "device:d1"},
       "source",
       "d2",
       {.scope = "all", .source = "d2"}},
      {"a type value is stored as its label", {}, "type", "text", {.kind = "文本"}},
      {"a type label stays", {}, "type", "图片", {.kind = "图片"}},
      {"time", {}, "time", "today", {.time_range = "today"}},
      {"extension", {}, "extension", "md", {.extension = "md"}},
      {"favourites toggle on", {}, "favorite", "favorite", {.favorite = true}},
      {"favourites toggle off", {.favorite = true}, "favorite", "1", {}},
      {"an empty favourite value turns it off", {.favorite = true}, "favorite", "", {}},
      {"an unknown dimension does nothing", {.kind = "x"}, "colour", "red", {.kind = "x"}},
  };
  for (const Case& c : cases) {
    SearchConditions got = c.before;
    SetSearchCondition(got, c.dimension, c.value, kOffers);
    EXPECT_EQ(got.scope, c.want.scope) << c.name;
    EXPECT_EQ(got.tag, c.want.tag) << c.name;
    EXPECT_EQ(got.kind, c.want.kind) << c.name;
    EXPECT_EQ(got.source, c.want.source) << c.name;
    EXPECT_EQ(got.time_range, c.want.time_range) << c.name;
    EXPECT_EQ(got.extension, c.want.extension) << c.name;
    EXPECT_EQ(got.favorite, c.want.favorite) << c.name;
  }
}

class CountTest : public testing::ViewFixture {};

TEST_F(CountTest, ActiveFilterCount) {
  EXPECT_EQ(ActiveFilterCount(v), 0) << "the defaults \"all\" count as none";
  history::State(v).tag =
      "a\x1f"
      "b";
  history::State(v).kind = "文本";
  history::State(v).source = "local";
  history::State(v).time_range = "today";
  history::State(v).search.extension = "md";
  history::State(v).search.favorite = true;
  EXPECT_EQ(ActiveFilterCount(v), 7);
  history::State(v).nav.Value = "pinned";
  EXPECT_EQ(ActiveFilterCount(v), 6) << "favourites belong to the sidebar then";
}

TEST(ConditionsTest, SplitTagIDs) {
  EXPECT_TRUE(SplitTagIDs("all").empty());
  EXPECT_TRUE(SplitTagIDs("").empty());
  EXPECT_EQ(SplitTagIDs("a\x1f\x1f"
                        "b"),
            (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace zuvi::desktopui::search
