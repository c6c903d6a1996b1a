#include "app/desktop/internal/desktopui/workspaces/settings/cloudaccount/page.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "app/desktop/internal/desktopui/workspaces/settings/cloudaccount/hooks.h"
#include "app/desktop/internal/desktopui/workspaces/settings/settings_test_util.h"
#include "internal/cloudauth/signin_test_util.h"
#include "internal/cloudauth/standin/cloud_standin.h"

namespace zuvi::desktopui::cloudsettings {
namespace {

using gui::Role;

class CloudPageTest : public settings::testing::SettingsFixture {
 protected:
  void OpenCloud(const config::Config& cfg) {
    settings::SettingsHooks hooks;
    hooks.pages["cloud"] = CloudPageHook(state);
    hooks.cloud = CloudAccountHooks(state);
    Open(cfg, "cloud", std::move(hooks));
  }
  bool Shows(std::string_view text) {
    tree = host.Accessibility();
    return tree.Dump().find(text) != std::string::npos;
  }
  // A signed-in account with a held snapshot that is not due for renewal.
  void SeedUsage(int64_t quota, int64_t used) {
    state->signed_in = true;
    state->session.cloud_url = "http://127.0.0.1:9";
    state->session.refresh_token = "r";
    state->session.user.email = "ann@example.com";
    state->usage_loaded = true;
    state->usage = {.quota_bytes = quota, .used_bytes = used};
    state->usage_fetched_at = clock.Now();
    state->usage_last_try_at = clock.Now();
  }

