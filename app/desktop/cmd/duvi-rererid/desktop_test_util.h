// The desktop program's tests: a profile of its own for each test, and the program run as a user
// runs it (standard output and error together), with the environment the test chooses.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/cmd/duvi-rererid/profile_processes_test_util.h"
#include "base/fs.h"
#include "base/sanitizer_reports_test_util.h"
#include "internal/localapi/localapi.h"
#include "platform/process.h"

namespace zuvi::desktopcli {

inline std::string BinDir() {
  const char* d = std::getenv("ZUVI_BIN_DIR");
  return d == nullptr ? std::string("bin") : std::string(d);
}

struct Outcome {
  int code = -1;
  std::string out;
};

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zuvi-desk-XXXXXX";
    dir_ = base::Canonical(::mkdtemp(tmpl)).value();
    sock_ = dir_ + "/zuvi.sock";
    // A profile whose setup an earlier run finished; tests of the first run remove this.
    ASSERT_TRUE(base::AtomicReplace(dir_ + "/desktop-setup.json", "{\"complete\":true}\n"));
  }
  void TearDown() override {
    // Quit a helper left running; it stops the service it owns.
    (void)Exec({"--role", "helper", "--command", "quit"});
    api::Client c(sock_);
    if (auto inst = c.Service(ctx_)) (void)c.StopService(ctx_, inst->id);
    auto [ctx, cancel] = base::WithTimeout(ctx_, 15'000);
    while (c.Service(ctx) && ctx.SleepFor(20)) {
    }
    // Whatever the test started that does not end by itself soon (a helper that missed the quit,
    // a role or a service it started), even when the case failed halfway; a role still ending
    // is given a moment.
    std::vector<std::string> marks = {"HOME=" + dir_, "ZUVI_HOME=" + dir_, "ZUVI_SOCK=" + sock_};
    if (!home_.empty()) marks.push_back("ZUVI_HOME=" + home_);
    for (const std::string& left : testing::EndMarkedProcesses(marks, "--role", 10'000)) {
      std::cerr << "killed, left running by the test: " << left << "\n";
    }
    (void)base::RemoveAll(dir_);
  }

  // Runs duvi-rererid with args; standard output and error together.
  Outcome Exec(std::vector<std::string> args) {
    std::vector<std::string> argv = {program_};
    for (std::string& a : args) argv.push_back(std::move(a));
    return Run(std::move(argv));
  }

  // Runs duvi-rererid with args again and again until it succeeds, for at most 30 s; the last
  // outcome.
  Outcome ExecUntilSuccess(const std::vector<std::string>& args) {
    auto [ctx, cancel] = base::WithTimeout(ctx_, 30'000);
    Outcome r = Exec(args);
    while (r.code != 0 && ctx.SleepFor(50)) r = Exec(args);
    return r;
  }

  // Polls the helper's status until it contains want.
  Outcome WaitForStatus(const std::string& want) {
    auto [ctx, cancel] = base::WithTimeout(ctx_, 30'000);
    Outcome s = Exec({"--role", "helper", "--command", "status"});
    while (s.out.find(want) == std::string::npos && ctx.SleepFor(50)) {
      s = Exec({"--role", "helper", "--command", "status"});
    }
    EXPECT_NE(s.out.find(want), std::string::npos) << s.out;
    return s;
  }

  // No helper, view role or service of this profile is left. Asking the service is cheap; each
  // role probe starts the program, so the probes wait for the service to go, and the last round
  // of probes is what is checked.
  void ExpectNothingLeft() {
    api::Client c(sock_);
    auto [ctx, cancel] = base::WithTimeout(ctx_, 30'000);
    while (c.Service(ctx_) && ctx.SleepFor(20)) {
    }
    const std::vector<std::string> roles = {"helper", "gui", "quick-panel"};
    std::vector<int> codes(roles.size(), 0);  // 0: answering, or not probed in the last round
    auto gone = [&] {
      std::fill(codes.begin(), codes.end(), 0);
      for (size_t i = 0; i < roles.size(); ++i) {
        codes[i] = Exec({"--role", roles[i], "--command", "probe"}).code;
        if (codes[i] == 0) return false;
      }
      return true;
    };
    while (!gone() && ctx.SleepFor(50)) {
    }
    // A service that still answers is a failure of its own, with what the helper and the
    // service said, rather than an error read from an answer that holds none.
    auto last = c.Service(ctx_);
    if (last) {
      ADD_FAILURE() << "the service still runs: pid " << last->pid << "\nhelper: "
                    << base::ReadFile(dir_ + "/desktop-runtime/helper.log", 1 << 20).value_or("")
                    << "\nservice: "
                    << base::ReadFile(dir_ + "/desktop-daemon.log", 1 << 20).value_or("");
    } else {
      EXPECT_TRUE(last.error().Is(api::kErrServiceNotRunning)) << last.error().message();
    }
    for (size_t i = 0; i < roles.size(); ++i) {
      EXPECT_NE(codes[i], 0)
          << roles[i] << " still answers: "
          << base::ReadFile(dir_ + "/desktop-runtime/" + roles[i] + ".log", 1 << 20).value_or("");
    }
  }

  // How Run starts argv: standard error joined to standard output, the test's environment.
  platform::SpawnOptions ProgramOptions(std::vector<std::string> argv) {
    platform::SpawnOptions o;
    o.argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"};
    for (std::string& a : argv) o.argv.push_back(std::move(a));
    o.env = {"ZUVI_HOME=" + (home_.empty() ? dir_ : home_), "ZUVI_SOCK=" + sock_, "HOME=" + dir_,
             "DBUS_SESSION_BUS_ADDRESS=" + bus_address_};
    if (!display_.empty()) o.env.push_back("DISPLAY=" + display_);
    for (const std::string& e : extra_env_) o.env.push_back(e);
    AddPassedEnv(o.env);
    return o;
  }
  // The test's sanitizer settings, announcement feed and PATH (after path_prefix_), for a program
  // the test starts.
  void AddPassedEnv(std::vector<std::string>& env) const {
    for (std::string& e : base::testing::SanitizerEnv({"ZUVI_ANNOUNCEMENTS_URL"})) {
      env.push_back(std::move(e));
    }
    if (const char* path = std::getenv("PATH")) {
      env.push_back("PATH=" + (path_prefix_.empty() ? "" : path_prefix_ + ":") + path);
    }
  }

  // Runs argv; standard output and error together.
  Outcome Run(std::vector<std::string> argv) {
    auto p = platform::Spawn(ProgramOptions(std::move(argv)));
    Outcome r;
    if (!p) {
      r.out = p.error().message();
      return r;
    }
    uint8_t buf[4096];
    for (;;) {
      auto n = (*p)->stdout_pipe().Read(buf);
      if (!n) break;
      r.out.append(reinterpret_cast<const char*>(buf), *n);
    }
    r.code = (*p)->Wait().value_or(-1000);
    return r;
  }

  std::string dir_;
  std::string sock_;
  std::string home_;  // ZUVI_HOME when set, else dir_
  std::string bus_address_ = "unix:path=/nonexistent";
  std::string display_;      // DISPLAY of the programs started, when set
  std::string path_prefix_;  // put before PATH, when set (stand-in programs)
  std::string program_ = BinDir() + "/duvi-rererid";  // the program Exec runs
  std::vector<std::string> extra_env_;                // more environment for the programs
  base::Context ctx_ = base::Context::Background();
};

}  // namespace zuvi::desktopcli
