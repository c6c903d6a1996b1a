#include "app/desktop/internal/desktopui/workspaces/settings/notifications.h"

#include <gtest/gtest.h>

#include <atomic>

#include "app/desktop/internal/desktopui/workspaces/settings/settings_test_util.h"
#include "base/sync.h"

namespace zuvi::desktopui::settings {
namespace {

using gui::Role;

class NotificationsPageTest : public testing::SettingsFixture {
 protected:
  void OpenPage(NotificationActions actions, config::Config cfg = {}) {
    BindNotificationActions(*state, std::move(actions));
    SettingsHooks hooks;
    hooks.pages["notifications"] = NotificationsPageHook(state);
    page_hook = hooks.pages["notifications"];
    Open(cfg, "notifications", std::move(hooks));
  }
  // The host's read, answering status (or failing) and counting its calls.
  NotificationActions Reading(std::string status) {
    answer = std::move(status);
    return {.read = [this](const base::Context&) -> base::Result<std::string> {
              ++reads;
              if (answer == "fail") return base::Err("bus gone");
              return answer;
            },
            .open = [this](const base::Context&) -> base::Status {
              ++opens;
              return {};
            },
            .send_test = [this](const base::Context&) -> base::Status { return test_result; }};
  }
  void Settled() {
    ASSERT_TRUE(PumpUntil([&] { return !state->loading && !state->opening && !state->testing; }));
    Frame();
  }

