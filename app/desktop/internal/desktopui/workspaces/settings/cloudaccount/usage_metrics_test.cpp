#include "app/desktop/internal/desktopui/workspaces/settings/cloudaccount/usage_metrics.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "app/desktop/internal/desktopui/live/live_test_util.h"

namespace zuvi::desktopui::cloudsettings {
namespace {

constexpr int64_t kGiB = 1LL << 30;

class UsageMetricsTest : public testing::LiveFixture {
 protected:
  void SetUp() override {
    Start();
    v().language = "zh-CN";
  }
  RelayUsageSummary Metrics(const cloudauth::RelayUsage& u, int64_t fetched_ago_ms = 0) {
    CloudAccountState s;
    s.usage = u;
    s.usage_loaded = true;
    s.usage_fetched_at = clock.Now() - fetched_ago_ms;
    return RelayUsageMetrics(v(), s, clock.Now());
  }
};

TEST_F(UsageMetricsTest, ShareRemainingAndLevel) {
  struct Case {
    const char* name;
    int64_t quota, used, remaining;
    double percent;
    int64_t want_remaining;
    const char* level;
    const char* text;
  } cases[] = {
      {"no quota", 0, 5, 0, 0, 0, "ok", "0%"},
      {"half", 10 * kGiB, 5 * kGiB, 5 * kGiB, 50, 5 * kGiB, "ok", "50%"},
      {"exactly 80 %", 100, 80, 20, 80, 20, "warn", "80%"},
      {"one decimal", 1000, 125, 875, 12.5, 875, "ok", "12.5%"},
      {"full", 100, 100, 0, 100, 0, "err", "100%"},
      {"over the quota", 100, 150, 0, 100, 0, "err", "100%"},
      {"remaining unknown", 100, 30, 0, 30, 70, "ok", "30%"},
      {"remaining unknown near the end", 100, 85, 0, 85, 15, "warn", "85%"},
      {"below one percent", 1000, 4, 996, 0.4, 996, "ok", "<1%"},
      {"remaining reported as nothing left", 100, 50, -5, 50, 0, "err", "50%"},
  };
  for (const Case& c : cases) {
    RelayUsageSummary m =
        Metrics({.quota_bytes = c.quota, .used_bytes = c.used, .remaining_bytes = c.remaining});
    EXPECT_DOUBLE_EQ(m.percent, c.percent) << c.name;
    EXPECT_EQ(m.remaining, c.want_remaining) << c.name;
    EXPECT_EQ(m.level, c.level) << c.name;
    EXPECT_EQ(m.percent_text, c.text) << c.name;
  }
}

TEST_F(UsageMetricsTest, MaxTransferFallsBackToCredentialThenDefault) {
  CloudAccountState s;
  EXPECT_EQ(RelayUsageMetrics(v(), s, clock.Now()).max_transfer, 26214400);
  s.session.device_credential = cloudauth::DeviceCredential{.max_transfer_bytes = 5000};
  EXPECT_EQ(RelayUsageMetrics(v(), s, clock.Now()).max_transfer, 5000);
  s.usage.max_transfer_bytes = 7000;
  EXPECT_EQ(RelayUsageMetrics(v(), s, clock.Now()).max_transfer, 7000);
}

TEST_F(UsageMetricsTest, UpdatedText) {
  struct Case {
    int64_t ago_ms;
    const char* want;
  } cases[] = {
      {0, "刚刚更新"},
      {59'000, "刚刚更新"},
      {60'000, "1 分钟前更新"},
      {59 * 60'000, "59 分钟前更新"},
      {61 * 60'000, "1 小时前更新"},
      {3 * 3'600'000 + 5, "3 小时前更新"},
  };
  for (const Case& c : cases) EXPECT_EQ(Metrics({}, c.ago_ms).updated_text, c.want) << c.ago_ms;
  CloudAccountState never;
  EXPECT_EQ(RelayUsageMetrics(v(), never, clock.Now()).updated_text, "刚刚更新");
}

TEST(TierLabel, KnownTiersAndOthers) {
  EXPECT_EQ(TierLabel(" PRO "), "Pro");
  EXPECT_EQ(TierLabel("free"), "Free");
  EXPECT_EQ(TierLabel("Default"), "Free");
  EXPECT_EQ(TierLabel("  "), "");
  EXPECT_EQ(TierLabel(" Team "), "Team");
}

class ZoneGuard {
 public:
  explicit ZoneGuard(const char* tz) {
    if (const char* old = getenv("TZ")) saved_ = old, had_ = true;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ZoneGuard() {
    if (had_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::string saved_;
  bool had_ = false;
};

TEST(ResetText, LocalTimeByLanguage) {
  ZoneGuard zone("CST-8");  // UTC+8 without a zone database
  struct Case {
    const char* end;
    const char* lang;
    const char* want;
  } cases[] = {
      {"2027-03-01T00:00:00Z", "zh-CN", "3 月 1 日 08:00"},
      {"2027-03-01T00:00:00Z", "", "3 月 1 日 08:00"},
      {"2027-03-01T00:00:00Z", "ZH-tw", "3 月 1 日 08:00"},
      {"2027-03-01T00:00:00Z", "en", "Mar 1, 08:00"},
      {"2027-12-31T20:05:00Z", "de", "Jan 1, 04:05"},
      {"2027-02-28T23:30:00-01:00", "ru", "Mar 1, 08:30"},
      {"  ", "en", "—"},
      {"", "zh-CN", "—"},
      {" next month ", "en", "next month"},
      {"2027-02-30T00:00:00Z", "en", "2027-02-30T00:00:00Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(ResetText(c.end, c.lang), c.want) << c.end << c.lang;
}

}  // namespace
}  // namespace zuvi::desktopui::cloudsettings
