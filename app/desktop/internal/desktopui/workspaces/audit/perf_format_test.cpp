#include "app/desktop/internal/desktopui/workspaces/audit/perf_format.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/workspaces/audit/tz_test_util.h"

namespace zuvi::desktopui::audit {
namespace {

using testing::ScopedTZ;

TEST(PerfFormat, DurationsTakeTheLargestWholeUnit) {
  struct Case {
    int64_t ms;
    const char* want;
  };
  const Case cases[] = {
      {0, ""},
      {-5, ""},
      {1, "1s"},
      {999, "1s"},
      {59'999, "59s"},
      {60'000, "1m"},
      {119'999, "1m"},
      {3'599'999, "59m"},
      {3'600'000, "1h"},
      {5'400'000, "1h 30m"},
      {5'459'000, "1h 30m"},
      {90'000'000, "25h"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatPerfDuration(c.ms), c.want) << c.ms;
}

TEST(PerfFormat, TimeLabelsFollowTheWindowInLocalTime) {
  ScopedTZ tz("JST-9");
  // 2026-03-14 00:05:07 UTC is 09:05:07 in a zone nine hours east.
  constexpr int64_t kAt = 1'773'446'707'000;
  struct Case {
    int64_t ms;
    const char* window;
    const char* want;
  };
  const Case cases[] = {
      {kAt, "15m", "09:05"},   {kAt, "1h", "09:05"},       {kAt, "24h", "09:05"},
      {kAt, "bogus", "09:05"}, {kAt, "7d", "3/14"},        {kAt, "30d", "3/14"},
      {kAt, "90d", "3/14"},    {kAt, "custom", "3/14 09"}, {0, "1h", "--:--"},
      {0, "90d", "--:--"},     {-1, "custom", "--:--"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatPerfTimeLabel(c.ms, c.window), c.want) << c.window;
  EXPECT_EQ(FormatLocalDateTime(kAt), "2026-03-14 09:05:07");
  EXPECT_EQ(FormatLocalClock(kAt), "09:05:07");
  EXPECT_EQ(FormatLocalHourMinute(kAt + 999), "09:05");
}

}  // namespace
}  // namespace zuvi::desktopui::audit
