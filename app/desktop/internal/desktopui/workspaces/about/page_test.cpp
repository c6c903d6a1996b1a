#include "app/desktop/internal/desktopui/workspaces/about/page.h"

#include <gtest/gtest.h>

#include <string>

#include "app/desktop/internal/desktopui/workspaces/about/about_test_util.h"
#include "app/desktop/internal/desktopui/workspaces/about/app_icon.h"
#include "app/desktop/internal/desktopui/workspaces/about/style.h"
#include "app/desktop/internal/desktopui/workspaces/about/version.h"

namespace zuvi::desktopui::about {
namespace {

using gui::Role;

TEST(AboutStyle, AlphaScalingRoundsAndClamps) {
  struct Case {
    uint8_t alpha;
    double factor;
    uint8_t want;
  } cases[] = {{255, 0.28, 71}, {255, 0.30, 77}, {128, 0.55, 70}, {10, 0.14, 1},
               {0, 0.5, 0},     {200, 2.0, 255}, {255, 1.0, 255}};
  for (const Case& c : cases) {
    gui::Color got = AlphaScaled(gui::Color{1, 2, 3, c.alpha}, c.factor);
    EXPECT_EQ(got.a, c.want) << int(c.alpha) << " x " << c.factor;
    EXPECT_EQ(got.r, 1);
  }
}

class AboutPageTest : public testing::AboutFixture {
 protected:
  void OpenWith(UpdateStatus s, std::string channel = "stable") {
    status = std::move(s);
    OpenAbout(channel, [this](ViewState& view) {
      FakeUpdater(view);
      // The sponsors are another test's business: an empty list hides the section.
      about::State(view).fetchSponsors = [](const base::Context&) {
        return base::Result<std::vector<Sponsor>>(std::vector<Sponsor>());
      };
    });
  }
  void ClickCheck() { Click(Role::kButton, "检查更新"); }
};

TEST_F(AboutPageTest, StatusCardStates) {
  struct Case {
    UpdateStatus status;
    const char* title;
    const char* sub;
  } cases[] = {
      {{.Owner = "direct", .AutoCheckUpdate = true}, "已是最新", "当前版本可正常接收更新"},
      {{.Owner = "direct", .AutoCheckUpdate = true, .AvailableVersion = "   "},
       "已是最新",
       "当前版本可正常接收更新"},
      // No check ran: nothing claims the version is the latest.
      {{.Owner = "direct"}, "自动检查已关闭", "点击下方按钮检查是否有新版本"},
      {{.Owner = ""}, "自动检查已关闭", "点击下方按钮检查是否有新版本"},
      {{.Owner = "Snap"}, "Snap", "由包管理器托管更新"},
      {{.Owner = "portable archive"}, "便携版", "由包管理器托管更新"},
      // A new version wins over an outside owner.
      {{.Owner = "Snap", .AvailableVersion = " 2.5.0 "},
       "发现新版本 2.5.0",
       "点击下方按钮查看并更新"},
  };
  OpenWith({.Owner = "direct"});
  for (const Case& c : cases) {
    status = c.status;
    Frame();
    EXPECT_TRUE(Shows(c.title)) << c.title;
    EXPECT_TRUE(Shows(c.sub)) << c.title;
  }
  EXPECT_TRUE(HasKey("about-hero"));
  EXPECT_TRUE(HasKey("app-icon"));
  about::State(v()).version = "2.4.0";
  Frame();
  EXPECT_TRUE(Shows("Stable"));
}

TEST_F(AboutPageTest, CheckStartsAndWaitsOnlyForAnUnknownOwner) {
  OpenWith({.Supported = false, .Owner = ""});
  ClickCheck();
  EXPECT_EQ(checks, 1);
  EXPECT_TRUE(about::State(v()).updateChecking);
  Frame();
  EXPECT_TRUE(Disabled(Role::kButton, "检查更新"));
  ClickCheck();
  EXPECT_EQ(checks, 1) << "no second check while one waits";

  CompleteUpdateCheck(v(), "", false, base::Err("helper unreachable"));
  EXPECT_FALSE(about::State(v()).updateChecking);
  EXPECT_EQ(about::State(v()).updateNotice, "无法完成更新。请重试。");
  Frame();
  EXPECT_FALSE(Disabled(Role::kButton, "检查更新"));

  status = {.Supported = true, .Owner = "direct"};
  Frame();
  ClickCheck();
  EXPECT_EQ(checks, 2);
  EXPECT_FALSE(about::State(v()).updateChecking) << "the update window takes a direct check over";
  EXPECT_TRUE(about::State(v()).updateNotice.empty());
}

TEST_F(AboutPageTest, OutcomesOfACheckThePageWaitsFor) {
  struct Case {
    const char* owner;
    bool supported;
    bool failed;
    const char* notice;  // nullptr: none
    bool manual;
  } cases[] = {
      {"direct", true, false, nullptr, false},
      {"direct", false, false, "当前开发构建未启用应用内更新。", false},
      {"", true, false, "无法完成更新。请重试。", false},
      {"direct", true, true, "无法完成更新。请重试。", false},
      {"Flatpak", false, false, nullptr, true},
  };
  OpenWith({.Owner = ""});
  for (const Case& c : cases) {
    about::State(v()) = {};
    FakeUpdater(v());
    about::State(v()).updateChecking = true;
    v().toasts = {};
    CompleteUpdateCheck(v(), c.owner, c.supported,
                        c.failed ? base::Status(base::Err("x")) : base::Status());
    EXPECT_FALSE(about::State(v()).updateChecking);
    EXPECT_EQ(about::State(v()).updateNotice, c.notice ? c.notice : "") << c.owner;
    EXPECT_EQ(about::State(v()).manualUpdateOpen, c.manual) << c.owner;
    if (c.notice) {
      ASSERT_EQ(v().toasts.items().size(), 1u);
      EXPECT_EQ(v().toasts.items()[0].options.ID, "about-update");
    }
  }
  // An outcome nobody waits for (after a channel switch, say) changes nothing.
  about::State(v()) = {};
  CompleteUpdateCheck(v(), "Flatpak", false, {});
  EXPECT_FALSE(about::State(v()).manualUpdateOpen);
}

TEST_F(AboutPageTest, OwnedElsewhereOpensTheManualInstructions) {
  OpenWith({.Owner = "Scoop"});
  EXPECT_TRUE(Shows("此安装由 Scoop 管理更新，应用内自动更新已关闭。"));
  ClickCheck();
  EXPECT_EQ(checks, 0);
  EXPECT_TRUE(ToastTitles().empty());
  ASSERT_TRUE(about::State(v()).manualUpdateOpen);
  SettleMotion();
  EXPECT_TRUE(Shows("你当前通过 Scoop 安装了 Zuvi"));
  EXPECT_TRUE(Shows("scoop update riraderidide"));
  Click(Role::kButton, "复制命令");
  EXPECT_EQ(host.clipboard().Text(), "scoop update riraderidide");
  Frame();
  EXPECT_NE(Named(Role::kButton, "已复制"), nullptr);
  Click(Role::kButton, "打开发布页");
  EXPECT_FALSE(about::State(v()).manualUpdateOpen);
  EXPECT_FALSE(about::State(v()).copiedCommand);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].starts_with("https://"));
}

