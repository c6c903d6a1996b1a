#include "app/desktop/internal/desktopui/workspaces/settings/cloudaccount/account.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/desktop/internal/desktopui/live/live_test_util.h"
#include "app/desktop/internal/desktopui/workspaces/settings/cloudaccount/hooks.h"
#include "app/desktop/internal/desktopui/workspaces/settings/cloudaccount/usage_metrics.h"
#include "base/random.h"
#include "internal/cloudauth/session_file.h"

namespace zuvi::desktopui::cloudsettings {
namespace {

namespace fs = std::filesystem;

std::string SessionJSON(std::string_view state, std::string_view email, int64_t signed_in_at,
                        std::string_view refresh = "r1") {
  return fmt::format(R"({{"state":"{}","cloud_url":"http://127.0.0.1:9","refresh_token":"{}",)"
                     R"("user":{{"clerkUserId":"u1","email":"{}"}},"signed_in_at_ms":{}}})",
                     state, refresh, email, signed_in_at);
}

class SessionFollowTest : public testing::LiveFixture {
 protected:
  void SetUp() override {
    dir = ::testing::TempDir() + "cloudsettings-" + base::RandomHex(8);
    fs::create_directories(dir);
    Start();
    live().config.path = dir + "/config.toml";
  }
  void TearDown() override {
    LiveFixture::TearDown();
    fs::remove_all(dir);
  }
  std::string Path() const { return cloudauth::SessionPath(dir); }
  void Write(const std::string& text) { std::ofstream(Path(), std::ios::trunc) << text; }
  // Looks at the file again as a frame after the examination interval would.
  void Follow() {
    clock.Advance(kSessionStatIntervalMs);
    EnsureSessionLoaded(s, v());
  }

