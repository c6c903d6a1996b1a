// The program as a user starts it: the launcher starts the helper role, which acquires the
// service; later starts reach the running helper. Each test has a profile of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/cmd/duvi-rererid/desktop.h"
#include "app/desktop/cmd/duvi-rererid/desktop_test_util.h"
#include "app/desktop/internal/appupdates/ownership.h"
#include "app/desktop/internal/desktopprocess/desktopprocess.h"
#include "app/desktop/internal/globalshortcuts/globalshortcuts.h"
#include "base/fs.h"
#include "base/json.h"
#include "internal/localapi/localapi.h"
#include "internal/localapi/test_server.h"
#include "internal/releaseinfo/releaseinfo.h"
#include "platform/dbus_test_util.h"
#include "platform/desktop_open_test_util.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/x11/xvfb_test_util.h"

namespace zuvi::desktopcli {
namespace {

// What a test started and left running, in a process group of its own and meant to outlive its
// parent, is found by the profile in its environment and ended; one that ends by itself in time
// is left to do so.
TEST_F(DesktopTest, WhatATestLeavesRunningIsFoundAndEnded) {
  platform::SpawnOptions o = ProgramOptions({"/bin/sleep", "600"});
  o.outlive_parent = true;
  auto left = platform::Spawn(o);
  ASSERT_TRUE(left) << left.error().message();
  const std::vector<std::string> marks = {"HOME=" + dir_};
  // Its environment shows once it has started the program: until then it is a copy of this one.
  auto [started, stop] = base::WithTimeout(ctx_, 10'000);
  while (testing::MarkedProcesses(marks).empty() && started.SleepFor(10)) {
  }
  ASSERT_EQ(testing::MarkedProcesses(marks).size(), 1u);
  const std::vector<std::string> killed = testing::EndMarkedProcesses(marks, "--role", 10'000);
  ASSERT_EQ(killed.size(), 1u);
  EXPECT_NE(killed[0].find("sleep 600"), std::string::npos) << killed[0];
  EXPECT_TRUE(testing::MarkedProcesses(marks).empty());
  EXPECT_EQ((*left)->Wait().value_or(0), -SIGKILL);
}

TEST_F(DesktopTest, TheLauncherStartsTheHelperWhichAcquiresTheService) {
  // The helper begins the service start and opens the main window's process, which answers once
  // its window shows the preparing screen.
  Outcome first = Exec({});
  EXPECT_EQ(first.code, 0) << first.out;
  EXPECT_EQ(first.out, "");
  api::Client c(sock_);
  auto [wait, stop] = base::WithTimeout(ctx_, 30'000);
  auto inst = c.Service(ctx_);
  while (!inst && wait.SleepFor(20)) inst = c.Service(ctx_);
  ASSERT_TRUE(inst) << inst.error().message() << "\n"
                    << base::ReadFile(dir_ + "/desktop-runtime/helper.log", 1 << 20).value_or("");
  EXPECT_EQ(inst->mode, "desktop");
  EXPECT_EQ(inst->directory, dir_);

  Outcome probe = Exec({"--role", "tray", "--command", "probe"});
  ASSERT_EQ(probe.code, 0) << probe.out;
  EXPECT_NE(probe.out.find("\"role\":\"helper\""), std::string::npos) << probe.out;

  // A second start reaches the running helper instead of starting another.
  Outcome second = Exec({});
  EXPECT_EQ(second.out, first.out);
  Outcome again = Exec({"--role", "helper", "--command", "probe"});
  EXPECT_EQ(again.out, probe.out);
  EXPECT_EQ(c.Service(ctx_)->id, inst->id);

  (void)WaitForStatus("\"ready\":true");
  (void)WaitForStatus("\"requested\":\"Ctrl+Alt+V\"");
  // The update owner is probed once the helper is ready: an installation of its own, which
  // updates itself when the build carries an update key.
  Outcome status = WaitForStatus("\"owner\":\"direct\"");
  const std::string supported = appupdates::BuildUpdateKey().empty() ? "false" : "true";
  EXPECT_EQ(status.out,
            "{\"ready\":true,\"setup_required\":false,\"visible\":false,\"service_pid\":" +
                std::to_string(inst->pid) +
                // Without a display the configured quick-panel key cannot be registered.
                ",\"shortcut\":{\"requested\":\"Ctrl+Alt+V\",\"effective\":\"\",\"error\":\"" +
                std::string(globalshortcuts::kTextRegistrationFailed) +
                "\"},"
                "\"login_enabled\":false,\"login_error\":\"\",\"updates\":{\"supported\":" +
                supported +
                ",\"owner\":\"direct\",\"auto_check_update\":false,\"auto_download_update\":false},"
                "\"clipboard_unavailable\":true}\n");

  // The view role started for the main window answers.
  Outcome gui = Exec({"--role", "gui", "--command", "activate", "--payload", "\"\""});
  EXPECT_EQ(gui.code, 0) << gui.out;
  EXPECT_EQ(gui.out, "");

  // Quitting the helper closes the views and stops the service it owns.
  Outcome quit = Exec({"--role", "helper", "--command", "quit"});
  ASSERT_EQ(quit.code, 0) << quit.out;
  EXPECT_EQ(quit.out, "");
  ExpectNothingLeft();
}

TEST_F(DesktopTest, TheHiddenRegistrationRegistersOnlyWithTheStandaloneServiceItNames) {
  if (appupdates::BuildUpdateKey().empty()) GTEST_SKIP() << "a build without an update key";
  struct Case {
    std::string name;
    std::string service;  // the record GET /v1/service answers
    std::string id;       // the instance the registration was started for
    bool registers;
  } cases[] = {
      {"its standalone service", R"({"id":"svc1","directory":"DIR","mode":"standalone"})", "svc1",
       true},
      {"another instance", R"({"id":"svc2","directory":"DIR","mode":"standalone"})", "svc1", false},
      {"a service of the desktop", R"({"id":"svc1","directory":"DIR","mode":"desktop"})", "svc1",
       false},
      {"another profile", R"({"id":"svc1","directory":"/elsewhere","mode":"standalone"})", "svc1",
       false},
      {"a retiring service",
       R"({"id":"svc1","directory":"DIR","mode":"standalone","retiring":true})", "svc1", false},
  };
  const std::string own_sock = sock_;
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (size_t at = c.service.find("DIR"); at != std::string::npos) c.service.replace(at, 3, dir_);
    api::testing::ScriptedServer service([&](const api::testing::RecordedRequest& r) {
      if (r.method == "GET" && r.target == "/v1/service") {
        return api::testing::JsonReply(200, c.service);
      }
      return api::testing::JsonReply(200, R"({"auto_check_update":true})");
    });
    sock_ = service.socket_path();
    Outcome out = Exec({"--register-background-update", c.id});
    sock_ = own_sock;
    EXPECT_EQ(out.code, 0) << out.out;
    EXPECT_EQ(out.out, "");
    std::vector<api::testing::RecordedRequest> seen = service.requests();
    const bool registered = !seen.empty() && seen.back().target == "/v1/desktop/update/register";
    EXPECT_EQ(registered, c.registers);
    if (registered) {
      EXPECT_EQ(seen.size(), 3u);  // the record read before and after the owner is decided
      const std::string version =
          std::string(releaseinfo::Version()) + "-build." + std::string(releaseinfo::BuildNumber());
      EXPECT_NE(seen.back().body.find("\"current_version\":\"" + version + "\""), std::string::npos)
          << seen.back().body;
      EXPECT_NE(seen.back().body.find(std::string(appupdates::BuildUpdateKey())),
                std::string::npos);
    }
  }
}

TEST_F(DesktopTest, TheQuickPanelRoleServesItsCommandsAndReportsWhatItCannotShow) {
  platform::SpawnOptions o;
  o.argv = {BinDir() + "/duvi-rererid", "--role", "quick-panel"};
  o.env = {"ZUVI_HOME=" + dir_, "ZUVI_SOCK=" + sock_, "HOME=" + dir_,
           "DBUS_SESSION_BUS_ADDRESS=" + bus_address_};
  AddPassedEnv(o.env);
  o.stderr_to_null = true;
  auto role = platform::Spawn(o);
  ASSERT_TRUE(role) << role.error().message();

  Outcome status = ExecUntilSuccess({"--role", "quick-panel", "--command", "status"});
  ASSERT_EQ(status.code, 0) << status.out;
  EXPECT_EQ(status.out.rfind("{\"ready\":true,", 0), 0u) << status.out;
  EXPECT_NE(status.out.find("\"visible\":false"), std::string::npos) << status.out;

  // This build has no panel window: the activation is accepted and the failed opening recorded.
  Outcome activate = Exec({"--role", "quick-panel", "--command", "activate", "--payload",
                           R"({"action":"open","error":"unsupported"})"});
  EXPECT_EQ(activate.code, 0) << activate.out;
  EXPECT_EQ(activate.out, "");
  EXPECT_NE(Exec({"--role", "quick-panel", "--command", "status"}).out.find("\"visible\":false"),
            std::string::npos);

  Outcome unknown = Exec({"--role", "quick-panel", "--command", "dance"});
  EXPECT_EQ(unknown.code, 1);
  EXPECT_EQ(unknown.out, "duvi-rererid: unknown panel command\n");

  // A second process for the role leaves at once, with success.
  Outcome second = Exec({"--role", "quick-panel"});
  EXPECT_EQ(second.code, 0) << second.out;

  // Without a running service the command-line entry refuses.
  Outcome entry = Exec({"--quick-panel"});
  EXPECT_EQ(entry.code, 1);
  EXPECT_EQ(entry.out.rfind("duvi-rererid: vazez is not running or unavailable: ", 0), 0u)
      << entry.out;

  // A profile that does not exist, or is not a directory.
  home_ = dir_ + "/missing";
  EXPECT_EQ(Exec({"--quick-panel"}).out,
            "duvi-rererid: profile is not initialized and vazez is not running; run duvi-rererid "
            "to complete setup\n");
  EXPECT_FALSE(base::Stat(home_));
  home_ = dir_ + "/config.toml";
  EXPECT_EQ(Exec({"--quick-panel-favorites"}).out, "duvi-rererid: invalid profile directory\n");
  home_.clear();

  Outcome quit = Exec({"--role", "quick-panel", "--command", "quit"});
  EXPECT_EQ(quit.out, "");
  auto exited = (*role)->Wait();
  ASSERT_TRUE(exited);
  EXPECT_EQ(*exited, 0);
}

TEST_F(DesktopTest, TheQuickPanelRoleShowsItsWindowAndOpensItAgainInTheSameProcess) {
  std::string why;
  auto x = platform::x11::testing::XvfbServer::Start(why);
  if (!x) GTEST_SKIP() << why;
  display_ = x->display();
  platform::SpawnOptions o;
  o.argv = {BinDir() + "/duvi-rererid", "--role", "quick-panel"};
  o.env = {"ZUVI_HOME=" + dir_, "ZUVI_SOCK=" + sock_, "HOME=" + dir_,
           "DBUS_SESSION_BUS_ADDRESS=" + bus_address_, "DISPLAY=" + display_};
  AddPassedEnv(o.env);
  o.stderr_to_null = true;
  auto role = platform::Spawn(o);
  ASSERT_TRUE(role) << role.error().message();
  auto [wait, stop] = base::WithTimeout(ctx_, 30'000);
  auto status = [&] { return Exec({"--role", "quick-panel", "--command", "status"}); };
  while (status().code != 0 && wait.SleepFor(50)) {
  }
  // "ready" comes first; "visible" follows.
  auto shows = [&](bool v) {
    Outcome now = status();
    const std::string want = v ? "\"visible\":true" : "\"visible\":false";
    while ((now.out.rfind("{\"ready\":true,", 0) != 0 || now.out.find(want) == std::string::npos) &&
           wait.SleepFor(20)) {
      now = status();
    }
    return now.out.rfind("{\"ready\":true,", 0) == 0 && now.out.find(want) != std::string::npos;
  };
  ASSERT_TRUE(shows(false));

  // Open, then toggle it away, twice: the second opening is a new window of the same process.
  for (int opening = 0; opening < 2; ++opening) {
    SCOPED_TRACE(opening);
    Outcome open = Exec({"--role", "quick-panel", "--command", "activate", "--payload",
                         R"({"action":"open","error":"target"})"});
    ASSERT_EQ(open.out, "");
    EXPECT_TRUE(shows(true));
    EXPECT_EQ(Exec({"--role", "quick-panel", "--command", "activate", "--payload",
                    R"({"action":"toggle","error":"target"})"})
                  .out,
              "");
    EXPECT_TRUE(shows(false));
    Outcome probe = Exec({"--role", "quick-panel", "--command", "probe"});
    EXPECT_NE(probe.out.find("\"pid\":" + std::to_string((*role)->pid())), std::string::npos)
        << probe.out;
  }

  EXPECT_EQ(Exec({"--role", "quick-panel", "--command", "quit"}).out, "");
  auto exited = (*role)->Wait();
  ASSERT_TRUE(exited);
  EXPECT_EQ(*exited, 0);
}

// The gui and quick-panel roles register their process with the service's performance tracking
// while they run and withdraw it when they quit.
TEST_F(DesktopTest, TheViewRolesRegisterTheirResourceUseWithTheService) {
  api::testing::ScriptedServer service([](const api::testing::RecordedRequest& r) {
    if (r.target == "/v1/audit/perf/process") return api::testing::JsonReply(204, "");
    return api::testing::JsonReply(503, "{}");
  });
  sock_ = service.socket_path();
  auto perf = [&] {
    std::vector<std::string> bodies;
    for (const api::testing::RecordedRequest& r : service.requests()) {
      if (r.method == "POST" && r.target == "/v1/audit/perf/process") bodies.push_back(r.body);
    }
    return bodies;
  };
  struct Case {
    std::string role;          // the role to run
    std::string process_role;  // as the service knows it
  };
  for (const Case& c : {Case{"gui", "gui"}, Case{"quick-panel", "quick_panel"}}) {
    platform::SpawnOptions o;
    o.argv = {BinDir() + "/duvi-rererid", "--role", c.role};
    o.env = {"ZUVI_HOME=" + dir_, "ZUVI_SOCK=" + sock_, "HOME=" + dir_,
             "DBUS_SESSION_BUS_ADDRESS=" + bus_address_};
    AddPassedEnv(o.env);
    o.stderr_to_null = true;
    auto role = platform::Spawn(o);
    ASSERT_TRUE(role) << role.error().message();
    const std::string pid = std::to_string((*role)->pid());
    const std::string registered = R"({"role":")" + c.process_role + R"(","pid":)" + pid + "}";
    const std::string withdrawn =
        R"({"role":")" + c.process_role + R"(","pid":0,"expected_pid":)" + pid + "}";
    auto has = [&](const std::string& body) {
      std::vector<std::string> bodies = perf();
      return std::find(bodies.begin(), bodies.end(), body) != bodies.end();
    };
    auto [wait, stop] = base::WithTimeout(ctx_, 30'000);
    while (!has(registered) && wait.SleepFor(20)) {
    }
    EXPECT_TRUE(has(registered)) << c.role;
    EXPECT_FALSE(has(withdrawn)) << c.role;

    Outcome quit = Exec({"--role", c.role, "--command", "quit"});
    EXPECT_EQ(quit.out, "") << c.role;
    auto exited = (*role)->Wait();
    ASSERT_TRUE(exited);
    EXPECT_EQ(*exited, 0) << c.role;
    EXPECT_TRUE(has(withdrawn)) << c.role;
  }
}

TEST_F(DesktopTest, TheQuickPanelEntryRefusesAServiceThatCannotServeThisProfile) {
  // A service on ZUVI_SOCK that answers who it is with the instance of each case.
  struct Case {
    const char* name;
    std::string directory;
    std::string mode;
    bool retiring;
    std::string want;
  };
  const std::string other = dir_ + "/other-profile";
  ASSERT_TRUE(base::MkdirAll(other));
  const std::vector<Case> cases = {
      {"another profile's service", other, "desktop", false,
       "vazez socket belongs to a different profile"},
      {"a temporary service of the command-line tool", dir_, "cli-temporary", false,
       "current vazez service is unavailable for Quick Panel"},
      {"a retiring service", dir_ + "/.", "desktop", true,
       "current vazez service is unavailable for Quick Panel"},
  };
  const std::string own_sock = sock_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api::Instance inst;
    inst.id = "svc";
    inst.pid = 1;
    inst.directory = c.directory;
    inst.mode = c.mode;
    inst.retiring = c.retiring;
    const std::string body = base::json::Marshal(inst).value();
    api::testing::ScriptedServer service([&](const api::testing::RecordedRequest& r) {
      if (r.target != "/v1/service") return api::testing::JsonReply(404, "{}");
      return api::testing::JsonReply(200, body);
    });
    sock_ = service.socket_path();
    Outcome entry = Exec({"--quick-panel"});
    sock_ = own_sock;
    EXPECT_EQ(entry.code, 1);
    EXPECT_EQ(entry.out, "duvi-rererid: " + c.want + "\n");
    // Nothing was opened: the role was never started, and nothing the entry made for starting
    // it is left, no process of the profile and no hold on the role's lock.
    EXPECT_TRUE(testing::MarkedProcesses({"ZUVI_HOME=" + dir_}).empty());
    base::Result<desktopprocess::Unlock> lock =
        desktopprocess::LockFile(dir_ + "/desktop-runtime/quick-panel.lock");
    ASSERT_TRUE(lock) << lock.error().message();
    (*lock)();
    EXPECT_NE(Exec({"--role", "quick-panel", "--command", "probe"}).code, 0);
  }
}

TEST_F(DesktopTest, TheHelperRestartsAKilledServiceAndLeavesNothingRunningAtQuit) {
  // A background start: the helper starts the service before it answers, and opens no window.
  Outcome start = Exec({"--background"});
  ASSERT_EQ(start.code, 0) << start.out;
  api::Client c(sock_);
  auto first = c.Service(ctx_);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->mode, "desktop");
  EXPECT_NE(Exec({"--role", "gui", "--command", "probe"}).code, 0);

  Outcome kill = Run({"/bin/kill", "-9", std::to_string(first->pid)});
  ASSERT_EQ(kill.code, 0) << kill.out;
  auto [wait, stop] = base::WithTimeout(ctx_, 60'000);
  auto next = c.Service(ctx_);
  while ((!next || next->pid == first->pid) && wait.SleepFor(50)) next = c.Service(ctx_);
  ASSERT_TRUE(next) << next.error().message() << "\n"
                    << base::ReadFile(dir_ + "/desktop-runtime/helper.log", 1 << 20).value_or("");
  EXPECT_NE(next->pid, first->pid);
  EXPECT_EQ(next->mode, "desktop");
  WaitForStatus("\"service_pid\":" + std::to_string(next->pid));

  // The start-up journal has the phases of both starts.
  std::string journal;
  if (auto names = base::ReadDir(dir_ + "/logs")) {
    for (const auto& n : *names) {
      if (n.name.ends_with(".jsonl")) {
        journal += base::ReadFile(dir_ + "/logs/" + n.name, 1 << 22).value_or("");
      }
    }
  }
  for (const char* phase : {"tray_role_start", "runtime_start", "native_ready",
                            "runtime_transition", "clipboard_enable"}) {
    EXPECT_NE(journal.find("\"phase\":\"" + std::string(phase) + "\",\"result\":\"succeeded\""),
              std::string::npos)
        << phase;
  }

  Outcome quit = Exec({"--role", "helper", "--command", "quit"});
  ASSERT_EQ(quit.code, 0) << quit.out;
  ExpectNothingLeft();
}

TEST_F(DesktopTest, ATerminationSignalEndsTheHelperAndTheServiceItOwns) {
  ASSERT_EQ(Exec({"--background"}).code, 0);
  Outcome probe = Exec({"--role", "helper", "--command", "probe"});
  ASSERT_EQ(probe.code, 0) << probe.out;
  const std::string key = "\"pid\":";
  size_t at = probe.out.find(key);
  ASSERT_NE(at, std::string::npos) << probe.out;
  const std::string pid = std::to_string(std::stoll(probe.out.substr(at + key.size())));
  ASSERT_EQ(Run({"/bin/kill", "-TERM", pid}).code, 0);
  ExpectNothingLeft();
}

TEST_F(DesktopTest, ASecondHelperExitsAtOnce) {
  ASSERT_EQ(Exec({"--background"}).code, 0);
  Outcome probe = Exec({"--role", "helper", "--command", "probe"});
  Outcome second = Exec({"--role", "helper"});
  EXPECT_EQ(second.code, 0) << second.out;
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(Exec({"--role", "helper", "--command", "probe"}).out, probe.out);
  Outcome unknown = Exec({"--role", "helper", "--command", "Status"});
  EXPECT_EQ(unknown.out, "duvi-rererid: unknown tray command\n");
}

TEST_F(DesktopTest, TheTestNotificationIsShownAndItsClickOpensTheMainWindowAtItsRoute) {
  platform::testing::TestSessionBus bus;
  ASSERT_FALSE(bus.address().empty());
  platform::testing::TestNotificationServer server(bus.address());
  bus_address_ = bus.address();
  ASSERT_EQ(Exec({"--background"}).code, 0);
  Outcome sent = Exec({"--role", "helper", "--command", "test-notification"});
  ASSERT_EQ(sent.code, 0) << sent.out;
  auto shown = server.WaitShown(1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].app, "zuvi");
  EXPECT_EQ(shown[0].actions.size(), 2u);
  EXPECT_EQ(Exec({"--role", "gui", "--command", "probe"}).code, 1);
  // The click opens the main window's role (here without a window) at the notification's page.
  server.Invoke(shown[0].id, "default");
  auto [ctx, cancel] = base::WithTimeout(ctx_, 30'000);
  Outcome gui = Exec({"--role", "gui", "--command", "probe"});
  while (gui.code != 0 && ctx.SleepFor(50)) gui = Exec({"--role", "gui", "--command", "probe"});
  EXPECT_EQ(gui.code, 0) << gui.out;
  ASSERT_EQ(Exec({"--role", "helper", "--command", "quit"}).code, 0);
  ExpectNothingLeft();
}

TEST_F(DesktopTest, TheTrayRegistersOnTheSessionBusAndItsQuitEndsEverything) {
  platform::testing::TestSessionBus bus;
  ASSERT_FALSE(bus.address().empty());
  platform::testing::TestStatusNotifierWatcher watcher(bus.address());
  bus_address_ = bus.address();
  ASSERT_EQ(Exec({"--background"}).code, 0);
  auto items = watcher.WaitItems(1);
  ASSERT_EQ(items.size(), 1u);
  platform::testing::TestTrayPanel panel(bus.address(), items[0]);
  EXPECT_EQ(panel.Item("Id").get<std::string>(), "duvi-rererid");
  int w = 0, h = 0;
  EXPECT_FALSE(panel.IconRgba(w, h).empty());
  EXPECT_EQ(w, 32);
  auto labels = panel.Labels();
  ASSERT_FALSE(labels.empty());
  // The last entry is the quit entry.
  panel.Click(static_cast<int32_t>(labels.size()));
  ExpectNothingLeft();
}

TEST_F(DesktopTest, WithoutANotificationServerTheTestNotificationIsUnsupported) {
  ASSERT_EQ(Exec({"--background"}).code, 0);
  Outcome sent = Exec({"--role", "helper", "--command", "test-notification"});
  EXPECT_EQ(sent.code, 1);
  EXPECT_EQ(sent.out, "duvi-rererid: unsupported operation\n");
}

// A launcher that cannot start the desktop (here the profile's runtime folder cannot be made, as
// on a read-only profile, which the tests' user could write to anyway) says why to a user who reads
// no terminal: in an error window without a notification server, as a notification with one.
TEST_F(DesktopTest, ALauncherThatCannotStartSaysWhyInAWindowOrANotification) {
  ASSERT_TRUE(base::AtomicReplace(dir_ + "/desktop-runtime", "not a folder"));
  const std::string bin = dir_ + "/bin";
  ASSERT_TRUE(base::MkdirAll(bin, 0700));
  ASSERT_TRUE(base::AtomicReplace(bin + "/zenity",
                                  "#!/bin/sh\n"
                                  "printf '%s|' \"$@\" > \"$HOME/zenity.tmp\"\n"
                                  "mv \"$HOME/zenity.tmp\" \"$HOME/zenity-args\"\n",
                                  0700));
  path_prefix_ = bin;
  const std::string failed = "无法启动应用。请检查数据目录和后台服务，然后重试。";

  Outcome alone = Exec({});
  EXPECT_EQ(alone.code, 1);
  ASSERT_TRUE(alone.out.starts_with("duvi-rererid: ")) << alone.out;
  const std::string cause = alone.out.substr(14, alone.out.size() - 15);
  auto [shown_ctx, cancel] = base::WithTimeout(ctx_, 10'000);
  while (!base::Lstat(dir_ + "/zenity-args") && shown_ctx.SleepFor(10)) {
  }
  EXPECT_EQ(base::ReadFile(dir_ + "/zenity-args", 1 << 16).value_or(""),
            "--error|--no-markup|--width=480|--title=Zuvi|--text=" + failed + "\n\n" + cause + "|");
  ASSERT_TRUE(base::Remove(dir_ + "/zenity-args"));

  platform::testing::TestSessionBus bus;
  ASSERT_FALSE(bus.address().empty());
  platform::testing::TestNotificationServer server(bus.address());
  bus_address_ = bus.address();
  Outcome told = Exec({});
  EXPECT_EQ(told.code, 1);
  EXPECT_EQ(told.out, alone.out);
  auto shown = server.WaitShown(1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].summary, "无法启动应用");
  EXPECT_EQ(shown[0].body, cause);
  EXPECT_FALSE(base::Lstat(dir_ + "/zenity-args"));
  // A role started by hand is told on its terminal only.
  EXPECT_EQ(Exec({"--role", "bogus"}).code, 1);
  EXPECT_EQ(server.WaitShown(1).size(), 1u);
}

TEST_F(DesktopTest, TheCueTriggerOpensTheActionsLinkAndReportsTheServicesRefusal) {
  platform::testing::FakeXdgOpen launcher(dir_ + "/bin");
  path_prefix_ = dir_ + "/bin";
  api::Instance inst;
  inst.id = "svc";
  inst.pid = 1;
  inst.directory = dir_ + "/.";
  inst.mode = "desktop";
  const std::string who = base::json::Marshal(inst).value();
  struct Case {
    const char* name;
    std::string answer;  // of /v1/cue/trigger; "!" and a status for an error
    int code;
    std::string out;
    std::vector<std::vector<std::string>> opened;
  };
  const std::vector<Case> cases = {
      {"an open_url effect",
       R"({"triggered":true,"result":{"effect":{"kind":"open_url","url":"https://example.com/x"}}})",
       0,
       "",
       {{"https://example.com/x"}}},
      {"nothing triggered", R"({"triggered":false})", 0, "", {}},
      {"a refused link",
       R"({"triggered":true,"result":{"effect":{"kind":"open_url","url":"javascript:x"}}})",
       1,
       "duvi-rererid: unsupported or invalid URI\n",
       {}},
      {"the service's error", "!409", 1, "", {}},
  };
  const std::string own_sock = sock_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<api::testing::RecordedRequest> seen;
    api::testing::ScriptedServer service([&](const api::testing::RecordedRequest& r) {
      if (r.target == "/v1/service") return api::testing::JsonReply(200, who);
      if (r.target != "/v1/cue/trigger") return api::testing::JsonReply(404, "{}");
      if (c.answer.starts_with("!")) {
        return api::testing::JsonReply(std::stoi(c.answer.substr(1)),
                                       R"({"error":"cue expired","code":"conflict"})");
      }
      return api::testing::JsonReply(200, c.answer);
    });
    sock_ = service.socket_path();
    Outcome entry = Exec({"--cue-trigger"});
    sock_ = own_sock;
    EXPECT_EQ(entry.code, c.code) << entry.out;
    if (c.code == 0 || !c.out.empty()) {
      EXPECT_EQ(entry.out, c.out);
    } else {
      EXPECT_TRUE(entry.out.starts_with("duvi-rererid: ")) << entry.out;
    }
    std::vector<api::testing::RecordedRequest> requests = service.requests();
    auto trigger = std::find_if(requests.begin(), requests.end(),
                                [](const auto& r) { return r.target == "/v1/cue/trigger"; });
    ASSERT_NE(trigger, requests.end());
    base::Result<base::json::Value> body = base::json::Parse(trigger->body);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->Find("cue_id"), nullptr);
    EXPECT_EQ(body->Find("action_key"), nullptr);
    const std::string id = body->Find("request_id")->string_value();
    EXPECT_TRUE(id.starts_with("cue-trigger-") && id.size() == 12 + 24) << id;
    if (!c.opened.empty()) {
      EXPECT_EQ(launcher.WaitCalls(c.opened.size()), c.opened);
    }
  }
  EXPECT_EQ(launcher.Calls().size(), 1u);
}

TEST_F(DesktopTest, TheCueRoleAndCueEndAtOnceWhenTheServiceHasNothingToShow) {
  api::Instance inst;
  inst.id = "svc";
  inst.pid = 1;
  inst.directory = dir_;
  inst.mode = "desktop";
  const std::string who = base::json::Marshal(inst).value();
  api::testing::ScriptedServer service([&](const api::testing::RecordedRequest& r) {
    if (r.target == "/v1/service") return api::testing::JsonReply(200, who);
    if (r.target == "/v1/cue") return api::testing::JsonReply(200, "{}");
    if (r.target == "/v1/operations?active=true") return api::testing::JsonReply(200, "[]");
    return api::testing::JsonReply(404, R"({"error":"not found"})");
  });
  const std::string own_sock = sock_;
  sock_ = service.socket_path();
  // The role ends without a word; --cue, asked for by a person, says there is nothing.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--role", "cue"}, ""}, {{"--cue"}, "No Action Cue to show.\n"}};
  for (const auto& [args, said] : cases) {
    SCOPED_TRACE(args.back());
    const size_t before = service.requests().size();
    Outcome o = Exec(args);
    EXPECT_EQ(o.code, 0) << o.out;
    EXPECT_EQ(o.out, said);
    std::vector<api::testing::RecordedRequest> requests = service.requests();
    EXPECT_TRUE(std::any_of(requests.begin() + before, requests.end(),
                            [](const auto& r) { return r.target == "/v1/cue"; }));
  }
  sock_ = own_sock;
}

TEST_F(DesktopTest, CueRefusesAServiceItCannotShowTheCueOf) {
  struct Case {
    const char* name;
    std::string directory;  // the service's profile; empty: no service answers
    std::string mode;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"no service", "", "", "duvi-rererid: vazez is not running or unavailable: "},
      {"another profile", "/elsewhere", "desktop",
       "duvi-rererid: vazez socket belongs to a different profile\n"},
      {"a temporary service", dir_, "cli-temporary",
       "duvi-rererid: current vazez service is unavailable for Cue\n"},
  };
  const std::string own_sock = sock_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<api::testing::ScriptedServer> service;
    if (!c.directory.empty()) {
      api::Instance inst;
      inst.id = "svc";
      inst.pid = 1;
      inst.directory = c.directory;
      inst.mode = c.mode;
      const std::string who = base::json::Marshal(inst).value();
      service = std::make_unique<api::testing::ScriptedServer>(
          [who](const api::testing::RecordedRequest& r) {
            if (r.target == "/v1/service") return api::testing::JsonReply(200, who);
            return api::testing::JsonReply(200, "{}");
          });
      sock_ = service->socket_path();
    }
    Outcome o = Exec({"--cue"});
    sock_ = own_sock;
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.out.rfind(c.out, 0), 0u) << o.out;
    if (service) {
      for (const auto& r : service->requests()) EXPECT_EQ(r.target, "/v1/service");
    }
  }
}

