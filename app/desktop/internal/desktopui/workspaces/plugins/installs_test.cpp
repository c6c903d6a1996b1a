#include "app/desktop/internal/desktopui/workspaces/plugins/installs.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/lifecycle.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/plugins_test_util.h"

namespace zuvi::desktopui::plugins {
namespace {

using testing::Entry;
using testing::FindToast;
using testing::Installed;
using testing::PluginsFixture;

class InstallText : public PluginsFixture {};

TEST_F(InstallText, OutcomeTakesTheFirstRowThatApplies) {
  struct Case {
    bool needs_settings, restart, live_start, replace, enable;
    std::string text, status;
  } cases[] = {
      {true, true, true, true, true, "Clip · 需要配置", "information"},
      {false, true, false, true, false, "已更新「Clip」，请重启桌面端生效。", "success"},
      {false, false, false, true, true, "已更新「Clip」。", "success"},
      {false, false, false, false, true, "已安装并启用「Clip」，请重启桌面端生效。", "success"},
      {false, false, false, false, false, "已安装「Clip」，点击「启用」后重启生效。", "success"},
      {false, false, true, false, false, "已安装「Clip」。", "success"},
  };
  for (const Case& c : cases) {
    api::PluginInfo p = Installed("clip");
    p.needs_settings = c.needs_settings;
    p.restart_required = c.restart;
    p.live_start = c.live_start;
    InstallOutcome out =
        InstallOutcomeFor(v(), p, {.replace = c.replace, .enable = c.enable}, "Clip");
    EXPECT_EQ(out.text, c.text);
    EXPECT_EQ(out.status, c.status);
  }
}

TEST(UpdateRule, PlainInequalityOfNonEmptyVersionsOutsideLocalSources) {
  struct Case {
    std::string entry_version, installed_version, source;
    bool update;
  } cases[] = {
      {"1.9.0", "1.10.0", "marketplace", true}, {"1.0.0", "1.0.0", "marketplace", false},
      {"1.0.0", "", "marketplace", false},      {"", "1.0.0", "marketplace", false},
      {"2.0.0", "1.0.0", "local", false},
  };
  for (const Case& c : cases) {
    api::PluginInfo p = Installed("clip", c.installed_version, c.source);
    EXPECT_EQ(MarketplaceUpdateAvailable(Entry("clip", c.entry_version), &p), c.update)
        << c.entry_version << " / " << c.installed_version << " / " << c.source;
  }
  EXPECT_FALSE(MarketplaceUpdateAvailable(Entry("clip", "2.0.0"), nullptr));
}

TEST(ApplyPluginInstall, MergesTheReloadedInstancesOfOneImplementation) {
  LiveState live;
  api::PluginInfo other = Installed("zeta");
  other.name = "kept as the window had it";
  api::PluginInfo old_instance = Installed("sync.b");
  old_instance.implementation_id = "sync";
  live.external_plugins = {other, Installed("sync", "1.0.0"), old_instance};

  api::PluginInfo got = Installed("sync", "2.0.0");
  api::PluginInfo new_instance = Installed("sync.c", "2.0.0");
  new_instance.implementation_id = "sync";
  api::PluginInfo reloaded_other = Installed("zeta", "9.9.9");
  ApplyPluginInstall(live, std::vector{reloaded_other, new_instance, got}, got);

  std::vector<std::string> ids;
  for (const api::PluginInfo& p : live.external_plugins) ids.push_back(p.id + "@" + p.version);
  EXPECT_EQ(ids, (std::vector<std::string>{"sync@2.0.0", "sync.c@2.0.0", "zeta@1.0.0"}));
  EXPECT_EQ(live.external_plugins.back().name, "kept as the window had it");

  // Without a reloaded list the returned record replaces its own ID or is appended.
  ApplyPluginInstall(live, std::nullopt, Installed("sync", "3.0.0"));
  ApplyPluginInstall(live, std::nullopt, Installed("new", "1.0.0"));
  ApplyPluginInstall(live, std::nullopt, Installed(""));
  ASSERT_EQ(live.external_plugins.size(), 4u);
  EXPECT_EQ(live.external_plugins[0].version, "3.0.0");
  EXPECT_EQ(live.external_plugins[3].id, "new");
}

class Installs : public PluginsFixture {
 protected:
  // No install runs, nothing waits to be applied and no reload after one is due or running.
  // Runs what every frame of the workspace runs.
  bool Idle() {
    ReloadConfigWhenDue(v(), env);
    return model().installs.empty() && live().core->results.size() == 0 && !live().busy &&
           !model().config_reload_due;
  }
};

TEST_F(Installs, SuccessMergesReportsAndOffersSettings) {
  api::PluginInfo got = Installed("clip");
  got.has_settings = true;
  calls->SetInstalled("https://example.test/clip", got);
  calls->SetPlugins({got});
  model().page.manual_open = true;
  model().page.install_error = "old";

  ASSERT_TRUE(InstallMarketplacePlugin(v(), env, "Clip", "clip",
                                       EntryInstallRequest(Entry("clip"), false)));
  EXPECT_FALSE(model().page.manual_open);
  EXPECT_TRUE(model().page.install_error.empty());
  SyncPluginInstallToasts(v(), env);
  const auto* progress = FindToast(v(), "plugin-install:clip");
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(progress->title, "正在安装「Clip」…");
  EXPECT_TRUE(progress->options.Loading);

  ASSERT_TRUE(PumpUntil([&] { return Idle(); }));
  ASSERT_EQ(live().external_plugins.size(), 1u);
  EXPECT_EQ(model().page.install_notice, "已安装「Clip」，点击「启用」后重启生效。");
  const auto* done = FindToast(v(), "plugin-install:clip");
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->options.Status, "success");
  EXPECT_EQ(done->options.DurationMs, kConfigureToastMs);
  ASSERT_EQ(done->options.Actions.size(), 1u);
  EXPECT_EQ(done->options.Actions[0].Label, "前往配置");
  done->options.Actions[0].OnClick();
  EXPECT_EQ(model().page.id, "clip");
  EXPECT_EQ(v().page, "plugins");
}

TEST_F(Installs, SecondStartOfOneKeyStartsNothing) {
  calls->Hold("install");
  ASSERT_TRUE(InstallMarketplacePlugin(v(), env, "Clip", "clip", {.repository = "r"}));
  EXPECT_FALSE(InstallMarketplacePlugin(v(), env, "Clip", "clip", {.repository = "r"}));
  ASSERT_TRUE(calls->WaitCalls("install", 1));
  EXPECT_EQ(model().install_order, std::vector<std::string>{"clip"});
  calls->Release("install");
  ASSERT_TRUE(PumpUntil([&] { return Idle(); }));
  EXPECT_EQ(calls->calls("install"), 1);
}

TEST_F(Installs, CancelEndsTheRequestWithTheCancelledToast) {
  calls->Hold("install");
  ASSERT_TRUE(
      InstallMarketplacePlugin(v(), env, "Clip", "clip", {.repository = "r", .replace = true}));
  ASSERT_TRUE(calls->WaitCalls("install", 1));
  CancelPluginInstall(model(), "clip");
  CancelPluginInstall(model(), "clip");  // a second cancel does nothing
  SyncPluginInstallToasts(v(), env);
  const auto* progress = FindToast(v(), "plugin-install:clip");
  ASSERT_NE(progress, nullptr);
  ASSERT_EQ(progress->options.Actions.size(), 1u);
  EXPECT_EQ(progress->options.Actions[0].Label, "正在取消…");
  EXPECT_TRUE(progress->options.Actions[0].Disabled);

  ASSERT_TRUE(PumpUntil([&] { return Idle(); }));
  const auto* out = FindToast(v(), "plugin-install:clip");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->title, "已取消更新「Clip」");
  EXPECT_EQ(out->options.Status, "warning");
  EXPECT_EQ(out->options.DurationMs, kCancelledToastMs);
  EXPECT_TRUE(model().page.install_error.empty());
}

