#include "internal/observability/analytics_identity.h"

#include <gtest/gtest.h>

#include <atomic>

#include "base/fs.h"
#include "internal/observability/test_util.h"

namespace zuvi::observability {
namespace {

using testing::TempDir;

constexpr int64_t kDayMs = 86'400'000;
constexpr int64_t kMay1 = 1'777'593'600'000;  // 2026-05-01T00:00:00Z

std::string Read(const std::string& path) {
  auto r = base::ReadFile(path, 4096);
  return r ? *r : std::string("<missing>");
}

void Write(const std::string& path, std::string_view bytes) {
  ASSERT_TRUE(base::AtomicReplace(path, bytes));
}

TEST(AnalyticsIdentityTest, CreatedOnceAndKeptAcrossRestarts) {
  TempDir dir;
  auto first = AnalyticsIdentity(dir.path());
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->size(), 32u);
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(Read(dir.Sub("analytics-id")), *first);
  EXPECT_EQ(base::Lstat(dir.Sub("analytics-id"))->mode & 0777, 0600u);
  EXPECT_EQ(AnalyticsIdentity(dir.path()).value_or(""), *first);
  EXPECT_EQ(testing::Names(dir.path()), std::vector<std::string>{"analytics-id"});

  // Switching analytics off discards it; the next start makes a new one.
  ASSERT_TRUE(ClearAnalyticsIdentity(dir.path()));
  EXPECT_EQ(Read(dir.Sub("analytics-id")), "<missing>");
  ASSERT_TRUE(ClearAnalyticsIdentity(dir.path()));  // missing is success
  auto second = AnalyticsIdentity(dir.path());
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
}

TEST(AnalyticsIdentityTest, FileContents) {
  struct Case {
    std::string content;
    std::string want;  // the identity, "new" for a fresh one, or the error
  } cases[] = {
      {"disabled", "new"},
      {"0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdef"},
      {"0123456789ABCDEF0123456789ABCDEF", "0123456789ABCDEF0123456789ABCDEF"},
      {"0123456789abcdef0123456789abcdef\n", "invalid identity"},
      {"0123456789abcdef", "invalid identity"},
      {"", "invalid identity"},
      {std::string(100, 'a'), "invalid identity"},
  };
  for (const Case& k : cases) {
    TempDir dir;
    Write(dir.Sub("analytics-id"), k.content);
    auto got = AnalyticsIdentity(dir.path());
    if (k.want == "new") {
      ASSERT_TRUE(got) << k.content;
      EXPECT_EQ(got->size(), 32u);
      EXPECT_EQ(Read(dir.Sub("analytics-id")), *got);
    } else if (k.want.starts_with("invalid")) {
      ASSERT_FALSE(got) << k.content;
      EXPECT_EQ(got.error().message(), k.want);
      EXPECT_EQ(Read(dir.Sub("analytics-id")), k.content);  // left in place
    } else {
      EXPECT_EQ(got.value_or(""), k.want);
    }
  }
  TempDir dir;
  ASSERT_TRUE(base::Mkdir(dir.Sub("analytics-id")));
  auto got = AnalyticsIdentity(dir.path());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "invalid identity file");
  EXPECT_TRUE(ClearDailyMarkers(dir.Sub("missing")));
  EXPECT_TRUE(ClearAnalyticsIdentity(dir.Sub("missing")));
}