TEST_F(AboutPageTest, NoInAppUpdatesWithoutSupportOrStarter) {
  OpenWith({.Supported = false, .Owner = "direct"});
  EXPECT_FALSE(HasKey("external-owner"));
  ClickCheck();
  EXPECT_EQ(checks, 0);
  EXPECT_EQ(ToastTitles(), std::vector<std::string>{"当前开发构建未启用应用内更新。"});
  // Both switches are off limits; the channel control still works.
  EXPECT_TRUE(Disabled(Role::kSwitch, "自动检查更新"));
  EXPECT_TRUE(Disabled(Role::kSwitch, "后台下载更新"));
  EXPECT_FALSE(Disabled(Role::kToggleButton, "内测版"));
}

TEST_F(AboutPageTest, PreferenceSwitches) {
  OpenWith({.Supported = true, .Owner = "direct", .AutoDownloadUpdate = true});
  // Without automatic checks the download switch shows off, dimmed, and asks for checks first.
  EXPECT_FALSE(SwitchOn("后台下载更新"));
  EXPECT_TRUE(Disabled(Role::kSwitch, "后台下载更新"));
  EXPECT_TRUE(Dimmed("auto-download"));
  EXPECT_TRUE(Shows("请先开启「自动检查更新」"));

  Toggle("自动检查更新");
  ASSERT_EQ(prefs.size(), 1u);
  EXPECT_EQ(prefs[0], std::pair(std::optional<bool>(true), std::optional<bool>()));
  Frame();
  EXPECT_TRUE(SwitchOn("后台下载更新"));
  Toggle("后台下载更新");
  ASSERT_EQ(prefs.size(), 2u);
  EXPECT_EQ(prefs[1], std::pair(std::optional<bool>(), std::optional<bool>(false)));
}