TEST_F(Installs, DeadlineIsAFailure) {
  calls->Hold("install");
  ASSERT_TRUE(
      InstallMarketplacePlugin(v(), env, "", "", {.repository = "https://github.com/o/tools.git"}));
  ASSERT_TRUE(calls->WaitCalls("install", 1));
  SyncPluginInstallToasts(v(), env);
  const auto* progress = FindToast(v(), "plugin-install:https://github.com/o/tools.git");
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(progress->title, "正在安装「tools」…");
  clock.Advance(kInstallTimeoutMs);
  ASSERT_TRUE(PumpUntil([&] { return Idle(); }));
  const auto* out = FindToast(v(), "plugin-install:https://github.com/o/tools.git");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->options.Status, "error");
  EXPECT_EQ(out->title, "安装失败：tools");
  EXPECT_EQ(out->options.DurationMs, kFailedToastMs);
  EXPECT_TRUE(model().page.install_error.starts_with("安装失败："));
}

// The configuration an install read is not taken over a revision that moved while it ran (a save
// landed meanwhile), nor while another job holds the busy mark: the page reads it again once no
// job runs, and holds what the service holds after both.
TEST_F(Installs, AnInstallThatCannotTakeItsConfigurationReadsItAgain) {
  live().config.revision = "r1";
  calls->SetConfig({.revision = "r9"});
  calls->SetInstalled("repo", Installed("clip"));
  calls->Hold("install");
  ASSERT_TRUE(InstallMarketplacePlugin(v(), env, "Clip", "clip", {.repository = "repo"}));
  ASSERT_TRUE(calls->WaitCalls("install", 1));
  live().config.revision = "r2";  // a save landed meanwhile
  calls->Release("install");
  ASSERT_TRUE(PumpUntil([&] { return Idle(); }));
  EXPECT_EQ(calls->calls("config"), 2);
  EXPECT_EQ(live().config.revision, "r9");

  live().config.revision = "r1";
  live().external_plugins = {Installed("other")};
  calls->SetPlugins({Installed("other")});
  calls->SetInstalled("repo2", Installed("more"));
  calls->Hold("rollback");
  RollbackExternalPlugin(v(), env, "other", "Other");
  ASSERT_TRUE(calls->WaitCalls("rollback", 1));
  ASSERT_TRUE(InstallMarketplacePlugin(v(), env, "More", "more", {.repository = "repo2"}));
  ASSERT_TRUE(PumpUntil([&] { return model().installs.empty(); }));
  EXPECT_TRUE(model().config_reload_due);
  EXPECT_EQ(live().config.revision, "r1");
  calls->Release("rollback");
  ASSERT_TRUE(PumpUntil([&] { return Idle(); }));
  EXPECT_EQ(calls->calls("config"), 4);
  EXPECT_EQ(live().config.revision, "r9");
}

