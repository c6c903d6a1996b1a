#include "app/desktop/internal/desktopui/workspaces/history/empty/relaxations.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/desktop/internal/desktopui/live/live_internal.h"
#include "app/desktop/internal/desktopui/workspaces/history/empty/chips.h"
#include "app/desktop/internal/desktopui/workspaces/history/empty/conditions.h"
#include "app/desktop/internal/desktopui/workspaces/history/empty/dispatch.h"
#include "app/desktop/internal/desktopui/workspaces/history/empty/test_util.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/state.h"

namespace zuvi::desktopui::historyempty {
namespace {

using testing::IdleView;

std::vector<std::string> IDs(const std::vector<Relaxation>& rs) {
  std::vector<std::string> out;
  for (const Relaxation& r : rs) out.push_back(r.id);
  return out;
}

TEST(Conditions, Predicates) {
  struct Case {
    const char* name;
    SearchConditions c;
    bool extra_tag, extra_source, active;
  } cases[] = {
      {"nothing", {.scope = "all", .tag = "all", .source = "all"}, false, false, false},
      {"scope tag a, filter a", {.scope = "tag:a", .tag = "a"}, false, false, false},
      {"scope tag a, filter a b",
       {.scope = "tag:a",
        .tag = "a\x1f"
               "b"},
       true,
       false,
       true},
      {"scope tag a, filter a a",
       {.scope = "tag:a",
        .tag = "a\x1f"
               "a"},
       true,
       false,
       true},
      {"scope all, filter a", {.scope = "all", .tag = "a"}, true, false, true},
      {"scope tag A, filter a (bytes)", {.scope = "tag:A", .tag = "a"}, true, false, true},
      {"scope device d1, source d1", {.scope = "device:d1", .source = "d1"}, false, false, false},
      {"scope device d1, source d2", {.scope = "device:d1", .source = "d2"}, false, true, true},
      {"source without device scope", {.scope = "pinned", .source = "local"}, false, true, true},
      {"kind and time all",
       {.scope = "all", .kind = "all", .time_range = "all"},
       false,
       false,
       false},
      {"query of spaces", {.scope = "all", .query = " \t "}, false, false, false},
      {"favourites flag outside pinned", {.scope = "tag:x", .favorite = true}, false, false, true},
      {"favourites flag in pinned", {.scope = "pinned", .favorite = true}, false, false, false},
      {"extension", {.scope = "all", .extension = "pdf"}, false, false, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(HasExtraTagFilter(k.c), k.extra_tag);
    EXPECT_EQ(HasExtraSourceFilter(k.c), k.extra_source);
    EXPECT_EQ(HasActiveSearchOrFilter(k.c), k.active);
  }
  EXPECT_TRUE(IsSearchUnavailableState({.kind = "代码"}, ""));
  EXPECT_TRUE(IsSearchUnavailableState({.kind = "链接"}, ""));
  EXPECT_FALSE(IsSearchUnavailableState({.scope = "all"}, "read failed"));
  EXPECT_TRUE(IsSearchUnavailableState({.scope = "all", .query = "x"}, "read failed"));
}

TEST(Conditions, TagFilterAndCuts) {
  EXPECT_EQ(TagFilterWithout("a\x1f"
                             "b\x1f"
                             "a",
                             "a"),
            "b");
  EXPECT_EQ(TagFilterWithout("a", "a"), "");
  EXPECT_EQ(TagFilterWithout("all", "a"), "");
  EXPECT_EQ(TagFilterParts("a\x1f").size(), 2u);
  struct Cut {
    size_t len, limit;
    bool whole;
  } cuts[] = {{16, 16, true},  {17, 16, false}, {28, 28, true},
              {29, 28, false}, {12, 12, true},  {13, 12, false}};
  for (const Cut& c : cuts) {
    std::string text;
    for (size_t i = 0; i < c.len; ++i) text += "字";  // three bytes each: cuts count code points
    std::string got = Abbreviate(text, c.limit);
    if (c.whole) {
      EXPECT_EQ(got, text) << c.len;
    } else {
      std::string want;
      for (size_t i = 0; i + 1 < c.limit; ++i) want += "字";
      EXPECT_EQ(got, want + "…") << c.len;
    }
  }
}

TEST(Relaxations, CandidatesAndLabels) {
  IdleView f;
  ViewState& v = f.v;
  f.AddTag("t1", "Work");
  f.AddTag("t2", "Home");

  // Nothing narrows: no queries to count.
  EXPECT_TRUE(SearchRelaxationQueries(v).empty());

  // A keyword in the favourites scope: only the scope candidate, no "query" candidate.
  history::State(v).nav.Value = "pinned";
  history::State(v).query = "hello";
  std::vector<Relaxation> rs = BuildRelaxationCandidates(v);
  ASSERT_EQ(IDs(rs), std::vector<std::string>{"scope"});
  EXPECT_EQ(rs[0].label, "在「全部项目」中查找（退出已收藏）");
  EXPECT_EQ(rs[0].conditions.scope, "all");

  // Tag scope t1, filter t1 and t2, and a keyword.
  history::State(v).nav.Value = "tag:t1";
  history::State(v).tag =
      "t1\x1f"
      "t2";
  rs = BuildRelaxationCandidates(v);
  ASSERT_EQ(IDs(rs), (std::vector<std::string>{"scope", "tag", "query"}));
  EXPECT_EQ(rs[0].conditions.tag, "t2");
  EXPECT_EQ(rs[0].label, "在「全部项目」中查找（退出标签「Work」）");
  EXPECT_EQ(rs[1].conditions.tag, "t1");
  EXPECT_EQ(rs[1].label, "移除标签「Home」");
  EXPECT_EQ(rs[2].conditions.query, "");
  EXPECT_EQ(rs[2].label, "清除关键词 “hello”，仅保留筛选条件");
  // Building touched nothing in the view.
  EXPECT_EQ(history::State(v).nav.Value, "tag:t1");
  EXPECT_EQ(history::State(v).tag,
            "t1\x1f"
            "t2");
  EXPECT_EQ(history::State(v).query, "hello");
  EXPECT_EQ(SearchRelaxationQueries(v).size(), 3u);

  // Every other constraint, each with its label; an unknown time value is shown as it is.
  history::State(v).nav.Value = "device:d1";
  history::State(v).tag = "all";
  history::State(v).source = "d2";
  history::State(v).time_range = "someday";
  history::State(v).kind = "图片";
  history::State(v).search.extension = "pdf";
  history::State(v).search.favorite = true;
  history::State(v).query = "0123456789abcdefg";  // 17 code points
  rs = BuildRelaxationCandidates(v);
  ASSERT_EQ(IDs(rs), (std::vector<std::string>{"scope", "time", "type", "source", "extension",
                                               "favorite", "query"}));
  EXPECT_EQ(rs[0].conditions.source, "d2");  // not the scope's device: kept
  EXPECT_EQ(rs[1].label, "移除时间限制「someday」");
  EXPECT_EQ(rs[2].label, "不限内容类型（移除「图片」）");
  EXPECT_EQ(rs[4].label, "移除扩展名「.pdf」");
  EXPECT_EQ(rs[6].label, "清除关键词 “0123456789abcde…”，仅保留筛选条件");
  history::State(v).query = "0123456789abcdef";  // 16: whole
  EXPECT_EQ(BuildRelaxationCandidates(v).back().label,
            "清除关键词 “0123456789abcdef”，仅保留筛选条件");

  // A known time value takes its label.
  history::State(v).time_range = "last_7d";
  EXPECT_EQ(BuildRelaxationCandidates(v)[1].label, "移除时间限制「最近 7 天」");

  EXPECT_TRUE(WantsRelaxationCounts(v));
  v.live->read_error = "down";
  EXPECT_FALSE(WantsRelaxationCounts(v));
  v.live->read_error.clear();
  v.live->history_rows.entries.resize(1);
  EXPECT_FALSE(WantsRelaxationCounts(v));
  v.live->history_rows.entries.clear();

  // The code and link kinds give nothing to count.
  history::State(v).kind = "代码";
  EXPECT_FALSE(WantsRelaxationCounts(v));
  EXPECT_TRUE(SearchRelaxationQueries(v).empty());
  history::State(v).kind = "链接";
  EXPECT_TRUE(SearchRelaxationQueries(v).empty());
}

TEST(Relaxations, ScopeOnDeviceDropsItsSource) {
  IdleView f;
  history::State(f.v).nav.Value = "device:d1";
  history::State(f.v).source = "d1";
  history::State(f.v).query = "x";
  std::vector<Relaxation> rs = BuildRelaxationCandidates(f.v);
  ASSERT_EQ(IDs(rs), std::vector<std::string>{"scope"});
  EXPECT_EQ(rs[0].conditions.source, "");
  rs[0].apply(f.v);
  EXPECT_EQ(history::State(f.v).nav.Value, "all");
  EXPECT_EQ(history::State(f.v).source, "");
  EXPECT_EQ(history::State(f.v).query, "x");
}

TEST(Relaxations, ActiveKeepsFirstFourInOrder) {
  IdleView f;
  ViewState& v = f.v;
  history::State(v).nav.Value = "pinned";
  history::State(v).time_range = "today";
  history::State(v).kind = "图片";
  history::State(v).source = "local";
  history::State(v).search.extension = "png";
  EXPECT_TRUE(ActiveRelaxations(v).empty());  // no counts yet

  std::vector<Relaxation> all = BuildRelaxationCandidates(v);
  ASSERT_EQ(IDs(all), (std::vector<std::string>{"scope", "time", "type", "source", "extension"}));
  uint64_t n = 1;
  for (const Relaxation& r : all) f.Count(r.conditions, r.id == "extension" ? 999 : n++);
  std::vector<Relaxation> active = ActiveRelaxations(v);
  EXPECT_EQ(IDs(active), (std::vector<std::string>{"scope", "time", "type", "source"}));
  EXPECT_EQ(active[1].count, 2);

  // A zero count leaves the candidate out and lets the fifth in.
  f.Count(all[1].conditions, 0);
  EXPECT_EQ(IDs(ActiveRelaxations(v)),
            (std::vector<std::string>{"scope", "type", "source", "extension"}));
}

TEST(Relaxations, ApplyChangesOnlyItsConstraint) {
  IdleView f;
  ViewState& v = f.v;
  history::State(v).kind = "图片";
  history::State(v).time_range = "today";
  history::State(v).query = "cat";
  history::State(v).search.start = 2;
  history::State(v).search.end = 3;
  for (Relaxation& r : BuildRelaxationCandidates(v)) {
    if (r.id != "query") continue;
    r.apply(v);
  }
  EXPECT_EQ(history::State(v).query, "");
  EXPECT_EQ(history::State(v).search.start, 0);
  EXPECT_EQ(history::State(v).search.end, 0);
  EXPECT_EQ(history::State(v).kind, "图片");
  EXPECT_EQ(history::State(v).time_range, "today");
}

TEST(Chips, OrderValuesAndRemoval) {
  IdleView f;
  ViewState& v = f.v;
  f.AddTag("t1", "Work");
  f.AddTag("t2", "Home");
  history::State(v).nav.Value = "tag:t1";
  history::State(v).tag =
      "t1\x1f"
      "t2";
  history::State(v).kind = "图片";
  history::State(v).source = "local";
  history::State(v).time_range = "today";
  history::State(v).search.extension = "txt";
  history::State(v).search.favorite = true;
  std::vector<ConstraintChip> chips = ActiveConstraintChips(v);
  struct Want {
    const char* id;
    const char* field;
    const char* value;
    int kind;
    bool refresh;
  } want[] = {
      {"scope", "范围", "Work", 1, false},       {"kind", "类型", "图片", 4, true},
      {"tag", "标签", "Home", 1, true},          {"source", "设备", "本机", 2, true},
      {"time", "时间", "今天", 3, true},         {"ext", "扩展名", ".txt", 5, true},
      {"favorite", "范围", "★ 已收藏", 5, true},
  };
  ASSERT_EQ(chips.size(), std::size(want));
  for (size_t i = 0; i < chips.size(); ++i) {
    SCOPED_TRACE(want[i].id);
    EXPECT_EQ(chips[i].id, want[i].id);
    EXPECT_EQ(chips[i].field, want[i].field);
    EXPECT_EQ(chips[i].value, want[i].value);
    EXPECT_EQ(chips[i].kind, want[i].kind);
    EXPECT_EQ(chips[i].refresh, want[i].refresh);
  }
  chips[0].remove(v);  // the scope chip drops the scope's tag too
  EXPECT_EQ(history::State(v).nav.Value, "all");
  EXPECT_EQ(history::State(v).tag, "t2");
  EXPECT_EQ(history::State(v).kind, "图片");

  // In the favourites scope the flag gives the scope chip and no "favorite" chip.
  IdleView g;
  history::State(g.v).nav.Value = "pinned";
  history::State(g.v).search.favorite = true;
  history::State(g.v).query = "x";
  chips = ActiveConstraintChips(g.v);
  ASSERT_EQ(chips.size(), 1u);
  EXPECT_EQ(chips[0].value, "已收藏");
}

TEST(Dispatch, PageOrderAndTotalCount) {
  struct Case {
    const char* name;
    std::function<void(ViewState&)> set;
    EmptyPage page;
    const char* id;
  } cases[] = {
      {"fresh", [](ViewState&) {}, EmptyPage::kFreshHistory, ""},
      {"unknown scope", [](ViewState& v) { history::State(v).nav.Value = "weird"; },
       EmptyPage::kFreshHistory, ""},
      {"code kind alone", [](ViewState& v) { history::State(v).kind = "代码"; },
       EmptyPage::kSearchUnavailable, ""},
      {"read error without narrowing",
       [](ViewState& v) {
         v.live->read_error = "boom";
         history::State(v).nav.Value = "pinned";
       },
       EmptyPage::kPinned, ""},
      {"read error with a keyword",
       [](ViewState& v) {
         v.live->read_error = "boom";
         history::State(v).query = "k";
       },
       EmptyPage::kSearchUnavailable, ""},
      {"keyword", [](ViewState& v) { history::State(v).query = "k"; }, EmptyPage::kNoResults, ""},
      {"empty tag scope", [](ViewState& v) { history::State(v).nav.Value = "tag:"; },
       EmptyPage::kTag, ""},
      {"tag scope", [](ViewState& v) { history::State(v).nav.Value = "tag:t9"; }, EmptyPage::kTag,
       "t9"},
      {"empty device scope", [](ViewState& v) { history::State(v).nav.Value = "device:"; },
       EmptyPage::kDevice, ""},
      {"device scope", [](ViewState& v) { history::State(v).nav.Value = "device:d"; },
       EmptyPage::kDevice, "d"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    IdleView f;
    k.set(f.v);
    EXPECT_EQ(ChooseEmptyPage(f.v), (EmptyPageChoice{k.page, k.id}));
  }

  IdleView f;
  ViewState& v = f.v;
  EXPECT_EQ(TotalHistoryCount(v), HistoryCount{});  // nothing loaded
  v.live->loaded = true;
  v.live->history_rows.entries.resize(3);
  EXPECT_EQ(TotalHistoryCount(v), (HistoryCount{3, true}));
  history::State(v).nav.Value = "pinned";
  EXPECT_EQ(TotalHistoryCount(v), HistoryCount{});  // a scope's page says nothing of the rest
  f.Count({.scope = "all"}, 42);
  EXPECT_EQ(TotalHistoryCount(v), (HistoryCount{42, true}));
}

}  // namespace
}  // namespace zuvi::desktopui::historyempty
