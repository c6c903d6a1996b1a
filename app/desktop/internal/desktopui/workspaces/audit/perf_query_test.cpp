#include "app/desktop/internal/desktopui/workspaces/audit/perf_query.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/workspaces/audit/tz_test_util.h"

namespace zuvi::desktopui::audit {
namespace {

using testing::ScopedTZ;

// Central European time with its summer-time rules, written out so no zone database is needed.
constexpr const char* kZone = "CET-1CEST,M3.5.0,M10.5.0/3";

TEST(PerfQuery, NormalisesAndKeysTheSelection) {
  struct Case {
    std::string window, runtime;
    std::string want_window, want_runtime, key;
  };
  const Case cases[] = {
      {"", "", "1h", "all", "1h|all"},
      {"2h", "LUA", "1h", "all", "1h|all"},
      {"90d", "lua", "90d", "lua", "90d|lua"},
      {"15m", "builtin", "15m", "builtin", "15m|builtin"},
      {"1H", " core", "1h", "all", "1h|all"},
      {"custom", "proc", "custom", "proc", "custom|proc|1000|61000"},
  };
  for (const Case& c : cases) {
    PerfState s{
        .window = c.window, .runtime_filter = c.runtime, .since_ms = 1000, .until_ms = 61000};
    EXPECT_EQ(PerfQueryKey(s), c.key) << c.window << "/" << c.runtime;
    EXPECT_EQ(s.window, c.want_window) << "written back";
    EXPECT_EQ(s.runtime_filter, c.want_runtime) << "written back";
  }
}

TEST(PerfQuery, CustomRangeSendsNoWindowAndWindowsNoRange) {
  PerfState s{.window = "custom", .runtime_filter = "lua", .since_ms = 1000, .until_ms = 61000};
  engine::audittrail::AuditPluginPerfQuery q = PerfPluginQuery(s);
  EXPECT_EQ(q.window, "");
  EXPECT_EQ(q.runtime, "lua");
  EXPECT_EQ(q.since_ms, 1000);
  EXPECT_EQ(q.until_ms, 61000);
  BackgroundRange b = PerfBackgroundRange(s, 9'000'000);
  EXPECT_EQ(b.since_ms, 1000);
  EXPECT_EQ(b.until_ms, 61000);

  s.window = "24h";
  q = PerfPluginQuery(s);
  EXPECT_EQ(q.window, "24h");
  EXPECT_EQ(q.since_ms, 0);
  EXPECT_EQ(q.until_ms, 0);
  b = PerfBackgroundRange(s, 100'000'000);
  EXPECT_EQ(b.until_ms, 100'000'000);
  EXPECT_EQ(b.since_ms, 100'000'000 - 86'400'000);
}

TEST(PerfQuery, ParsesTheStrictLocalForm) {
  ScopedTZ tz(kZone);
  // 2026-01-15 09:05 CET is 08:05 UTC.
  constexpr int64_t kWinter = 1'768'464'300'000;
  struct Case {
    std::string text;
    std::optional<int64_t> want;
  };
  const Case cases[] = {
      {"2026-01-15 09:05", kWinter},
      {"  2026-01-15 9:05 ", kWinter},
      {"2026-07-15 09:05", 1'784'099'100'000},  // summer time: 07:05 UTC
      {"2026-01-15 09:05:00", std::nullopt},
      {"2026-1-15 09:05", std::nullopt},
      {"2026-01-5 09:05", std::nullopt},
      {"2026-01-15 09:5", std::nullopt},
      {"2026-01-15 24:00", std::nullopt},
      {"2026-01-15 23:60", std::nullopt},
      {"2026-13-01 10:00", std::nullopt},
      {"2026-04-31 10:00", std::nullopt},
      {"2026-02-29 10:00", std::nullopt},
      {"2024-02-29 10:00", 1'709'197'200'000},
      {"2026-01-15  09:05", std::nullopt},
      {"2026-01-15T09:05", std::nullopt},
      {"2026/01/15 09:05", std::nullopt},
      {"2026-01-15 123:05", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseLocalMinute(c.text), c.want) << "'" << c.text << "'";

  // A minute that the spring change skips still names a moment: between its neighbours.
  std::optional<int64_t> gap = ParseLocalMinute("2026-03-29 02:30");
  ASSERT_TRUE(gap.has_value());
  EXPECT_GE(*gap, *ParseLocalMinute("2026-03-29 01:59"));
  EXPECT_LE(*gap, *ParseLocalMinute("2026-03-29 03:30"));

  EXPECT_EQ(FormatLocalMinute(kWinter + 59'999), "2026-01-15 09:05");
  EXPECT_EQ(ParseLocalMinute(FormatLocalMinute(1'784'099'100'000)), 1'784'099'100'000);
  EXPECT_EQ(FloorToMinute(kWinter + 25'000), kWinter);
}

}  // namespace
}  // namespace zuvi::desktopui::audit
