#include "app/desktop/internal/desktopui/live/search_query.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <string>

namespace zuvi::desktopui {
namespace {

// Sets TZ for the scope of one test case.
class ZoneScope {
 public:
  explicit ZoneScope(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ZoneScope() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

// Unix ms of a local wall-clock time.
int64_t Local(int y, int mo, int d, int h = 0, int mi = 0) {
  struct tm t {};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&t)) * 1000;
}

TEST(SearchQueryTest, TimeBucketsInTheLocalZone) {
  ZoneScope zone("Europe/Berlin");
  struct Case {
    const char* name;
    const char* range;
    int64_t now, from, before;
  };
  // 2024-03-31 is the spring change in Berlin (a 23-hour day); 2024-01-15 a Monday in January.
  const Case cases[] = {
      {"today across DST", "today", Local(2024, 3, 31, 15), Local(2024, 3, 31), 0},
      {"yesterday before DST", "yesterday", Local(2024, 4, 1, 9), Local(2024, 3, 31),
       Local(2024, 4, 1)},
      {"day before yesterday", "day_before_yesterday", Local(2024, 4, 1, 9), Local(2024, 3, 30),
       Local(2024, 3, 31)},
      {"last 7 days over DST", "last_7d", Local(2024, 4, 2, 8), Local(2024, 3, 27), 0},
      {"last 30 days", "last_30d", Local(2024, 1, 30, 8), Local(2024, 1, 1), 0},
      {"this week on Sunday", "this_week", Local(2024, 3, 31, 12), Local(2024, 3, 25), 0},
      {"this week on Monday", "this_week", Local(2024, 1, 15, 0, 1), Local(2024, 1, 15), 0},
      {"last week", "last_week", Local(2024, 1, 17, 12), Local(2024, 1, 8), Local(2024, 1, 15)},
      {"this month", "this_month", Local(2024, 3, 31, 23, 59), Local(2024, 3, 1), 0},
      {"last month in January", "last_month", Local(2024, 1, 10), Local(2023, 12, 1),
       Local(2024, 1, 1)},
      {"unknown", "forever", Local(2024, 1, 10), 0, 0},
  };
  for (const Case& c : cases) {
    TimeBounds b = TimeRangeBounds(c.range, c.now);
    EXPECT_EQ(b.from_ms, c.from) << c.name;
    EXPECT_EQ(b.before_ms, c.before) << c.name;
  }
}

TEST(SearchQueryTest, ConditionsBecomeTheQuery) {
  struct Case {
    const char* name;
    SearchConditions c;
    std::string key;
  };
  const Case cases[] = {
      {"nothing set equals the all-history query",
       {.scope = "all", .tag = "all", .source = "all"},
       SearchQueryKey(AllHistoryQuery())},
      {"pinned and a favourite word add favourite once",
       {.scope = "pinned", .tag = "all", .query = "#favorite abc"},
       R"({"text_terms":["abc"],"tags":["favorite"],"tag_match":"all"})"},
      {"two tags in order",
       {.scope = "all",
        .tag = "a\x1f"
               "b"},
       R"({"tags":["a","b"],"tag_match":"all"})"},
      {"folder kind",
       {.kind = "文件夹"},
       R"({"types":["directory","directory_reference"],"tag_match":"all"})"},
      {"file kind", {.kind = "file"}, R"({"types":["files"],"tag_match":"all"})"},
      {"migration source",
       {.source = "migration"},
       R"({"tag_match":"all","sources":[{"kind":"migration"}]})"},
      {"device source",
       {.source = "dev-1"},
       R"({"tag_match":"all","sources":[{"kind":"device","device_id":"dev-1"}]})"},
      {"extension chip and quoted word",
       {.query = "\"a b\"", .extension = "md"},
       R"({"text_terms":["a b"],"tag_match":"all","extensions":["md"]})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SearchQueryKey(BuildHistorySearchQuery(c.c, 0)), c.key) << c.name;
  }
}

TEST(SearchQueryTest, QueryLiteral) {
  EXPECT_EQ(QueryLiteral("  text here \t"), (std::vector<std::string>{"text here"}));
  EXPECT_TRUE(QueryLiteral("   ").empty());
}

}  // namespace
}  // namespace zuvi::desktopui