// An install writes the plugin's place in the configuration even when it leaves the plugin
// disabled: the page takes the revision it left, so that the next switch is not refused as stale.
TEST_F(Installs, AnInstallLeftDisabledStillTakesTheConfigurationItWrote) {
  fake->SetConfig({.revision = "r1"});
  ASSERT_TRUE(Settle());
  live().config.revision = "r1";
  calls->SetConfig({.revision = "r2"});
  calls->SetInstalled("repo", Installed("clip"));
  ASSERT_TRUE(InstallMarketplacePlugin(v(), env, "Clip", "clip", {.repository = "repo"}));
  ASSERT_TRUE(PumpUntil([&] { return Idle(); }));
  EXPECT_EQ(live().config.revision, "r2");
}

// A window reload that read the configuration before the install wrote it, and lands after the
// install ended, must not put the replaced revision back: the switch pressed next is saved under
// the revision the install left.
TEST_F(Installs, AnEnableRightAfterAnInstallIsSavedUnderTheRevisionTheInstallLeft) {
  live().config.revision = "r1";
  fake->SetConfig({.revision = "r1"});
  // A reload has read r1 and waits at its next read; the ones after it wait at their first.
  fake->Hold("Actions");
  fake->Release("Status");
  live().next_refresh = 0;
  desk->Poll();
  ASSERT_TRUE(fake->WaitHeld("Actions"));
  fake->Hold("Status");
  uint64_t generation = live().load_generation;

  // The install writes the plugin's place in the configuration.
  api::PluginInfo clip = Installed("clip");
  clip.kind = "lua";
  calls->SetInstalled("repo", clip);
  calls->SetPlugins({clip});
  calls->SetConfig({.revision = "r2"});
  fake->SetConfig({.revision = "r2"});
  ASSERT_TRUE(InstallMarketplacePlugin(v(), env, "Clip", "clip", {.repository = "repo"}));
  ASSERT_TRUE(PumpUntil([&] { return Idle(); }));
  // The old reload ends; the switch is pressed before the window's next reload is in.
  fake->Release("Actions");
  ASSERT_TRUE(PumpUntil(
      [&] { return live().loading && live().load_generation > generation && !live().busy; }));
  EXPECT_EQ(live().config.revision, "r2");

  SetExternalPluginEnabled(v(), env, "clip", true, live().config.config);
  ASSERT_TRUE(PumpUntil([&] { return !live().busy; }));
  std::vector<std::string> log = fake->log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "save r2");
  EXPECT_TRUE(live().message.empty()) << live().message;
}

