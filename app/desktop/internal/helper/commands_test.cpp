// The helper's command table and its pipe's first layer, over in-memory fakes.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <thread>

#include "app/desktop/internal/helper/fakes_test_util.h"
#include "app/desktop/internal/helper/runtime.h"
#include "app/desktop/internal/helper/tray_role.h"
#include "base/fs.h"
#include "base/sync.h"
#include "internal/localconfig/manager.h"

namespace zuvi::helper {
namespace {

using testing::Within;
using testing::World;

base::Result<desktopprocess::Reply> Send(World& w, const std::string& command,
                                         const std::string& payload = "null", int64_t ms = 5'000) {
  return DispatchHelperCommand(*w.rt, Within(ms), command, payload);
}

std::string ErrorOf(const base::Result<desktopprocess::Reply>& r) {
  return r ? std::string("<ok>") : r.error().message();
}

TEST(CommandTableTest, UnknownCommandsAreRefused) {
  World w;
  for (const char* c : {"Status", "QUIT", "open", "", "__Probe"}) {
    EXPECT_EQ(ErrorOf(Send(w, c)), "unknown tray command") << c;
  }
}

TEST(CommandTableTest, RepliesOfTheCommandsThatAnswerAtOnce) {
  World w;
  w.rt->MarkNativeReady();
  struct Case {
    std::string command;
    std::string payload;
    std::string reply;  // the JSON, or the error after "!"
  } cases[] = {
      {"update-owner", "null", "\"\""},
      {"startup-update", "{\"phase\":\"window\"}", "null"},
      {"resolve-update-owner", "null",
       "{\"supported\":false,\"owner\":\"\",\"auto_check_update\":false,"
       "\"auto_download_update\":false}"},
      {"check-updates", "null",
       "{\"supported\":false,\"owner\":\"\",\"auto_check_update\":false,"
       "\"auto_download_update\":false}"},
      {"set-update-prefs", "{\"auto_check_update\":true}",
       "{\"supported\":false,\"owner\":\"\",\"auto_check_update\":false,"
       "\"auto_download_update\":false}"},
      {"set-update-prefs", "[1]", "!json: expected object"},
      {"prepare-update", "null", "!unsupported operation"},
      {"test-notification", "null", "!unsupported operation"},
      {"retry-login", "null", "null"},
      {"retry-shortcut", "null", "null"},
      {"gui-closed", "null", "null"},  // normal mode: nothing happens
      {"panel-visibility", "{\"visible\":true}", "null"},
      {"panel-visibility", "{\"visible\":\"yes\"}", "!json: field \"visible\""},
      {"cue-visible", "{\"cue_id\":\"\"}", "!missing cue_id"},
      {"cue-hidden", "null", "!missing cue_id"},
      {"cue-visible", "{\"cue_id\":\"c1\"}", "null"},
      {"cue-hidden", "{\"cue_id\":\"c1\"}", "null"},
      {"stack-start", "null", "!the Floating Stack is not available in this build"},
      {"stack-status", "null", "!the Floating Stack is not available in this build"},
  };
  for (const Case& c : cases) {
    auto r = Send(w, c.command, c.payload);
    if (c.reply.starts_with("!")) {
      EXPECT_EQ(ErrorOf(r).rfind(c.reply.substr(1), 0), 0u) << c.command << ": " << ErrorOf(r);
    } else {
      ASSERT_TRUE(r) << c.command << ": " << r.error().message();
      EXPECT_EQ(r->json, c.reply) << c.command;
      EXPECT_FALSE(r->after) << c.command;
    }
  }
}

TEST(CommandTableTest, HooksAnswerTheirCommands) {
  World w;
  w.rt->MarkNativeReady();
  int forced = 0;
  w.rt->login = [&](bool force) {
    forced += force ? 1 : 0;
    return LoginResult{false, "login failed"};
  };
  w.rt->shortcut = [](bool) { return ShortcutStatus{"ctrl+shift+v", "", "taken"}; };
  w.rt->test_notification = [](const base::Context&) -> base::Status {
    return base::Err("no notification server");
  };
  ASSERT_TRUE(Send(w, "retry-login"));
  ASSERT_TRUE(Send(w, "retry-shortcut"));
  EXPECT_EQ(forced, 1);
  RoleStatus s = w.rt->Status();
  EXPECT_EQ(s.login_error, "login failed");
  EXPECT_EQ(s.shortcut.error, "taken");
  EXPECT_EQ(ErrorOf(Send(w, "test-notification")), "no notification server");
}

TEST(CommandTableTest, WaitingCommandsWaitForTheNativeSide) {
  World w;
  for (const char* c : {"open-quick-panel", "retry-login", "prepare-update", "test-notification"}) {
    auto r = Send(w, c, "null", 20);
    EXPECT_TRUE(!r && r.error().Is(base::kDeadlineExceeded)) << c << ": " << ErrorOf(r);
  }
  // "status" never waits.
  EXPECT_TRUE(Send(w, "status", "null", 2'000));
}

TEST(CommandTableTest, StartRuntimeModes) {
  World w;
  w.rt->MarkNativeReady();
  EXPECT_EQ(ErrorOf(Send(w, "start-runtime", "{\"mode\":\"fast\"}")),
            "invalid Desktop startup mode");
  EXPECT_EQ(ErrorOf(Send(w, "start-runtime", "{")).rfind("json:", 0), 0u);
  EXPECT_EQ(w.service->acquires, 0);
  ASSERT_TRUE(Send(w, "start-runtime", "\"\""));
  EXPECT_TRUE(w.rt->IsReadyFast());
  // Once ready, any mode succeeds.
  EXPECT_TRUE(Send(w, "start-runtime", "{\"mode\":\"fast\"}"));
  EXPECT_EQ(w.service->acquires, 1);
}

TEST(CommandTableTest, StartRuntimeWithABareModeString) {
  World w(/*setup_required=*/true);
  w.rt->MarkNativeReady();
  ASSERT_TRUE(Send(w, "start-runtime", "\"finish-setup\""));
  EXPECT_EQ(w.setup->completes, 1);
  EXPECT_TRUE(w.rt->IsReadyFast());
}

TEST(CommandTableTest, StartRuntimeReportsAFailedStartupOnceThenStartsAnew) {
  World w;
  w.service->acquire_error = base::Error(std::string("inspect existing vazez: refused"));
  w.rt->MarkNativeReady();
  // "startup" begins the service start and opens the main window.
  ASSERT_TRUE(Send(w, "startup", "{\"elapsed_ns\":5}"));
  EXPECT_EQ(w.roles->Commands("gui"), (std::vector<std::string>{"activate"}));
  EXPECT_EQ(ErrorOf(Send(w, "start-runtime")), "inspect existing vazez: refused");
  w.service->acquire_error.reset();
  ASSERT_TRUE(Send(w, "start-runtime"));
  EXPECT_TRUE(w.rt->IsReadyFast());
}

TEST(CommandTableTest, StartupWhileSetupIsRequiredOpensTheWindowOnly) {
  for (const char* c : {"startup", "background"}) {
    World w(/*setup_required=*/true);
    w.rt->MarkNativeReady();
    ASSERT_TRUE(Send(w, c)) << c;
    EXPECT_EQ(w.roles->Commands("gui"), (std::vector<std::string>{"activate"})) << c;
    EXPECT_EQ(w.service->acquires, 0) << c;
  }
}

TEST(CommandTableTest, BackgroundStartsTheServiceWithoutAWindow) {
  World w;
  w.rt->MarkNativeReady();
  ASSERT_TRUE(Send(w, "background"));
  EXPECT_EQ(w.service->acquires, 1);
  EXPECT_TRUE(w.roles->Commands("gui").empty());
}

TEST(CommandTableTest, OpenGUIReadsAnythingButAStringAsTheMainWindow) {
  World w;
  ASSERT_TRUE(Send(w, "open-gui", "5"));
  ASSERT_TRUE(Send(w, "open-gui", "\"settings\""));
  std::lock_guard lock(w.roles->mu);
  std::vector<std::string> payloads;
  for (const auto& c : w.roles->calls) payloads.push_back(c.payload);
  EXPECT_EQ(payloads, (std::vector<std::string>{"\"\"", "\"settings\""}));
}

TEST(CommandTableTest, QuitActsOnlyAfterItsReplyWasDelivered) {
  World w;
  int quits = 0;
  w.rt->quit = [&] { ++quits; };
  auto r = Send(w, "quit");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->json, "null");
  ASSERT_TRUE(r->after);
  // The reply was lost: the helper keeps running, but retires.
  r->after(false);
  EXPECT_EQ(quits, 0);
  EXPECT_FALSE(w.root.Done());
  EXPECT_TRUE(w.rt->IsRetiring());
  EXPECT_TRUE(ErrorOf(Send(w, "open-gui")).starts_with("desktop role unavailable"));
  w.rt->MarkNativeReady();
  auto panel = Send(w, "open-quick-panel");
  EXPECT_TRUE(!panel && panel.error().Is(desktopprocess::kErrUnavailable));
  EXPECT_TRUE(
      Send(w, "start-runtime", "\"skip-migration\"").error().Is(desktopprocess::kErrUnavailable));

  auto again = Send(w, "quit");
  ASSERT_TRUE(again);
  again->after(true);
  EXPECT_EQ(quits, 1);
  EXPECT_TRUE(w.root.Done());
}

TEST(CommandTableTest, PauseRuntimeBlockedByAnIndependentServiceRestoresTheRuntime) {
  World w;
  w.rt->MarkNativeReady();
  w.service->standalone = true;
  ASSERT_TRUE(w.rt->StartMeasured(Within(5'000), ""));
  // The start applies the shortcuts in the background: let that end before counting.
  ASSERT_TRUE(w.rt->SettleBackground(Within(5'000)));
  int shortcuts = 0;
  w.rt->shortcut = [&](bool) {
    ++shortcuts;
    return ShortcutStatus{};
  };
  EXPECT_EQ(ErrorOf(Send(w, "pause-runtime")), "independent service blocks offline migration");
  EXPECT_FALSE(w.rt->Paused());
  EXPECT_EQ(shortcuts, 2);
  EXPECT_TRUE(w.rt->IsReadyFast());
}

TEST(CommandTableTest, PauseRuntimeStopsTheOwnedServiceAndStaysPaused) {
  World w;
  w.rt->MarkNativeReady();
  ASSERT_TRUE(w.rt->StartMeasured(Within(5'000), ""));
  w.roles->roles["quick-panel"].running = true;
  ASSERT_TRUE(Send(w, "pause-runtime"));
  EXPECT_TRUE(w.rt->Paused());
  EXPECT_EQ(w.service->stops, 1);
  EXPECT_FALSE(w.roles->roles["quick-panel"].running);
  EXPECT_FALSE(w.rt->Status().ready);
  EXPECT_EQ(ErrorOf(Send(w, "open-quick-panel")), "desktop integration is paused for migration");
}

TEST(QuickPanelTest, AVisiblePanelIsClosedFocusedOrSwitched) {
  struct Case {
    std::string action;
    std::string sent;
  } cases[] = {{"toggle", "close"}, {"open", "focus"}, {"favorites", "favorites"}};
  for (const Case& c : cases) {
    World w;
    w.rt->MarkNativeReady();
    w.roles->roles["quick-panel"] = {true, 30, /*visible=*/true, false, false};
    ASSERT_TRUE(w.rt->OpenPanelActionTrigger(Within(5'000), c.action, "hotkey"));
    EXPECT_EQ(w.roles->Commands("quick-panel"), (std::vector<std::string>{"status", c.sent}))
        << c.action;
    EXPECT_TRUE(w.roles->launches.empty());
  }
}

PanelActivation LastActivation(World& w) {
  std::lock_guard lock(w.roles->mu);
  for (auto it = w.roles->calls.rbegin(); it != w.roles->calls.rend(); ++it) {
    if (it->command == "activate")
      return base::json::Unmarshal<PanelActivation>(it->payload).value();
  }
  return {};
}

TEST(QuickPanelTest, ColdAndWarmActivations) {
  World w;
  w.rt->MarkNativeReady();
  w.rt->capture = [] {
    PanelActivation a;
    a.target = Target{11, 500, 9, "Editor"};
    return a;
  };
  ASSERT_TRUE(w.rt->OpenPanelActionTrigger(Within(5'000), "open", "tray_menu"));
  PanelActivation cold = LastActivation(w);
  EXPECT_EQ(cold.warmth, "cold");
  EXPECT_GT(cold.process_launch_ns, 0);
  EXPECT_EQ(cold.target, (Target{11, 500, 9, "Editor"}));
  EXPECT_EQ(cold.trigger, "tray_menu");
  EXPECT_EQ(cold.error, "");

  ASSERT_TRUE(w.rt->OpenPanelFiltered(Within(5'000), true));
  PanelActivation warm = LastActivation(w);
  EXPECT_EQ(warm.warmth, "warm");
  EXPECT_EQ(warm.process_launch_ns, 0);
  EXPECT_TRUE(warm.favorites);
  EXPECT_EQ(warm.action, "favorites");
  EXPECT_EQ(warm.trigger, "hotkey");
  EXPECT_EQ(w.roles->launches, (std::vector<std::string>{"quick-panel"}));
}

TEST(QuickPanelTest, ATargetInOneOfOurOwnProcessesIsDropped) {
  for (int64_t pid : {int64_t{77}, int64_t{1000}}) {  // this process; the running gui
    World w;
    w.rt->MarkNativeReady();
    w.roles->roles["gui"] = {true, 1000, false, false, false};
    w.roles->next_pid = 2000;
    w.rt->capture = [pid] {
      PanelActivation a;
      a.target = Target{11, pid, 9, "Zuvi"};
      return a;
    };
    ASSERT_TRUE(w.rt->OpenPanelActionTrigger(Within(5'000), "toggle", "hotkey"));
    PanelActivation a = LastActivation(w);
    EXPECT_EQ(a.target, Target{}) << pid;
    EXPECT_EQ(a.error, "target") << pid;
  }
}

TEST(QuickPanelTest, OurOwnRolesAreProbedTogether) {
  // Each probe answers only once all three roles have been probed: probed one after another, the
  // first would give up, the gui's process would go unrecognised and its window kept as target.
  auto roles = std::make_shared<testing::Roles>();
  roles->roles["helper"] = {true, 10, false, false, false};
  roles->roles["gui"] = {true, 1000, false, false, false};
  roles->roles["quick-panel"] = {true, 30, false, false, false};
  base::WaitGroup probed;
  probed.Add(3);
  RoleOps ops = testing::FakeRoleOps(roles);
  ops.probe = [inner = ops.probe, &probed](
                  const base::Context& ctx,
                  std::string_view role) -> base::Result<desktopprocess::Info> {
    probed.Done();
    if (!probed.Wait(Within(10'000))) return base::Err(desktopprocess::kErrUnavailable);
    return inner(ctx, role);
  };
  ActivationEnv env{ops, 77, nullptr, nullptr, nullptr};
  env.capture = [] {
    PanelActivation a;
    a.target = Target{11, 1000, 9, "Zuvi"};
    return a;
  };
  env.launch = [&ops](const base::Context& c) -> base::Result<desktopprocess::Info> {
    ZUVI_ASSIGN_OR_RETURN(desktopprocess::Launched l, ops.launch(c, "quick-panel", {}, {}));
    return l.info;
  };
  ASSERT_TRUE(ActivateQuickPanel(Within(30'000), env, "open", "hotkey", 0));
  std::lock_guard lock(roles->mu);
  ASSERT_EQ(roles->calls.back().command, "activate");
  PanelActivation a = base::json::Unmarshal<PanelActivation>(roles->calls.back().payload).value();
  EXPECT_EQ(a.target, Target{});
  EXPECT_EQ(a.error, "target");
  EXPECT_EQ(a.warmth, "warm");
}

TEST(QuickPanelTest, SetupPendingOpensTheMainWindowInstead) {
  World w;
  w.rt->MarkNativeReady();
  w.setup->required = true;
  ASSERT_TRUE(w.rt->OpenPanelActionTrigger(Within(5'000), "open", "main_window"));
  EXPECT_EQ(w.roles->Commands("gui"), (std::vector<std::string>{"activate"}));
  EXPECT_TRUE(w.roles->Commands("quick-panel").empty());
}

TEST(QuickPanelTest, TheWayBackToTheMainWindowStartsTheHelper) {
  auto roles = std::make_shared<testing::Roles>();
  RoleOps ops = testing::FakeRoleOps(roles);
  ASSERT_TRUE(OpenMainFromPanel(Within(5'000), ops, "devices"));
  EXPECT_EQ(roles->Commands("helper"),
            (std::vector<std::string>{"open-gui", "startup", "open-gui"}));
  EXPECT_EQ(roles->launches, (std::vector<std::string>{"helper"}));
  // With an empty action "startup" alone opens the window.
  auto again = std::make_shared<testing::Roles>();
  ASSERT_TRUE(OpenMainFromPanel(Within(5'000), testing::FakeRoleOps(again), ""));
  EXPECT_EQ(again->Commands("helper"), (std::vector<std::string>{"open-gui", "startup"}));
}

// The token of a timed start reaches the gui role in its environment and its activation; the gui
// role's reports with that token end the attempt, and only then can another start be timed.
TEST(CommandTableTest, ATimedStartHandsItsTokenToTheGuiRole) {
  std::string tmpl = ::testing::TempDir() + "zuvi-helper-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const std::string dir = tmpl;
  {
    auto manager = config::Manager::Open(dir + "/config.toml");
    ASSERT_TRUE(manager) << manager.error().message();
    World w(false, 2'000, manager->get(), dir);
    w.roles->activate_reply = R"({"claimed":true,"ready":false})";
    auto token_of = [&](size_t launch) -> std::string {
      std::lock_guard lock(w.roles->mu);
      if (launch >= w.roles->launch_envs.size()) return "?";
      for (const std::string& e : w.roles->launch_envs[launch]) {
        if (e.starts_with("ZUVI_DESKTOP_STARTUP_TOKEN=")) return e.substr(27);
      }
      return "";
    };
    auto gui_launch = [&]() -> size_t {
      std::lock_guard lock(w.roles->mu);
      return w.roles->launch_envs.size() - 1;
    };
    ASSERT_TRUE(Send(w, "startup", R"({"elapsed_ns":1500000000})"));
    const std::string token = token_of(gui_launch());
    ASSERT_EQ(token.size(), 26u);
    {
      std::lock_guard lock(w.roles->mu);
      EXPECT_EQ(w.roles->calls.back().command, "activate");
      EXPECT_EQ(w.roles->calls.back().payload, R"({"route":"","token":")" + token + "\"}");
    }
    // While it is current, another start runs untracked; a report with another token is ignored.
    ASSERT_TRUE(Send(w, "startup-update", R"({"token":"OTHER","result":"ready"})"));
    ASSERT_TRUE(Send(w, "startup", R"({"elapsed_ns":1500000000})"));
    EXPECT_EQ(token_of(gui_launch()), "");
    ASSERT_TRUE(Send(w, "startup-update", R"({"token":")" + token + R"(","result":"ready"})"));
    ASSERT_TRUE(Send(w, "startup", R"({"elapsed_ns":1500000000})"));
    const std::string next = token_of(gui_launch());
    EXPECT_EQ(next.size(), 26u);
    EXPECT_NE(next, token);
    // A start from too long ago is never timed.
    ASSERT_TRUE(Send(w, "startup-update", R"({"token":")" + next + R"(","result":"failed"})"));
    ASSERT_TRUE(Send(w, "startup", R"({"elapsed_ns":60000000001})"));
    EXPECT_EQ(token_of(gui_launch()), "");
  }
  (void)base::RemoveAll(dir);
}

}  // namespace
}  // namespace zuvi::helper
