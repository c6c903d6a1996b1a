// The roster records as the devices pages read them: the relative times the live model stores
// and the projection of one peer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/projections.h"

namespace zuvi::desktopui {
namespace {

// Runs the test body in a fixed zone and puts the previous one back.
class FixedZone : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  std::optional<std::string> saved_;
};

TEST_F(FixedZone, LastSeenAcrossTheSpringChange) {
  // 2026-03-29 12:00 CEST, on the day clocks went forward (a 23-hour day).
  const int64_t now_ms = 1774778400LL * 1000;
  struct Case {
    int64_t seconds;
    const char* want;
  } cases[] = {
      {0, ""},
      {1774778400 - 30, "刚刚"},
      {1774778400 + 30, "刚刚"},
      {1774778400 - 5 * 60, "5 分钟前"},
      {1774778400 - 59 * 60, "59 分钟前"},
      {1774739100, "今天 00:05"},
      {1774744200, "今天 01:30"},
      {1774737000, "昨天 23:30"},
      {1774652340, "2026-03-27 23:59"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatSeenAt(c.seconds, now_ms), c.want) << c.seconds;
  EXPECT_EQ(FormatLastActiveMsAt(1774737000LL * 1000, now_ms), "昨天 23:30")
      << "the *_ms fields are milliseconds";
  EXPECT_EQ(FormatLastActiveMsAt(0, now_ms), "");
}

TEST(ProjectLivePeer, UnknownKindsAndEmptyDirections) {
  api::PeerStatus p;
  p.id = "peer";
  base::Result<base::json::Value> info = base::json::Parse(R"({"kind":"watch","os":"beos"})");
  ASSERT_TRUE(info);
  p.device_info = *info;
  base::Result<base::json::Value> binding =
      base::json::Parse(R"({"id":"b","instance_id":"builtin.p2p","state":"authorized",)"
                        R"("policy":{"text":"send_only","images":""}})");
  ASSERT_TRUE(binding);
  p.bindings = {*binding};
  Device d = ProjectLivePeer({}, p, 0);
  ASSERT_TRUE(d.device_info);
  EXPECT_EQ(d.device_info->kind, "unknown");
  EXPECT_EQ(d.device_info->os, "unknown");
  EXPECT_EQ(d.icon, "devices");
  ASSERT_EQ(d.bindings.size(), 1u);
  EXPECT_EQ(d.bindings[0].policy.text, "send_only");
  EXPECT_EQ(d.bindings[0].policy.images, "bidirectional");
  EXPECT_EQ(d.bindings[0].policy.files, "bidirectional");
  EXPECT_EQ(d.bindings[0].implementation_id, "builtin.p2p") << "falls back to the instance";
}

}  // namespace
}  // namespace zuvi::desktopui