TEST_F(Installs, UpdateAllStartsEveryOutdatedPluginAndOneFailureStopsNoOther) {
  live().external_plugins = {Installed("a", "1"), Installed("b", "1"), Installed("c", "1"),
                             Installed("d", "2"), Installed("e", "1", "local")};
  live().marketplace.plugins = {Entry("a", "2"), Entry("b", "2"), Entry("c", "2"), Entry("d", "2"),
                                Entry("e", "2")};
  EXPECT_EQ(PluginUpdateCount(v()), 3);
  calls->SetInstalled("https://example.test/a", Installed("a", "2"));
  calls->SetInstalled("https://example.test/c", Installed("c", "2"));
  calls->FailInstall("https://example.test/b", "no such ref");
  calls->Hold("install");
  UpdateAllMarketplacePlugins(v(), env);
  EXPECT_EQ(model().install_order, (std::vector<std::string>{"a", "b", "c"}));
  UpdateAllMarketplacePlugins(v(), env);  // running keys are skipped
  ASSERT_TRUE(calls->WaitCalls("install", 3));
  calls->Release("install");
  ASSERT_TRUE(PumpUntil([&] { return Idle(); }));
  EXPECT_EQ(calls->installs().size(), 3u);
  for (const api::PluginInstallRequest& r : calls->installs()) EXPECT_TRUE(r.replace);
  const auto* failed = FindToast(v(), "plugin-install:b");
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->title, "更新失败：Installed b");
  EXPECT_EQ(failed->options.Description, "no such ref");
  for (std::string key : {"a", "c"}) {
    const auto* t = FindToast(v(), InstallToastID(key));
    ASSERT_NE(t, nullptr) << key;
    EXPECT_EQ(t->title, "已更新「Installed " + key + "」。");
  }
  EXPECT_EQ(PluginUpdateCount(v()), 1);
}

class Lifecycle : public PluginsFixture {};

TEST(EditPluginEnabled, ListsByKind) {
  config::Config cfg;
  cfg.plugins.order = {"x", "clip", "y"};
  cfg.plugins.lua = {"clip"};
  cfg.plugins.instances["clip"].enabled = false;
  config::Config on = cfg;
  EditPluginEnabled(on, "clip", false, true);
  EXPECT_EQ(on.plugins.order, (std::vector<std::string>{"x", "y", "clip"}));
  EXPECT_TRUE(on.plugins.lua.empty());
  EXPECT_FALSE(on.plugins.instances["clip"].enabled.has_value());

  config::Config lua_on = cfg;
  EditPluginEnabled(lua_on, "clip", true, true);
  EXPECT_EQ(lua_on.plugins.lua, std::vector<std::string>{"clip"});
  EXPECT_EQ(lua_on.plugins.order, (std::vector<std::string>{"x", "y"}));

  config::Config off;
  off.plugins.order = {"clip"};
  EditPluginEnabled(off, "clip", false, false);
  EXPECT_TRUE(off.plugins.order.empty());
  EXPECT_TRUE(off.plugins.instances.empty());  // no entry is created
}