TEST(AnalyticsIdentityTest, Days) {
  for (std::string_view good : {"2026-05-01", "2024-02-29", "1999-12-31"}) {
    EXPECT_TRUE(ValidDay(good)) << good;
  }
  for (std::string_view bad : {"2026-5-01", "2026-05-1", "2025-02-29", "2026-13-01", "2026-00-10",
                               "2026-04-31", " 2026-05-01", "2026-05-01\n", ""}) {
    EXPECT_FALSE(ValidDay(bad)) << bad;
  }
  EXPECT_EQ(UtcDay(kMay1), "2026-05-01");
  EXPECT_EQ(UtcDay(kMay1 - 1), "2026-04-30");
  EXPECT_EQ(UtcDay(0), "1970-01-01");
  EXPECT_EQ(UtcDay(951'782'400'000), "2000-02-29");
}

class DailyTest : public ::testing::Test {
 protected:
  std::unique_ptr<DailyMarkers> Make(std::string identity = "id1") {
    return std::make_unique<DailyMarkers>(
        dir_.path(), std::move(identity), [this] { return now_.load(); },
        [this](size_t slot, const std::string& event) {
          std::lock_guard<std::mutex> lock(mu_);
          sent_.emplace_back(slot, event);
        },
        [this] { drops_.fetch_add(1); });
  }
  std::vector<std::pair<size_t, std::string>> Sent() {
    std::lock_guard<std::mutex> lock(mu_);
    return sent_;
  }

  TempDir dir_;
  std::atomic<int64_t> now_{kMay1 + 3'600'000};
  std::atomic<int> drops_{0};
  std::mutex mu_;
  std::vector<std::pair<size_t, std::string>> sent_;
};

TEST_F(DailyTest, OncePerDayAndIdentity) {
  auto d = Make();
  for (int i = 0; i < 200; ++i) d->Notify(DailyMarkers::kActive, "daily_active");
  d->Settle();
  using Sends = std::vector<std::pair<size_t, std::string>>;
  EXPECT_EQ(Sent(), (Sends{{1, "daily_active"}}));
  EXPECT_EQ(Read(dir_.Sub("analytics-active-day")),
            "{\"identity\":\"id1\",\"day\":\"2026-05-01\"}\n");
  EXPECT_EQ(Read(dir_.Sub("analytics-remote-day")), "<missing>");

  // A restart the same day sends nothing; after the next UTC midnight it sends again.
  d.reset();
  d = Make();
  d->Notify(DailyMarkers::kActive, "daily_active");
  d->Settle();
  EXPECT_EQ(Sent().size(), 1u);
  now_ = kMay1 + kDayMs;
  d->Notify(DailyMarkers::kActive, "daily_active");
  d->Notify(DailyMarkers::kRemote, "remote_content_applied");
  d->Settle();
  EXPECT_EQ(Sent().size(), 3u);
  EXPECT_EQ(d->marked(DailyMarkers::kRemote), "2026-05-02");

  // A clock set back sends nothing until the date passes the marked day again.
  now_ = kMay1;
  d->Notify(DailyMarkers::kActive, "daily_active");
  d->Settle();
  EXPECT_EQ(Sent().size(), 3u);
  EXPECT_EQ(drops_.load(), 0);
}

TEST_F(DailyTest, AMarkerOfAnotherIdentityDoesNotSuppressToday) {
  Write(dir_.Sub("analytics-active-day"), "{\"identity\":\"old\",\"day\":\"2026-05-01\"}\n");
  auto d = Make("id2");
  d->Notify(DailyMarkers::kActive, "daily_active");
  d->Settle();
  EXPECT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Read(dir_.Sub("analytics-active-day")),
            "{\"identity\":\"id2\",\"day\":\"2026-05-01\"}\n");
}

TEST_F(DailyTest, ABadMarkerFailsOnlyItsSlot) {
  struct Case {
    std::string name;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"one-digit month",
       [](const std::string& p) { Write(p, "{\"identity\":\"id1\",\"day\":\"2026-5-01\"}\n"); }},
      {"300 bytes",
       [](const std::string& p) {
         Write(p, "{\"identity\":\"" + std::string(260, 'a') + "\",\"day\":\"2026-05-01\"}\n");
       }},
      {"directory", [](const std::string& p) { ASSERT_TRUE(base::Mkdir(p)); }},
  };
  for (const Case& k : cases) {
    ASSERT_TRUE(base::RemoveAll(dir_.Sub("analytics-active-day")));
    ASSERT_TRUE(ClearDailyMarkers(dir_.path()));
    k.make(dir_.Sub("analytics-active-day"));
    drops_ = 0;
    {
      std::lock_guard<std::mutex> lock(mu_);
      sent_.clear();
    }
    auto d = Make();
    EXPECT_TRUE(d->failed(DailyMarkers::kActive)) << k.name;
    EXPECT_FALSE(d->failed(DailyMarkers::kRemote)) << k.name;
    EXPECT_EQ(drops_.load(), 1) << k.name;
    d->Notify(DailyMarkers::kActive, "daily_active");
    d->Notify(DailyMarkers::kRemote, "remote_content_applied");
    d->Settle();
    using Sends = std::vector<std::pair<size_t, std::string>>;
    EXPECT_EQ(Sent(), (Sends{{0, "remote_content_applied"}})) << k.name;
  }
}

}  // namespace
}  // namespace zuvi::observability