  std::string dir;
  CloudAccountState s;
};

TEST_F(SessionFollowTest, NoDirectoryTouchesNothing) {
  live().config.path = "";
  s.signed_in = true;  // what an action returned stays
  EnsureSessionLoaded(s, v());
  EXPECT_TRUE(s.signed_in);
  EXPECT_EQ(s.last_stat_at, 0);
}

TEST_F(SessionFollowTest, FollowsTheFileAtMostEvery400ms) {
  EnsureSessionLoaded(s, v());
  EXPECT_FALSE(s.signed_in);
  EXPECT_FALSE(s.has_file);

  Write(SessionJSON("active", "ann@example.com", 1000));
  clock.Advance(kSessionStatIntervalMs - 1);
  EnsureSessionLoaded(s, v());
  EXPECT_FALSE(s.signed_in) << "examined again before 400 ms";
  clock.Advance(1);
  EnsureSessionLoaded(s, v());
  EXPECT_TRUE(s.signed_in);
  EXPECT_FALSE(s.reauth_required);
  EXPECT_EQ(s.session.user.DisplayLabel(), "ann@example.com");

  fs::remove(Path());
  Follow();
  EXPECT_FALSE(s.signed_in);
  EXPECT_FALSE(s.has_file);
  EXPECT_EQ(s.session.user.email, "");
}

TEST_F(SessionFollowTest, SameModificationTimeAndSizeIsNotReadAgain) {
  Write(SessionJSON("active", "ann@example.com", 1000));
  EnsureSessionLoaded(s, v());
  ASSERT_TRUE(s.signed_in);
  fs::file_time_type mtime = fs::last_write_time(Path());

  Write(SessionJSON("active", "bob@example.com", 1000));  // same length
  fs::last_write_time(Path(), mtime);
  Follow();
  EXPECT_EQ(s.session.user.email, "ann@example.com");

  fs::last_write_time(Path(), mtime + std::chrono::seconds(1));
  Follow();
  EXPECT_EQ(s.session.user.email, "bob@example.com");
}

TEST_F(SessionFollowTest, SameSignInKeepsTheUsageAnotherResetsIt) {
  Write(SessionJSON("active", "ann@example.com", 1000));
  EnsureSessionLoaded(s, v());
  s.usage_loaded = true;
  s.usage.quota_bytes = 100;

  Write(SessionJSON("active", "ann@example.com", 1000, "refreshed-token"));
  Follow();
  EXPECT_TRUE(s.usage_loaded) << "refreshed tokens of the same sign-in";
  EXPECT_EQ(s.session.refresh_token, "refreshed-token");

  Write(SessionJSON("active", "ann@example.com", 2000, "refreshed-token"));
  Follow();
  EXPECT_TRUE(s.signed_in);
  EXPECT_FALSE(s.usage_loaded) << "a new sign-in";
}

TEST_F(SessionFollowTest, UnusableFilesSignOut) {
  struct Case {
    const char* name;
    std::string text;
    bool signed_in, reauth;
  } cases[] = {
      {"reauth", SessionJSON("reauth_required", "ann@example.com", 1000), false, true},
      {"not json", "{", false, false},
      {"no refresh token", SessionJSON("", "ann@example.com", 1000, ""), false, false},
      {"active again", SessionJSON("active", "ann@example.com", 1000), true, false},
  };
  for (const Case& c : cases) {
    Write(c.text);
    fs::last_write_time(Path(), fs::last_write_time(Path()) + std::chrono::seconds(5));
    Follow();
    EXPECT_EQ(s.signed_in, c.signed_in) << c.name;
    EXPECT_EQ(s.reauth_required, c.reauth) << c.name;
  }
}

TEST_F(SessionFollowTest, ReauthRefusesSignOutAndUsage) {
  Write(SessionJSON("reauth_required", "ann@example.com", 1000));
  EnsureSessionLoaded(s, v());
  auto state = std::make_shared<CloudAccountState>(s);
  config::Config cfg;
  StartLogout(state, v(), cfg);
  ProvisionRelay(state, v(), cfg);
  EnsureUsageLoaded(state, v(), cfg);
  EXPECT_FALSE(state->busy);
  EXPECT_FALSE(state->usage_loading);
}

TEST(UsageManageURL, FromTheSessionsOrigin) {
  CloudAccountState s;
  s.session.cloud_url = "http://127.0.0.1:8123/";
  EXPECT_EQ(UsageManageURL(s), "http://127.0.0.1:8123/account/usage");
  s.session.cloud_url = "http://example.com";  // refused: plain http off loopback
  EXPECT_EQ(UsageManageURL(s), "https://cloud.zuvi.app/account/usage");
}

TEST(RelayConditions, OfficialAndKey) {
  config::Config cfg;
  EXPECT_TRUE(UsesOfficialRelay(cfg));
  EXPECT_FALSE(RelayKeyPresent(cfg));
  cfg.sync.relay.official_mode = false;
  EXPECT_FALSE(UsesOfficialRelay(cfg));
  cfg.sync.relay.official_mode.reset();
  cfg.sync.relay.url = " https://relay.example.com ";
  EXPECT_FALSE(UsesOfficialRelay(cfg));
  cfg.sync.relay.url = "  ";
  EXPECT_TRUE(UsesOfficialRelay(cfg));
  for (auto set : {+[](config::RelaySync& r) { r.access_key_set = true; },
                   +[](config::RelaySync& r) { r.env_access_key_set = true; },
                   +[](config::RelaySync& r) { r.access_key = "k"; }}) {
    config::Config c;
    set(c.sync.relay);
    EXPECT_TRUE(RelayKeyPresent(c));
  }
}

TEST(CloudBusy, ShowsAfter120ms) {
  CloudAccountState s;
  EXPECT_FALSE(ShowBusy(s, 1000));
  s.busy = true;
  EXPECT_TRUE(ShowBusy(s, 1000)) << "no start mark";
  s.busy_since = 1000;
  EXPECT_FALSE(ShowBusy(s, 1119));
  EXPECT_EQ(NextBusyDeadline(s, 1119), 1120);
  EXPECT_TRUE(ShowBusy(s, 1120));
  EXPECT_EQ(NextBusyDeadline(s, 1120), 0);
}

class BusyWakeTest : public testing::LiveFixture {};

TEST_F(BusyWakeTest, AddsTheIndicatorsMomentToThePagesDeadline) {
  Start();
  auto s = std::make_shared<CloudAccountState>();
  int64_t page_due = 0;
  v().commands.Handle<cmd::NextPageDeadline>([&](const ViewState&) { return page_due; });
  AddBusyWake(v(), s);
  EXPECT_EQ(v().commands.Get<cmd::NextPageDeadline>()(v()), 0);
  s->busy = true;
  s->busy_since = clock.Now();
  EXPECT_EQ(v().commands.Get<cmd::NextPageDeadline>()(v()), clock.Now() + kCloudBusyThresholdMs);
  page_due = clock.Now() + 50;
  EXPECT_EQ(v().commands.Get<cmd::NextPageDeadline>()(v()), page_due) << "the earlier one wins";
  page_due = 0;
  clock.Advance(kCloudBusyThresholdMs);
  EXPECT_EQ(v().commands.Get<cmd::NextPageDeadline>()(v()), 0) << "already showing";
}

}  // namespace
}  // namespace zuvi::desktopui::cloudsettings