TEST_F(AboutPageTest, ChannelChangeAsksBeforeAlphaAndSavesStableAtOnce) {
  OpenWith({.Supported = true, .Owner = "direct"});
  Click(Role::kToggleButton, "内测版");
  EXPECT_TRUE(about::State(v()).alphaWarningOpen);
  EXPECT_EQ(about::State(v()).pendingChannel, "alpha");
  EXPECT_TRUE(Saved().empty());
  SettleMotion();
  Click(Role::kButton, "取消");
  SettleMotion();
  EXPECT_FALSE(about::State(v()).alphaWarningOpen);
  EXPECT_EQ(about::State(v()).pendingChannel, "");
  EXPECT_TRUE(Saved().empty());
  EXPECT_EQ(ConfiguredChannelOf(v()), "stable");

  Click(Role::kToggleButton, "内测版");
  ASSERT_TRUE(about::State(v()).alphaWarningOpen);
  SettleMotion();
  Click(Role::kButton, "继续切换");
  SettleSave();
  SettleMotion();
  ASSERT_EQ(Saved().size(), 1u);
  EXPECT_EQ(Saved()[0].desktop.update_channel, "alpha");
  EXPECT_EQ(checks, 1) << "a check on the new channel follows the save";
  EXPECT_FALSE(about::State(v()).updateChecking);
  EXPECT_TRUE(Shows("Alpha"));

  // The configured channel again: nothing to save.
  Click(Role::kToggleButton, "内测版");
  EXPECT_FALSE(about::State(v()).alphaWarningOpen);
  Click(Role::kToggleButton, "稳定版");
  SettleSave();
  ASSERT_EQ(Saved().size(), 2u);
  EXPECT_EQ(Saved()[1].desktop.update_channel, "stable");
  EXPECT_EQ(checks, 1);
}

TEST_F(AboutPageTest, CopyVersionCopiesTheDiagnosticLine) {
  OpenWith({.Owner = "direct"});
  about::State(v()).version = "2.4.0";
  about::State(v()).buildNumber = "6";
  Frame();
  EXPECT_TRUE(Shows("版本 2.4.0 (6)"));
  Click(Role::kButton, "复制版本");
  EXPECT_EQ(host.clipboard().Text(), AboutDiagnosticVersion("2.4.0 (6)", ThisBuild()));
  EXPECT_TRUE(host.clipboard().Text()->starts_with("Zuvi 2.4.0 (6) · linux/"));
  EXPECT_EQ(ToastTitles(), std::vector<std::string>{"已复制版本信息"});

  // An injected writer takes the text instead; its failure is not shown.
  std::string written;
  v().commands.Handle<cmd::CopyText>([&](std::string_view t) -> base::Status {
    written = std::string(t);
    return base::Err("clipboard busy");
  });
  host.clipboard().SetText("");
  Click(Role::kButton, "复制版本");
  EXPECT_EQ(written.rfind("Zuvi 2.4.0 (6)", 0), 0u);
  EXPECT_EQ(host.clipboard().Text(), "");
}

TEST(AppIcon, IsOne256SquarePictureDecodedOncePerProcess) {
  std::shared_ptr<const gui::Image> icon = AppIcon();
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->width(), 256);
  EXPECT_EQ(icon->height(), 256);
  EXPECT_EQ(AppIcon(), icon);
}

TEST_F(AboutPageTest, ChannelBadges) {
  struct Case {
    const char* version;
    const char* label;
    bool mono;
  } cases[] = {
      {"2.4.0-rc.1", "RC", false},     {"dev", "Dev", true},
      {"2.4.0-beta.1", "Beta", false}, {"2.4.0-alpha.3", "Alpha", false},
      {"2.4.0", "Stable", false},
  };
  OpenWith({.Owner = "direct"});
  for (const Case& c : cases) {
    about::State(v()).version = c.version;
    Frame();
    EXPECT_TRUE(Shows(c.label)) << c.version;
  }
}

TEST_F(AboutPageTest, TilesAndFooterOpenTheirAddresses) {
  OpenWith({.Owner = "direct"});
  for (const char* tile : {"GitHub", "官方网站", "关于与维护者", "赞助支持"}) {
    Click(Role::kButton, tile);
  }
  Click(Role::kButton, "隐私政策");
  ASSERT_EQ(opened.size(), 5u);
  for (const std::string& url : opened) EXPECT_TRUE(url.starts_with("https://")) << url;
  EXPECT_EQ(opened[4], opened[0]);
}

}  // namespace
}  // namespace zuvi::desktopui::about