  std::shared_ptr<NotificationState> state = std::make_shared<NotificationState>();
  PageHook page_hook;
  std::string answer;
  base::Status test_result;
  std::atomic<int> reads{0}, opens{0};
};

TEST_F(NotificationsPageTest, StatusesAsShown) {
  struct Case {
    const char* read;
    const char* stored;
    const char* pill;
    const char* hint;
  } cases[] = {
      {"supported", "supported", "可用", "如在系统设置中更改了通知权限"},
      {"granted", "granted", "已授权", "如在系统设置中更改了通知权限"},
      {"denied", "denied", "未授权", "系统已关闭本应用通知权限"},
      {"not_determined", "not_determined", "尚未授权", "如在系统设置中更改了通知权限"},
      {"maybe", "unknown", "状态未知", "如在系统设置中更改了通知权限"},
  };
  OpenPage(Reading("supported"));
  for (const Case& c : cases) {
    answer = c.read;
    Click(Role::kButton, "刷新权限状态");
    Settled();
    EXPECT_EQ(state->status, c.stored) << c.read;
    EXPECT_TRUE(Shown(c.pill)) << c.read;
    EXPECT_TRUE(Shown(c.hint)) << c.read;
    // Only a denial marks the sidebar item.
    EXPECT_EQ(page_hook.indicator(v()).has_value(), std::string_view(c.read) == "denied") << c.read;
  }
}

// The page with notifications available, light and dark (pictures when ZUVI_SCREENSHOT_DIR is
// set).
TEST_F(NotificationsPageTest, AvailableInBothAppearances) {
  painted = true;
  OpenPage(Reading("supported"));
  Settled();
  for (bool in_dark : {false, true}) {
    SCOPED_TRACE(in_dark ? "dark" : "light");
    dark = in_dark;
    PictureIfAsked("settings-notifications-available");
    EXPECT_TRUE(Shown("可用"));
    EXPECT_FALSE(Disabled(Role::kButton, "发送测试通知"));
    EXPECT_FALSE(Disabled(Role::kButton, "打开系统设置"));
  }
}

TEST_F(NotificationsPageTest, WithoutAReaderThePlatformIsUnsupported) {
  OpenPage({});
  EXPECT_EQ(state->status, "unsupported");
  EXPECT_TRUE(state->loaded);
  EXPECT_EQ(reads.load(), 0);
  EXPECT_TRUE(Shown("当前环境不支持"));
  EXPECT_TRUE(Shown("仅打包后的桌面应用支持系统通知"));
  EXPECT_TRUE(Disabled(Role::kButton, "刷新权限状态"));
  EXPECT_TRUE(Disabled(Role::kButton, "打开系统设置"));
  EXPECT_TRUE(Disabled(Role::kButton, "发送测试通知"));
  EXPECT_TRUE(Dimmed("notification-settings"));
  EXPECT_TRUE(Dimmed("test-notification"));
}

TEST_F(NotificationsPageTest, ReadsAgainFiveSecondsAfterThePageSawAResult) {
  OpenPage(Reading("supported"));
  Settled();
  ASSERT_EQ(reads.load(), 1);
  clock.Advance(4'900);
  Frame();
  EXPECT_EQ(reads.load(), 1);
  clock.Advance(200);
  Frame();
  Settled();
  EXPECT_EQ(reads.load(), 2);

  // A failed read keeps the last status and warns.
  answer = "fail";
  clock.Advance(5'100);
  Frame();
  Settled();
  EXPECT_EQ(state->status, "supported");
  EXPECT_EQ(LastToast(), "通知权限状态读取失败，请重试。");
}

TEST_F(NotificationsPageTest, TheTestReportsItsOutcomeAndReadsAgain) {
  struct Case {
    base::Status result;
    const char* toast;
  } cases[] = {
      {{}, "已发送测试通知。"},
      {base::Err(base::Wrap(base::Error(base::kErrUnsupported), "helper")),
       "当前运行环境不支持系统通知。"},
      {base::Err("no server"), "测试通知发送失败，请检查系统通知权限后重试。"},
  };
  OpenPage(Reading("supported"));
  Settled();
  for (const Case& c : cases) {
    int before = reads.load();
    test_result = c.result;
    Click(Role::kButton, "发送测试通知");
    Settled();
    EXPECT_EQ(LastToast(), c.toast);
    // The next frame reads the permission at once.
    Frame();
    Settled();
    EXPECT_EQ(reads.load(), before + 1) << c.toast;
  }

  Click(Role::kButton, "打开系统设置");
  Settled();
  EXPECT_EQ(opens.load(), 1);
  EXPECT_EQ(LastToast(), "已请求打开系统通知设置。调整后请点击刷新查看最新状态。");
}

TEST_F(NotificationsPageTest, AManualRefreshDuringASlowReadShowsBusyWithoutASecondRead) {
  base::WaitGroup release;
  release.Add(1);
  std::atomic<int> slow_reads{0};
  NotificationActions slow{.read = [&](const base::Context& ctx) -> base::Result<std::string> {
    ++slow_reads;
    ZUVI_RETURN_IF_ERROR(release.Wait(ctx));
    return std::string("granted");
  }};
  OpenPage(std::move(slow));
  ASSERT_TRUE(state->loading);
  EXPECT_FALSE(Shown("状态未知")) << "a first read is given 120 ms before its pill shows";
  int64_t pressed = clock.Now();
  Click(Role::kButton, "刷新权限状态");
  EXPECT_EQ(state->manual_read_at, pressed);
  const gui::AccessibleNode* refresh = Named(Role::kButton, "刷新权限状态");
  ASSERT_NE(refresh, nullptr);
  EXPECT_FALSE(refresh->Is(gui::kStateBusy));
  clock.Advance(150);
  Frame();
  refresh = Named(Role::kButton, "刷新权限状态");
  ASSERT_NE(refresh, nullptr);
  EXPECT_TRUE(refresh->Is(gui::kStateBusy));
  EXPECT_TRUE(Shown("状态未知")) << "a slow first read shows the unknown pill";
  release.Done();
  Settled();
  EXPECT_EQ(slow_reads.load(), 1);
  EXPECT_EQ(state->status, "granted");
}

TEST_F(NotificationsPageTest, AResultOfAnEarlierBindingIsDropped) {
  base::WaitGroup release;
  release.Add(1);
  NotificationActions first{.read = [&](const base::Context& ctx) -> base::Result<std::string> {
    ZUVI_RETURN_IF_ERROR(release.Wait(ctx));
    return std::string("denied");
  }};
  OpenPage(std::move(first));
  ASSERT_TRUE(state->loading);
  BindNotificationActions(*state, Reading("granted"));
  release.Done();
  // The late "denied" is dropped; the new binding reads at the next frame.
  Frame();
  Settled();
  EXPECT_EQ(state->status, "granted");
  EXPECT_EQ(reads.load(), 1);
}

TEST_F(NotificationsPageTest, ThePairingSwitchFollowsTheMasterSwitch) {
  config::Config cfg;
  cfg.desktop.notifications.device_pairing = false;
  OpenPage(Reading("supported"), cfg);
  Settled();
  EXPECT_FALSE(Dimmed("notifications-pairing"));
  Toggle("系统通知");
  SettleSave();
  std::vector<config::Config> saved = Saved();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].desktop.notifications.enabled, std::optional<bool>(false));
  EXPECT_EQ(saved[0].desktop.notifications.device_pairing, std::optional<bool>(false))
      << "the pairing choice is kept";
  Frame();
  EXPECT_TRUE(Dimmed("notifications-pairing"));
  EXPECT_TRUE(Disabled(Role::kSwitch, "新设备配对与路径请求"));
}

}  // namespace
}  // namespace zuvi::desktopui::settings
