// The update role as a real process: the test plays the service (a scripted local API) and the
// helper, starts the role, and looks at the program directory it installs into.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <mutex>
#include <vector>

#include "app/desktop/internal/appupdates/appupdates.h"
#include "app/desktop/internal/desktopprocess/desktopprocess.h"
#include "app/desktop/internal/updaterole/updaterole_test_util.h"
#include "base/fs.h"
#include "base/io.h"
#include "internal/desktopupdate/release_test_util.h"
#include "internal/localapi/test_server.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace zuvi::updaterole {

using desktopupdate::testing::TarEntry;
using Reply = api::testing::ScriptedReply;

inline constexpr std::string_view kNext = "2.5.0-build.9";
inline constexpr int64_t kWaitMs = 30'000;

// A stand-in launcher: it answers --version and, started with --background, leaves its version
// in the profile and exits with start_code.
inline std::string Program(std::string_view version, int start_code = 0) {
  return fmt::format(
      "#!/bin/sh\n"
      "if [ \"$1\" = --version ]; then echo {0}; exit 0; fi\n"
      "if [ \"$1\" = --background ]; then echo {0} > \"$ZUVI_HOME/started\"; exit {1}; fi\n"
      "if [ \"$1\" = --mode ]; then echo {0} \"$2\" > \"$ZUVI_HOME/relaunched\"; exit 0; fi\n"
      "exit 2\n",
      version, start_code);
}

// A release archive of the stand-in; identity_build names the build its identity claims.
inline std::string Release(int start_code = 0, int64_t identity_build = 9) {
  return desktopupdate::testing::TarGz(
      {{"./", "", 0755, true},
       {"./duvi-rererid", Program(kNext, start_code), 0755},
       {"./release-identity.json",
        desktopupdate::testing::IdentityJson("2.5.0", identity_build, "linux-amd64")}});
}

class UpdateRoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = base::UniqueName(::testing::TempDir() + "zuvi-update-role-");
    ASSERT_TRUE(base::Mkdir(root_, 0700));
    root_ = base::Canonical(root_).value();
    profile_ = root_ + "/profile";
    app_ = root_ + "/zuvi";
    ASSERT_TRUE(base::Mkdir(profile_, 0700));
    ASSERT_TRUE(base::Mkdir(root_ + "/stage", 0700));
    ASSERT_TRUE(base::Mkdir(app_, 0755));
    ASSERT_TRUE(
        base::AtomicReplace(app_ + "/duvi-rererid", Program(testing::kCurrentVersion), 0755));
    ASSERT_TRUE(base::AtomicReplace(app_ + "/release-identity.json",
                                    desktopupdate::testing::IdentityJson("2.4.0", 7, "linux-amd64"),
                                    0644));
    auto helper =
        desktopprocess::Acquire(ctx_, profile_, "helper",
                                [this](const base::Context& c, const std::string& command,
                                       const std::string&) -> base::Result<desktopprocess::Reply> {
                                  {
                                    std::lock_guard lock(mu_);
                                    helper_commands_.push_back(command);
                                  }
                                  if (command == "prepare-update") {
                                    preparing_.Set();
                                    if (block_prepare_)
                                      ZUVI_RETURN_IF_ERROR(release_prepare_.Wait(c));
                                    return desktopprocess::ReplyWithCompletion(
                                        "null", [this](bool) { prepare_answered_.Set(); });
                                  }
                                  return desktopprocess::Reply{};
                                });
    ASSERT_TRUE(helper) << helper.error().message();
    helper_ = std::move(*helper);
  }
  void TearDown() override {
    release_prepare_.Set();
    candidate_gate_.Set();
    archive_gate_.Set();
    if (role_.exit && !role_.exit->exited.IsSet()) {
      (void)desktopprocess::Call(ctx_, profile_, "update", "quit", std::nullopt, nullptr);
      auto [c, cancel] = base::WithTimeout(ctx_, kWaitMs);
      (void)role_.exit->exited.Wait(c);
    }
    helper_.reset();
    service_.Stop();
    if (HasFailure()) {
      if (auto log = base::ReadFile(profile_ + "/desktop-runtime/update.log", 1 << 16)) {
        std::cerr << "update.log:\n" << *log;
      }
    }
    (void)base::RemoveAll(root_);
  }

  // The service holds archive (served) under the selection signed for signed_for.
  void Serve(const std::string& signed_for, std::string served, std::string_view version = kNext) {
    desktopupdate::Artifact a =
        signer_.ArtifactFor(signed_for, "https://releases.invalid/a.tar.gz");
    const std::string selection = fmt::format(
        R"({{"token":"tok","manifest":{{"version":"{}","url":"{}","size":{},"sha256":"{}",)"
        R"("signature":"{}","notes":"fixes"}}}})",
        version, a.DownloadURL, a.Size, a.SHA256, a.Signature);
    service_.set_handler([this, selection, served](const api::testing::RecordedRequest& r) {
      if (r.target == "/v1/desktop/update/check") return api::testing::JsonReply(200, selection);
      if (r.target == "/v1/desktop/update/candidate") {
        // The offer's look at the cache waits until the test has seen the role start.
        auto [c, cancel] = base::WithTimeout(base::Context::Background(), kWaitMs);
        (void)candidate_gate_.Wait(c);
        return api::testing::JsonReply(200, selection);
      }
      if (r.target == "/v1/desktop/update/archive/tok" && stall_archive_) {
        // A download that goes on until the role gives up on it.
        auto [c, cancel] = base::WithTimeout(base::Context::Background(), kWaitMs);
        (void)archive_gate_.Wait(c);
        return api::testing::JsonReply(503, "{}");
      }
      if (r.target == "/v1/desktop/update/status") {
        return api::testing::JsonReply(
            200, fmt::format(R"({{"auto_check_update":true,"auto_download_update":{}}})",
                             auto_download_ ? "true" : "false"));
      }
      if (r.target == "/v1/desktop/update/archive/tok") {
        return api::testing::JsonReply(200, served, "Content-Type: application/octet-stream\r\n");
      }
      return api::testing::JsonReply(404, "{}");
    });
  }

  // The socket of the service the role talks to: the scripted one unless a test brings another.
  virtual std::string ServiceSocket() { return service_.socket_path(); }

  void StartRole(std::vector<std::string> extra_env = {}, std::vector<std::string> args = {}) {
    std::vector<std::string> env = desktopprocess::ProcessEnvironment();
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    env.push_back("ZUVI_TEST_INSTALL_DIR=" + app_);
    env.push_back("TMPDIR=" + root_ + "/stage");
    auto [c, cancel] = base::WithTimeout(ctx_, kWaitMs);
    base::Result<desktopprocess::Launched> l =
        desktopprocess::LaunchEnvWithExit(c, profile_, ServiceSocket(), "update", env, args);
    ASSERT_TRUE(l) << l.error().message();
    ASSERT_TRUE(l->exit);
    role_ = *l;
  }
  base::Status Send(std::string_view command, std::string* result = nullptr) {
    auto [c, cancel] = base::WithTimeout(ctx_, kWaitMs);
    return desktopprocess::Call(c, profile_, "update", command, std::nullopt, result);
  }
  void WaitForRoleExit() {
    auto [c, cancel] = base::WithTimeout(ctx_, kWaitMs);
    ASSERT_TRUE(role_.exit->exited.Wait(c));
  }
  // The helper steps aside as an installation asks (it answers "prepare-update" and is gone),
  // then the role ends without an error.
  void HelperStepsAsideAndTheRoleEnds() {
    auto [c, cancel] = base::WithTimeout(ctx_, kWaitMs);
    ASSERT_TRUE(prepare_answered_.Wait(c));
    helper_.reset();
    WaitForRoleExit();
    EXPECT_FALSE(role_.exit->error) << role_.exit->error->message();
  }

  std::string InstalledVersion() {
    platform::SpawnOptions o;
    o.argv = {app_ + "/duvi-rererid", "--version"};
    o.env = {"PATH=/usr/bin:/bin"};
    base::Result<std::unique_ptr<platform::Process>> p = platform::Spawn(o);
    if (!p) return "spawn failed";
    base::Result<std::string> out = base::ReadAll((*p)->stdout_pipe(), 4096);
    base::Result<int> code = (*p)->Wait();
    if (!out || !code || *code != 0) return "failed";
    return *out;
  }
  // The role with its window, played by a scripted user who presses the given actions.
  void StartWindowRole(bool offer, std::string presses = "", std::vector<std::string> env = {}) {
    env.push_back("ZUVI_TEST_UPDATE_PRESS=" + presses);
    if (env.size() == 1) env.push_back("ZUVI_TEST_UPDATE_WINDOW=1");
    StartRole(env, offer ? std::vector<std::string>{"--background"} : std::vector<std::string>{});
  }
  // Waits until the window's log holds text (the log is the role's only report).
  bool WaitForLog(std::string_view text) {
    auto [c, cancel] = base::WithTimeout(ctx_, kWaitMs);
    while (WindowLog().find(text) == std::string::npos) {
      if (!c.SleepFor(10)) return false;
    }
    return true;
  }
  std::string WindowLog() { return base::ReadFile(profile_ + "/window.log", 1 << 16).value_or(""); }
  // What the relaunched program wrote: it runs on its own once the role launched it, so its line
  // is waited for; what the file holds when the wait ends otherwise.
  std::string Relaunched() {
    auto [c, cancel] = base::WithTimeout(ctx_, kWaitMs);
    std::string line;
    while ((line = base::ReadFile(profile_ + "/relaunched", 100).value_or("")).empty() ||
           line.back() != '\n') {
      if (!c.SleepFor(10)) break;
    }
    return line;
  }
  std::string Started() { return base::ReadFile(profile_ + "/started", 100).value_or(""); }
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    if (auto e = base::ReadDir(root_)) {
      for (const auto& d : *e) out.push_back(d.name);
    }
    return out;
  }
  std::vector<std::string> HelperCommands() {
    std::lock_guard lock(mu_);
    return helper_commands_;
  }
  base::Result<desktopprocess::Unlock> TryInstallLock() {
    return desktopprocess::LockFile(desktopprocess::RuntimeDir(profile_).value() + "/install.lock");
  }

  base::Context ctx_ = base::Context::Background();
  std::string root_, profile_, app_;
  desktopupdate::testing::Signer signer_{testing::kSignerSeed};
  api::testing::ScriptedServer service_{
      [](const api::testing::RecordedRequest&) { return api::testing::JsonReply(404, "{}"); }};
  std::unique_ptr<desktopprocess::Owner> helper_;
  base::Event preparing_;
  std::atomic<bool> block_prepare_{false};
  base::Event release_prepare_;
  base::Event prepare_answered_;  // the helper's answer to "prepare-update" went out
  base::Event candidate_gate_;
  base::Event archive_gate_;
  std::atomic<bool> stall_archive_{false};
  std::atomic<bool> auto_download_{false};
  std::mutex mu_;
  std::vector<std::string> helper_commands_;  // guarded by mu_
  desktopprocess::Launched role_;
};

}  // namespace zuvi::updaterole
