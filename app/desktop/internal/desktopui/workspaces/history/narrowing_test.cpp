#include "app/desktop/internal/desktopui/workspaces/history/narrowing.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/state.h"

namespace zuvi::desktopui::history {
namespace {

TEST(Narrowing, Predicates) {
  struct Case {
    const char* name;
    std::function<void(ViewState&)> set;
    bool extra_tag, extra_source, active, unavailable;
  } cases[] = {
      {"nothing", [](ViewState&) {}, false, false, false, false},
      {"scope tag a, filter a",
       [](ViewState& v) {
         history::State(v).nav.Value = "tag:a";
         history::State(v).tag = "a";
       },
       false, false, false, false},
      {"scope tag a, filter a and b",
       [](ViewState& v) {
         history::State(v).nav.Value = "tag:a";
         history::State(v).tag =
             "a\x1f"
             "b";
       },
       true, false, true, false},
      {"scope all, filter a", [](ViewState& v) { history::State(v).tag = "a"; }, true, false, true,
       false},
      {"scope device d1, source d1",
       [](ViewState& v) {
         history::State(v).nav.Value = "device:d1";
         history::State(v).source = "d1";
       },
       false, false, false, false},
      {"scope device d1, source d2",
       [](ViewState& v) {
         history::State(v).nav.Value = "device:d1";
         history::State(v).source = "d2";
       },
       false, true, true, false},
      {"kind all and time all",
       [](ViewState& v) {
         history::State(v).kind = "all";
         history::State(v).time_range = "all";
       },
       false, false, false, false},
      {"query of spaces", [](ViewState& v) { history::State(v).query = "   "; }, false, false,
       false, false},
      {"favourites flag outside pinned",
       [](ViewState& v) { history::State(v).search.favorite = true; }, false, false, true, false},
      {"favourites flag in pinned",
       [](ViewState& v) {
         history::State(v).search.favorite = true;
         history::State(v).nav.Value = "pinned";
       },
       false, false, false, false},
      {"extension", [](ViewState& v) { history::State(v).search.extension = "png"; }, false, false,
       true, false},
      {"code kind", [](ViewState& v) { history::State(v).kind = "代码"; }, false, false, true,
       true},
      {"links kind", [](ViewState& v) { history::State(v).kind = "链接"; }, false, false, true,
       true},
      {"read error alone", [](ViewState& v) { v.live->read_error = "boom"; }, false, false, false,
       false},
      {"read error while narrowed",
       [](ViewState& v) {
         v.live->read_error = "boom";
         history::State(v).query = "x";
       },
       false, false, true, true},
  };
  for (const Case& c : cases) {
    ViewState v;
    history::State(v).nav.Value = "all";
    v.live = std::make_unique<LiveState>();
    c.set(v);
    EXPECT_EQ(HasExtraTagFilter(v), c.extra_tag) << c.name;
    EXPECT_EQ(HasExtraSourceFilter(v), c.extra_source) << c.name;
    EXPECT_EQ(HasActiveSearchOrFilter(v), c.active) << c.name;
    EXPECT_EQ(IsSearchUnavailableState(v), c.unavailable) << c.name;
  }
}

TEST(Narrowing, HeadingTitle) {
  ViewState v;
  v.live = std::make_unique<LiveState>();
  v.live->history_rows.tags = {{.id = "t1", .name = "Work"}};
  struct Case {
    const char* scope;
    const char* want;
  } cases[] = {
      {"all", "全部"},  {"weird", "全部"}, {"pinned", "已收藏"},     {"tag:t1", "Work"},
      {"tag:zz", "zz"}, {"tag:", ""},      {"device:local", "本机"},
  };
  for (const Case& c : cases) {
    history::State(v).nav.Value = c.scope;
    EXPECT_EQ(HistoryHeadingTitle(v), c.want) << c.scope;
  }
  v.language = "en";
  history::State(v).nav.Value = "pinned";
  EXPECT_NE(HistoryHeadingTitle(v), "已收藏") << "translated in English";
}

}  // namespace
}  // namespace zuvi::desktopui::history