// Only a process that opens a window loads the window system's library (SDL, with its audio,
// Wayland and DRM libraries): the version, the roles' commands and the triggers run without it,
// as the dynamic loader's own trace of each process shows.
TEST_F(DesktopTest, ProcessesThatOpenNoWindowDoNotLoadTheWindowLibrary) {
  const std::vector<std::vector<std::string>> commands = {
      {"--version"},
      {"--role", "helper", "--command", "status"},
      {"--role", "quick-panel", "--command", "probe"},
      {"--cue"},
  };
  for (size_t i = 0; i < commands.size(); ++i) {
    const std::string trace = "ld-" + std::to_string(i);
    extra_env_ = {"LD_DEBUG=libs", "LD_DEBUG_OUTPUT=" + dir_ + "/" + trace};
    Outcome r = Exec(commands[i]);
    EXPECT_NE(r.code, -1) << commands[i][0] << ": " << r.out;
    // The loader writes <trace>.<pid> for each process (the shell that starts the program too).
    std::string loaded;
    for (const base::DirEntry& e : base::ReadDir(dir_).value_or(std::vector<base::DirEntry>{})) {
      if (e.name.rfind(trace + ".", 0) == 0) {
        loaded += base::ReadFile(dir_ + "/" + e.name, 16 << 20).value_or("");
      }
    }
    ASSERT_NE(loaded.find("libX11.so.6"), std::string::npos)
        << "no trace of the program's libraries: " << commands[i][0];
    EXPECT_EQ(loaded.find("libSDL2"), std::string::npos) << commands[i][0];
  }
}