TEST_F(Lifecycle, EnablingAStoppedLivePluginStartsItWithoutAConfigEdit) {
  api::PluginInfo p = Installed("clip");
  p.live_start = true;
  p.configured_enabled = true;
  live().external_plugins = {p};
  api::PluginInfo running = p;
  running.running_version = "1.0.0";
  calls->SetPlugins({running});
  SetExternalPluginEnabled(v(), env, "clip", true, live().config.config);
  EXPECT_TRUE(live().busy);
  ASSERT_TRUE(PumpUntil([&] { return !live().busy; }));
  EXPECT_EQ(calls->calls("start"), 1);
  EXPECT_EQ(live().external_plugins[0].running_version, "1.0.0");
}

TEST_F(Lifecycle, ShownEnabledStateGoesBackWhenTheSaveFails) {
  api::PluginInfo p = Installed("clip");
  p.kind = "lua";
  live().external_plugins = {p};
  fake->Fail("SaveConfig", api::NewError("refused", "invalid", 400));
  SetExternalPluginEnabled(v(), env, "clip", true, live().config.config);
  EXPECT_TRUE(live().external_plugins[0].configured_enabled);  // shown at once
  EXPECT_EQ(live().config.config.plugins.lua, std::vector<std::string>{"clip"});
  ASSERT_TRUE(PumpUntil([&] { return !live().busy; }));
  SettleEnabledSave(v(), model());
  EXPECT_FALSE(live().external_plugins[0].configured_enabled);
  EXPECT_TRUE(live().config.config.plugins.lua.empty());

  fake->Succeed("SaveConfig");
  fake->SetConfig({.revision = "r7"});
  SetExternalPluginEnabled(v(), env, "clip", true, live().config.config);
  ASSERT_TRUE(PumpUntil([&] { return !live().busy; }));
  SettleEnabledSave(v(), model());
  EXPECT_TRUE(live().external_plugins[0].configured_enabled);
}

TEST_F(Lifecycle, StartFailureShowsTheMappedReason) {
  live().external_plugins = {Installed("clip")};
  calls->Fail("start", "internal detail", "timeout");
  StartExternalPlugin(v(), env, "clip");
  ASSERT_TRUE(PumpUntil([&] { return !live().busy; }));
  EXPECT_TRUE(model().page.install_error.starts_with("启动失败 · "));
  EXPECT_EQ(model().page.install_error.find("internal detail"), std::string::npos);
  EXPECT_NE(FindToast(v(), "plugin-feedback"), nullptr);
}

TEST_F(Lifecycle, AFullQueueReleasesTheBusyMark) {
  live().external_plugins = {Installed("clip")};
  // Fill the worker's queue behind a held job.
  calls->Hold("rollback");
  RollbackExternalPlugin(v(), env, "clip", "Clip");
  ASSERT_TRUE(calls->WaitCalls("rollback", 1));
  EndBusy(live());
  for (size_t i = 0; i < kJobCapacity; ++i) {
    ASSERT_TRUE(Enqueue(live(), [](const base::Context&) -> Apply { return nullptr; }));
  }
  UninstallExternalPlugin(v(), env, "clip", "Clip");
  EXPECT_FALSE(live().busy);
  EXPECT_EQ(live().message, "操作正在处理中，请稍后重试。");
  calls->Release("rollback");
}

TEST_F(Lifecycle, UninstallClearsTheSelectionAndReloads) {
  live().external_plugins = {Installed("clip"), Installed("keep")};
  calls->SetPlugins({Installed("clip"), Installed("keep")});
  calls->SetConfig({.revision = "r5"});
  model().page.id = "clip";
  model().page.uninstall_open = true;
  UninstallExternalPlugin(v(), env, "clip", "Clip");
  ASSERT_TRUE(PumpUntil([&] { return !live().busy; }));
  EXPECT_FALSE(model().page.uninstall_open);
  EXPECT_TRUE(model().page.id.empty());
  ASSERT_EQ(live().external_plugins.size(), 1u);
  EXPECT_EQ(live().config.revision, "r5");
  EXPECT_EQ(model().page.install_notice, "已标记卸载「Clip」，重启后清理程序文件。");
}

}  // namespace
}  // namespace zuvi::desktopui::plugins
