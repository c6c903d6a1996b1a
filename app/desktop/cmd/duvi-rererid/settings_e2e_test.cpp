// The settings as a new user goes through them: the real gui role with its real main window on a
// private X server with a window manager, the real helper and service, the pointer and keyboard
// driven through XTest. What the window shows is read from the list of elements the test program
// writes after each frame (test_program.cpp); what the pages saved is read from the service.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/i18n/i18n.h"
#include "base/fs.h"
#include "internal/cloudauth/standin/cloud_standin.h"
#include "internal/localapi/localapi.h"
#include "platform/dbus_test_util.h"
// Last: it brings in Xlib, whose macros clash with names above.
#include "app/desktop/cmd/duvi-rererid/main_window_journey_test_util.h"

namespace zuvi::desktopcli {
namespace {

using testing::Shown;

class SettingsJourneyTest : public testing::MainWindowJourneyTest {
 protected:
  void SetUp() override {
    testing::MainWindowJourneyTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    char tmpl[] = "/tmp/zuvi-settings-e2e-XXXXXX";
    outside_ = base::Canonical(::mkdtemp(tmpl)).value();
  }
  void TearDown() override {
    testing::MainWindowJourneyTest::TearDown();
    if (!outside_.empty()) (void)base::RemoveAll(outside_);
  }