TEST_F(DesktopTest, WithoutTheWindowLibraryTheQuickPanelRoleEndsWithTheReason) {
  program_ = platform::ExecutablePath().value();  // the test program, which can go without it
  extra_env_ = {"ZUVI_TEST_PROGRAM=1", "ZUVI_TEST_MISSING_LIBRARY=libSDL2-2.0.so.0"};
  display_ = "no-display";  // never opened: the library is missing before
  auto role = platform::Spawn(ProgramOptions({program_, "--role", "quick-panel"}));
  ASSERT_TRUE(role) << role.error().message();
  auto [ctx, cancel] = base::WithTimeout(ctx_, 30'000);
  if (!(*role)->WaitExited(ctx)) {
    (void)(*role)->Kill();
    ADD_FAILURE() << "the role kept running";
  }
  std::string out;
  uint8_t buf[4096];
  while (base::Result<size_t> n = (*role)->stdout_pipe().Read(buf)) {
    out.append(reinterpret_cast<const char*>(buf), *n);
  }
  EXPECT_EQ((*role)->Wait().value_or(-1000), 1) << out;
  EXPECT_NE(out.find("gui: SDL: cannot load libSDL2-2.0.so.0: "), std::string::npos) << out;
}

TEST_F(DesktopTest, CommandModeRefusals) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--command", "status"}, "duvi-rererid: invalid desktop role\n"},
      {{"--role", "gui", "--command", "open", "--payload", "{"},
       "duvi-rererid: invalid JSON payload\n"},
      {{"--role", "gui", "--command", "probe", "--payload", "{"},
       "duvi-rererid: desktop role unavailable: dial unix "},
      {{"--role", "gui", "--mode", "fast"}, "duvi-rererid: mode must be normal or lightweight\n"},
      {{"surplus"}, "duvi-rererid: unexpected positional argument\n"},
  };
  for (const Case& c : cases) {
    Outcome r = Exec(c.args);
    EXPECT_EQ(r.code, 1) << c.args[0];
    EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
  }
  Outcome version = Exec({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out.rfind("duvi-rererid ", 0), 0u) << version.out;
}

TEST_F(DesktopTest, ALightweightBackgroundStartLeavesTheServiceRunningAlone) {
  Outcome r = Exec({"--background", "--mode", "lightweight"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, "");
  api::Client c(sock_);
  auto inst = c.Service(ctx_);
  ASSERT_TRUE(inst) << inst.error().message();
  EXPECT_EQ(inst->mode, "standalone");
  EXPECT_FALSE(Exec({"--role", "helper", "--command", "probe"}).code == 0);
}

TEST(CrashNameTest, RolesFileTheirCrashesUnderTheirNames) {
  EXPECT_EQ(CrashName("helper"), "tray");
  EXPECT_EQ(CrashName("cue"), "gui");
  EXPECT_EQ(CrashName("stack"), "stack");
  EXPECT_EQ(CrashName("quick-panel"), "quick_panel");
  EXPECT_EQ(CrashName("anything"), "gui");
}

}  // namespace
}  // namespace zuvi::desktopcli