  StatePtr state = std::make_shared<CloudAccountState>();
};

TEST_F(CloudPageTest, SignedOut) {
  OpenCloud({});
  EXPECT_TRUE(Shows("未登录"));
  EXPECT_NE(Named(Role::kButton, "登录"), nullptr);
  EXPECT_TRUE(Shows("需登录"));
  EXPECT_TRUE(Dimmed("cloud-svc-relay"));
  EXPECT_EQ(Named(Role::kButton, "刷新用量"), nullptr);
  EXPECT_FALSE(Shows("本月已用"));
  EXPECT_TRUE(Shows("所有登录同一账号的设备共享月度额度"));
}

TEST_F(CloudPageTest, SelfHostedRelayPointsToTheSyncPage) {
  config::Config cfg;
  cfg.sync.relay.url = "https://relay.example.com";
  OpenCloud(cfg);
  EXPECT_TRUE(Shows("当前使用自建服务，可在同步设置中调整。"));
  EXPECT_TRUE(Shows("自建中转服务独立于 Zuvi Cloud 账号与月度配额体系。"));
  EXPECT_EQ(Named(Role::kButton, "刷新用量"), nullptr);
  Click(Role::kButton, "前往同步");
  EXPECT_EQ(v().commands.Ask<cmd::SettingsSection>(std::string(), std::as_const(v())), "sync");
}

TEST_F(CloudPageTest, RelayByAccessKeyWhileSignedOut) {
  config::Config cfg;
  cfg.sync.relay.enabled = true;
  cfg.sync.relay.access_key_set = true;
  OpenCloud(cfg);
  EXPECT_TRUE(Shows("已开启"));
  EXPECT_NE(Named(Role::kButton, "设置"), nullptr);
  EXPECT_FALSE(Shows("本月已用"));
}

TEST_F(CloudPageTest, QuotaLevels) {
  struct Case {
    int64_t used;
    const char* pill;
    const char* message;
    bool switch_button;
  } cases[] = {
      {40, "已开启", nullptr, false},
      {85, "即将用完", "本月额度即将用完（已用 85%）", false},
      {100, "额度已用完", "本月混合中转额度已用完。", true},
  };
  config::Config cfg;
  cfg.sync.relay.enabled = true;
  cfg.sync.relay.access_key_set = true;
  OpenCloud(cfg);
  for (const Case& c : cases) {
    SeedUsage(100, c.used);
    Frame();
    EXPECT_TRUE(Shows(c.pill)) << c.used;
    if (c.message) {
      EXPECT_TRUE(Shows(c.message)) << c.used;
    }
    EXPECT_EQ(Named(Role::kButton, "切换自建") != nullptr, c.switch_button) << c.used;
    EXPECT_NE(Named(Role::kButton, "管理额度 ↗"), nullptr);
  }
  Click(Role::kButton, "切换自建");
  EXPECT_EQ(v().commands.Ask<cmd::SettingsSection>(std::string(), std::as_const(v())), "sync");
}

TEST_F(CloudPageTest, ReauthDimsTheMeterAndOffersRenewal) {
  config::Config cfg;
  OpenCloud(cfg);
  SeedUsage(100, 100);
  state->signed_in = false;
  state->reauth_required = true;
  Frame();
  EXPECT_NE(Named(Role::kButton, "重新登录"), nullptr);
  EXPECT_TRUE(Shows("登录已失效，请重新登录。"));
  EXPECT_TRUE(Dimmed("cloud-svc-relay"));
  EXPECT_TRUE(Shows("本月已用"));
  EXPECT_FALSE(Shows("本月混合中转额度已用完。"));
  EXPECT_EQ(Named(Role::kButton, "管理额度 ↗"), nullptr);
}

TEST_F(CloudPageTest, CancelledSignInLeavesNoNote) {
  OpenCloud({});
  v().commands.Handle<cmd::OpenExternalURL>([](std::string_view) { return base::Status(); });
  Click(Role::kButton, "登录");
  ASSERT_TRUE(state->busy);
  Frame();
  EXPECT_NE(Named(Role::kButton, "登录"), nullptr) << "looks unchanged for 120 ms";
  Click(Role::kButton, "登录");
  EXPECT_EQ(state->action_serial, 1u) << "a second click starts nothing";
  clock.Advance(kCloudBusyThresholdMs);
  Frame();
  EXPECT_TRUE(Shows("等待浏览器登录…"));
  Click(Role::kButton, "取消");
  EXPECT_FALSE(state->busy);
  // The sign-in task ends with its context and hands in its completion.
  ASSERT_TRUE(PumpUntil([&] { return state->settled_action == 1; }));
  Frame();
  EXPECT_TRUE(Shows("未登录"));
  EXPECT_TRUE(state->err.empty());
}

// The page's states in both appearances, as pictures when ZUVI_SCREENSHOT_DIR is set: signed
// out, busy signing in, the meter at ease, near its end and used up, and a sign-in to renew.
TEST_F(CloudPageTest, PicturesOfEachState) {
  config::Config cfg;
  cfg.sync.relay.enabled = true;
  cfg.sync.relay.access_key_set = true;
  painted = true;
  OpenCloud(cfg);
  v().commands.Handle<cmd::OpenExternalURL>([](std::string_view) { return base::Status(); });
  uint64_t actions = 0;
  for (bool in_dark : {false, true}) {
    dark = in_dark;
    *state = CloudAccountState{};
    state->settled_action = state->action_serial = actions;
    Frame();
    EXPECT_TRUE(Shows("未登录"));
    PictureIfAsked("cloud-signed-out");

    Click(Role::kButton, "登录");
    ASSERT_TRUE(state->busy);
    clock.Advance(kCloudBusyThresholdMs);
    Frame();
    EXPECT_TRUE(Shows("等待浏览器登录…"));
    PictureIfAsked("cloud-busy");
    Click(Role::kButton, "取消");
    actions = state->action_serial;
    ASSERT_TRUE(PumpUntil([&] { return state->settled_action == actions; }));

    const struct {
      const char* name;
      int64_t used;
      const char* shows;
    } meters[] = {{"cloud-meter-ok", 40, "本月已用"},
                  {"cloud-meter-warning", 85, "本月额度即将用完（已用 85%）"},
                  {"cloud-meter-exhausted", 100, "本月混合中转额度已用完。"}};
    for (const auto& m : meters) {
      SeedUsage(100, m.used);
      Frame();
      EXPECT_TRUE(Shows(m.shows)) << m.name;
      PictureIfAsked(m.name);
    }
    state->signed_in = false;
    state->reauth_required = true;
    Frame();
    EXPECT_NE(Named(Role::kButton, "重新登录"), nullptr);
    PictureIfAsked("cloud-reauth");
  }
}

// Against the stand-in cloud, with a browser that walks its sign-in form.
class CloudStandinTest : public CloudPageTest {
 protected:
  void SetUp() override {
    auto started =
        cloudauth::standin::CloudStandin::Start({.quota_bytes = 1000, .auto_approve = false});
    ASSERT_TRUE(started) << started.error().message();
    cloud = std::move(*started);
    setenv("ZUVI_CLOUD_URL", cloud->url().c_str(), 1);
  }
  void TearDown() override {
    CloudPageTest::TearDown();
    unsetenv("ZUVI_CLOUD_URL");
  }
  void UseBrowser() {
    v().commands.Handle<cmd::OpenExternalURL>([](std::string_view url) -> base::Status {
      ZUVI_ASSIGN_OR_RETURN(auto page,
                            cloudauth::signin_test::FollowSignIn(std::string(url), "allow"));
      (void)page;
      return {};
    });
  }
  std::unique_ptr<cloudauth::standin::CloudStandin> cloud;
};

TEST_F(CloudStandinTest, SignInProvisionsTheRelayThenSignOutTurnsItOff) {
  OpenCloud({});
  UseBrowser();
  cloud->AddUsage(850);
  Click(Role::kButton, "登录");
  ASSERT_TRUE(PumpUntil([&] { return !state->busy; }));
  ASSERT_TRUE(state->signed_in) << state->err;
  EXPECT_TRUE(state->err.empty()) << state->err;
  ASSERT_TRUE(state->session.device_credential.has_value());
  SettleSave();
  ASSERT_FALSE(Saved().empty());
  EXPECT_TRUE(Saved().back().sync.relay.enabled);
  EXPECT_EQ(Saved().back().sync.relay.url, "");

  Frame();  // starts the usage fetch
  ASSERT_TRUE(PumpUntil([&] { return state->usage_loaded; }));
  Frame();
  EXPECT_TRUE(Shows("即将用完"));
  EXPECT_TRUE(Shows("本月额度即将用完（已用 85%）"));

  Click(Role::kButton, "退出登录");
  ASSERT_TRUE(PumpUntil([&] { return !state->busy; }));
  EXPECT_FALSE(state->signed_in);
  SettleSave();
  EXPECT_FALSE(Saved().back().sync.relay.enabled);
  EXPECT_TRUE(cloud->LiveCredentials().empty());
}

TEST_F(CloudStandinTest, SignInWithASelfHostedRelayChangesNoConfiguration) {
  config::Config cfg;
  cfg.sync.relay.url = "https://relay.example.com";
  OpenCloud(cfg);
  UseBrowser();
  Click(Role::kButton, "登录");
  ASSERT_TRUE(PumpUntil([&] { return !state->busy; }));
  EXPECT_TRUE(state->signed_in) << state->err;
  EXPECT_FALSE(state->session.device_credential.has_value());
  EXPECT_TRUE(Saved().empty());
}

TEST_F(CloudStandinTest, RefusedSignInShowsTheNote) {
  OpenCloud({});
  v().commands.Handle<cmd::OpenExternalURL>(
      [](std::string_view) { return base::Status(base::Err("no display")); });
  Click(Role::kButton, "登录");
  ASSERT_TRUE(PumpUntil([&] { return !state->busy; }));
  Frame();
  EXPECT_EQ(state->err, "登录失败：open browser for cloud login: no display");
  EXPECT_TRUE(Shows("登录失败：open browser for cloud login: no display"));
}

TEST_F(CloudStandinTest, UsageFailuresKeepTheSnapshotAndLateResultsAreDropped) {
  config::Config cfg;
  cfg.sync.relay.enabled = true;
  cfg.sync.relay.access_key_set = true;  // the relay stays on at sign-out
  OpenCloud(cfg);
  UseBrowser();
  cloud->InjectFault("/api/relay/v2/usage", {.status = 503});
  Click(Role::kButton, "登录");
  ASSERT_TRUE(PumpUntil([&] { return !state->busy; }));
  ASSERT_TRUE(state->signed_in) << state->err;
  Frame();  // starts the usage fetch
  ASSERT_TRUE(PumpUntil([&] { return !state->usage_err.empty(); }));
  Frame();
  EXPECT_TRUE(Shows("暂无法获取混合中转用量，请稍后重试。"));
  EXPECT_FALSE(Shows("本月已用"));

  Click(Role::kButton, "重试");
  ASSERT_TRUE(PumpUntil([&] { return state->usage_loaded; }));
  Frame();
  EXPECT_TRUE(state->usage_err.empty());
  EXPECT_TRUE(Shows("本月已用"));

  cloud->InjectFault("/api/relay/v2/usage", {.status = 503});
  Click(Role::kButton, "刷新用量");
  ASSERT_TRUE(PumpUntil([&] { return !state->usage_err.empty(); }));
  Frame();
  EXPECT_TRUE(Shows("无法连接到云服务，当前显示上次缓存的用量快照。"));
  EXPECT_TRUE(Shows("本月已用")) << "the held snapshot stays";

  // A fetch whose usage state was reset meanwhile (the relay address was edited) is ignored.
  state->usage_err.clear();
  RefreshUsage(state, v(), live().config.config);
  ASSERT_TRUE(state->usage_loading);
  uint64_t fetch = state->fetch_serial;
  RelayChanged(*state);
  ASSERT_TRUE(PumpUntil([&] { return state->settled_fetch == fetch; }));
  EXPECT_FALSE(state->usage_loaded);
  EXPECT_FALSE(state->usage_loading);

  size_t saves = Saved().size();
  Click(Role::kButton, "退出登录");
  ASSERT_TRUE(PumpUntil([&] { return !state->busy; }));
  EXPECT_FALSE(state->signed_in);
  EXPECT_EQ(Saved().size(), saves) << "a relay with an access key stays as it is";
}

TEST_F(CloudStandinTest, RevokedSignInAsksForReauthentication) {
  OpenCloud({});
  UseBrowser();
  Click(Role::kButton, "登录");
  ASSERT_TRUE(PumpUntil([&] { return !state->busy; }));
  ASSERT_TRUE(state->signed_in) << state->err;
  SettleSave();
  ASSERT_TRUE(PumpUntil([&] { return state->usage_loaded; }));
  cloud->RevokeAllSessions();
  cloud->SetAccessTokenTtl(0);
  state->usage_fetched_at = 0;
  state->usage_loaded = false;
  clock.Advance(kUsageRetryMs);
  Frame();
  ASSERT_TRUE(PumpUntil([&] { return state->reauth_required; }));
  Frame();
  EXPECT_FALSE(state->signed_in);
  EXPECT_TRUE(state->usage_err.empty());
  EXPECT_NE(Named(Role::kButton, "重新登录"), nullptr);
  EXPECT_EQ(Named(Role::kButton, "退出登录"), nullptr);
}

}  // namespace
}  // namespace zuvi::desktopui::cloudsettings