  // Presses the element until the service's configuration satisfies pred.
  [[nodiscard]] bool PressSaving(std::string_view role, std::string_view name,
                                 const std::function<bool(const config::Config&)>& pred) {
    return Press(role, name, [&] { return Holds(pred); });
  }
  // Picks the option of a select, until the configuration satisfies pred (a menu the page
  // closed before the pick, as it does when a saved change comes back, is opened again).
  [[nodiscard]] bool Choose(std::string_view select, std::string_view option,
                            const std::function<bool(const config::Config&)>& pred) {
    for (int attempt = 0; attempt < 4; ++attempt) {
      if (!Press("combobox", select, [&] { return Find("option", option).has_value(); })) {
        return false;
      }
      if (std::optional<Shown> o = Reachable("option", option, 5'000); o && ClickOn(*o)) {
        auto [wait, cancel] = base::WithTimeout(ctx_, 5'000);
        while (!Holds(pred) && wait.SleepFor(50)) {
        }
      }
      if (Holds(pred)) return true;
    }
    ADD_FAILURE() << "\"" << option << "\" never taken from \"" << select << "\"";
    return false;
  }
  // Types text into the field and applies it with Enter, until the configuration satisfies pred.
  // A field is disabled while a save shows busy and drops the keys typed then, and Enter applies
  // only while the page takes edits: so the text is typed afresh into the enabled field each time.
  [[nodiscard]] bool Enter(std::string_view field, const std::string& text,
                           const std::function<bool(const config::Config&)>& pred) {
    for (int attempt = 0; attempt < 4 && !Holds(pred); ++attempt) {
      if (!Eventually([&] {
            std::optional<Shown> f = Find("textfield", field);
            return f && !f->Disabled();
          }) ||
          !Focus(field)) {
        break;
      }
      Key("ctrl+a");
      Key("BackSpace");
      Type(text);
      Key("Return");
      auto [wait, cancel] = base::WithTimeout(ctx_, 5'000);
      while (!Holds(pred) && wait.SleepFor(50)) {
      }
    }
    return ConfigSoon(pred);
  }
  // Whether the configuration the service holds satisfies pred.
  bool Holds(const std::function<bool(const config::Config&)>& pred) {
    api::Reply<api::ConfigState> r = api::Client(sock_).Config(ctx_);
    return r.ok() && pred(r.value.config);
  }
  // Waits until it does.
  [[nodiscard]] bool ConfigSoon(const std::function<bool(const config::Config&)>& pred) {
    if (Eventually([&] { return Holds(pred); })) return true;
    Shot("failed");
    ADD_FAILURE() << "the service's configuration never changed as expected; the window shows\n"
                  << Dump();
    return false;
  }
  std::string outside_;  // files the user keeps outside the profiles
};

TEST_F(SettingsJourneyTest, ANewUsersSettingsReachTheServiceAndTheBackupMovesThem) {
  platform::testing::StandInFileChooser chooser(bus_address_);
  OpenWindow();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(Press("button", "设置", [&] { return Find("listitem", "通用").has_value(); }));

  // General: the language takes effect at once and is saved; back to Chinese.
  ASSERT_TRUE(Choose("界面语言", "English",
                     [](const config::Config& c) { return c.desktop.language == "en"; }));
  ASSERT_TRUE(Choose(i18n::Translate("en", "界面语言"), "简体中文",
                     [](const config::Config& c) { return c.desktop.language == "zh-CN"; }));
  Shot("general");

  // Sync: a switch is saved; with the master switch off the rows below stay operable (drawn
  // dimmed) and the relay group rests.
  ASSERT_TRUE(Press("listitem", "同步", [&] { return Find("switch", "自动同步").has_value(); }));
  ASSERT_TRUE(
      PressSaving("switch", "自动同步", [](const config::Config& c) { return !c.sync.automatic; }));
  ASSERT_TRUE(
      PressSaving("switch", "启用同步", [](const config::Config& c) { return !c.sync.enabled; }));
  EXPECT_TRUE(Eventually([&] {
    std::optional<Shown> relay = Find("switch", "启用混合中转");
    return relay && relay->Disabled();
  })) << Dump();
  Shot("sync-paused");
  std::optional<Shown> files = Find("switch", "同步文件");
  ASSERT_TRUE(files.has_value());
  EXPECT_FALSE(files->Disabled());
  ASSERT_TRUE(
      PressSaving("switch", "启用同步", [](const config::Config& c) { return c.sync.enabled; }));

  // The relay address as typed, saved with Enter in its canonical form.
  ASSERT_TRUE(Enter("服务地址", "HTTPS://Relay.Example:443/", [](const config::Config& c) {
    return c.sync.relay.url == "https://relay.example";
  }));
  Shot("relay-address");

  // Retention and the tray icon.
  ASSERT_TRUE(Press("listitem", "存储与备份", [&] { return Showing("历史保留时间"); }));
  ASSERT_TRUE(Choose("历史保留时间", "30 天",
                     [](const config::Config& c) { return c.history.retention_days == 30; }));
  ASSERT_TRUE(Press("listitem", "外观", [&] { return Find("radio", "橘猫").has_value(); }));
  ASSERT_TRUE(PressSaving("radio", "橘猫", [](const config::Config& c) {
    return c.desktop.tray_icon == "amber-tabby";
  }));
  Shot("appearance");

  // The preferences go to a file the dialog names.
  const std::string backup = outside_ + "/preferences.json";
  chooser.Script(platform::testing::StandInFileChooser::Mode::kAnswer, {"file://" + backup});
  ASSERT_TRUE(Press("listitem", "存储与备份", [&] { return Showing("导出配置"); }));
  ASSERT_TRUE(Press("button", "导出配置", [&] { return base::Stat(backup).has_value(); }));
  EXPECT_EQ(chooser.WaitCall(1).method, "SaveFile");

  // The command-line tools go into the home's bin directory and out again.
  const std::string bin = dir_ + "/.local/bin";
  ASSERT_TRUE(Press("listitem", "通用", [&] { return Showing("命令行工具"); }));
  // The installer writes zuvi first and zarnpad after it.
  ASSERT_TRUE(Press("button", "安装 zuvi 到本机 bin 目录", [&] {
    return base::Stat(bin + "/zuvi").has_value() && base::Stat(bin + "/zarnpad").has_value();
  }));
  ASSERT_TRUE(Press("button", "移除", [&] {
    return !base::Stat(bin + "/zuvi").has_value() && !base::Stat(bin + "/zarnpad").has_value();
  }));

  // "停止服务并退出" ends the service and the window.
  ASSERT_TRUE(Click("button", "停止服务并退出"));
  EXPECT_EQ(GuiExit(), 0) << GuiLog();
  ExpectNothingLeft();

  // A second profile takes the preferences in after their preview.
  (void)base::RemoveAll(dir_);
  char tmpl[] = "/tmp/zuvi-desk-XXXXXX";
  dir_ = base::Canonical(::mkdtemp(tmpl)).value();
  sock_ = dir_ + "/zuvi.sock";
  ASSERT_TRUE(base::AtomicReplace(dir_ + "/desktop-setup.json", "{\"complete\":true}\n"));
  WriteConfig("[plugins.instances.\"builtin.p2p\"]\nenabled = false\n");
  OpenWindow();
  if (HasFatalFailure()) return;
  chooser.Script(platform::testing::StandInFileChooser::Mode::kAnswer, {"file://" + backup});
  ASSERT_TRUE(Press("button", "设置", [&] { return Find("listitem", "通用").has_value(); }));
  ASSERT_TRUE(Press("listitem", "存储与备份", [&] { return Showing("导入配置"); }));
  ASSERT_TRUE(Press("button", "导入配置", [&] { return Showing("导入预览"); }));
  Shot("import-preview");
  ASSERT_TRUE(Press("button", "应用导入", [&] { return Find("button", "确认导入").has_value(); }));
  ASSERT_TRUE(PressSaving("button", "确认导入", [](const config::Config& c) {
    return !c.sync.automatic && c.history.retention_days == 30 &&
           c.desktop.tray_icon == "amber-tabby" && c.sync.relay.url.empty();
  }));
}

// The external clipboard interface and its token, and the about page's channel, as a user sets
// them.
// (The interface is left on loopback: its other scope would listen on every network address.)
TEST_F(SettingsJourneyTest, TheChannelTheInterfaceAndItsTokenReachTheServiceAndTheTokenStaysOut) {
  OpenWindow();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(Press("button", "设置", [&] { return Find("listitem", "外部接口").has_value(); }));
  ASSERT_TRUE(Press("listitem", "外部接口", [&] { return Showing("启用外部接口"); }));
  ASSERT_TRUE(PressSaving("switch", "启用外部接口",
                          [](const config::Config& c) { return c.external_api.enabled; }));
  // The page takes the service's state once it listens; a port typed before that is replaced by
  // the state's own.
  ASSERT_TRUE(Eventually([&] { return Showing("监听中"); })) << Dump();
  ASSERT_TRUE(Enter("监听端口", "18431", [](const config::Config& c) {
    return c.external_api.listen == "127.0.0.1:18431";
  }));
  EXPECT_TRUE(Eventually([&] { return Showing("监听中"); })) << Dump();

  // Generating and rotating change what the service hands out.
  api::Client c(sock_);
  auto token = [&] {
    api::Reply<std::string> t = c.ExternalAPIToken(ctx_);
    return t.ok() ? t.value : std::string();
  };
  ASSERT_TRUE(Press("button", "生成令牌", [&] { return !token().empty(); }));
  const std::string first = token();
  ASSERT_TRUE(
      Press("button", "重新生成", [&] { return Find("button", "确认重新生成").has_value(); }));
  ASSERT_TRUE(Press("button", "确认重新生成", [&] { return token() != first; }));
  const std::string second = token();
  ASSERT_FALSE(second.empty());

  // The copied token never becomes a history item; a text copied after it does.
  auto items = [&] {
    api::Reply<api::HistoryPage> page = c.ListHistory(ctx_, "", "");
    return page.ok() ? page.value.items : std::vector<api::HistoryItem>{};
  };
  const size_t before = items().size();
  ASSERT_TRUE(Press("button", "复制", [&] { return Showing("已复制访问令牌"); }));
  const std::string after = "copied after the token";
  ASSERT_NE(after.size(), second.size());
  Copy(after);
  std::vector<api::HistoryItem> now;
  ASSERT_TRUE(Eventually([&] {
    now = items();
    for (const api::HistoryItem& i : now) {
      if (i.total_bytes == static_cast<int64_t>(after.size())) return true;
    }
    return false;
  }));
  EXPECT_EQ(now.size(), before + 1);
  for (const api::HistoryItem& i : now) {
    EXPECT_NE(i.total_bytes, static_cast<int64_t>(second.size())) << i.id;
  }

  // Last, as the new channel may bring the update window up over this one.
  ASSERT_TRUE(
      Press("listitem", "关于", [&] { return Find("togglebutton", "内测版").has_value(); }));
  ASSERT_TRUE(
      Press("togglebutton", "内测版", [&] { return Find("button", "继续切换").has_value(); }));
  ASSERT_TRUE(PressSaving("button", "继续切换", [](const config::Config& c) {
    return c.desktop.update_channel == "alpha";
  }));
}

// The cloud page against the stand-in cloud, its sign-in walked by a stand-in browser (this
// program started as xdg-open): signing in provisions the official relay and turns it on in the
// service's configuration, the meter follows the month's use, a sign-in the cloud ended asks for
// a new one, and signing out revokes the credential and turns the official relay off.
TEST_F(SettingsJourneyTest, TheCloudAccountTurnsTheOfficialRelayOnAndOff) {
  auto started = cloudauth::standin::CloudStandin::Start({.quota_bytes = 1000});
  ASSERT_TRUE(started) << started.error().message();
  std::unique_ptr<cloudauth::standin::CloudStandin> cloud = std::move(*started);
  const std::string browser = outside_ + "/browser";
  ASSERT_TRUE(base::MkdirAll(browser));
  std::error_code linked;
  std::filesystem::create_symlink(program_, browser + "/xdg-open", linked);
  ASSERT_FALSE(linked) << linked.message();
  // The first PATH of an environment is the one its program reads.
  extra_env_.push_back("PATH=" + browser + ":" + std::getenv("PATH"));
  extra_env_.push_back("ZUVI_CLOUD_URL=" + cloud->url());
  cloud->AddUsage(850);
  OpenWindow();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(Press("button", "设置", [&] { return Find("listitem", "云服务").has_value(); }));
  ASSERT_TRUE(Press("listitem", "云服务", [&] { return Find("button", "登录").has_value(); }));
  ASSERT_TRUE(PressSaving("button", "登录", [](const config::Config& c) {
    return c.sync.relay.enabled && c.sync.relay.url.empty();
  }));
  EXPECT_EQ(cloud->LiveCredentials().size(), 1u);
  EXPECT_TRUE(Eventually([&] { return Showing("本月额度即将用完（已用 85%）"); })) << Dump();

  cloud->AddUsage(150);
  ASSERT_TRUE(Press("button", "刷新用量", [&] { return Showing("额度已用完"); }));

  // Signing out revokes the device's credential and turns the official relay off.
  ASSERT_TRUE(PressSaving("button", "退出登录",
                          [](const config::Config& c) { return !c.sync.relay.enabled; }));
  EXPECT_TRUE(cloud->LiveCredentials().empty());

  // Signed in again, the cloud ends the sign-in: the next refresh asks for a new one.
  ASSERT_TRUE(PressSaving("button", "登录", [](const config::Config& c) {
    return c.sync.relay.enabled && c.sync.relay.url.empty();
  }));
  cloud->RevokeAllSessions();
  cloud->SetAccessTokenTtl(0);
  // The page refreshes the meter by itself as well, and may find the sign-in ended before the
  // refresh is pressed.
  ASSERT_TRUE(PressUnlessDone("button", "刷新用量",
                              [&] { return Find("button", "重新登录").has_value(); }));
  EXPECT_FALSE(Find("button", "退出登录").has_value());
}

}  // namespace
}  // namespace zuvi::desktopcli
