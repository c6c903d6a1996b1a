// The update role as a real process: the test plays the service (a scripted local API) and the
// helper, starts the role, and looks at the program directory it installs into.
#include "app/desktop/internal/updaterole/updaterole.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/updaterole/installer.h"
#include "app/desktop/internal/updaterole/role_fixture.h"

namespace zuvi::updaterole {
namespace {

TEST_F(UpdateRoleTest, InstallsUnderTheLockAndStartsTheNewProgram) {
  const std::string archive = Release();
  Serve(archive, archive);
  StartRole();
  std::string found;
  ASSERT_TRUE(Send("check", &found));
  EXPECT_EQ(found, R"({"version":"2.5.0-build.9","notes":"fixes"})");

  // The helper is asked to get out of the way; meanwhile the lock keeps every other installer out.
  block_prepare_ = true;
  ASSERT_TRUE(Send("install"));
  auto [c, cancel] = base::WithTimeout(ctx_, kWaitMs);
  ASSERT_TRUE(preparing_.Wait(c));
  base::Result<desktopprocess::Unlock> other = TryInstallLock();
  ASSERT_FALSE(other);
  EXPECT_TRUE(other.error().Is(desktopprocess::kErrAlreadyRunning));
  base::Status second = Send("install");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "desktop role already running");
  EXPECT_EQ(InstalledVersion(), "2.4.0-build.7\n");
  release_prepare_.Set();

  WaitForRoleExit();
  EXPECT_EQ(InstalledVersion(), "2.5.0-build.9\n");
  EXPECT_EQ(Started(), "2.5.0-build.9\n");  // the new program was started, not the old helper
  EXPECT_EQ(HelperCommands(), std::vector<std::string>{"prepare-update"});
  EXPECT_EQ(Names(), (std::vector<std::string>{"profile", "stage", "zuvi", "zuvi.previous"}));
  EXPECT_TRUE(TryInstallLock());
}

TEST_F(UpdateRoleTest, AnotherInstallerHoldingTheLockRefusesTheInstall) {
  const std::string archive = Release();
  Serve(archive, archive);
  StartRole();
  base::Result<desktopprocess::Unlock> held = TryInstallLock();
  ASSERT_TRUE(held);
  base::Status st = Send("install");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "desktop role already running");
  (*held)();
  EXPECT_TRUE(HelperCommands().empty());
  EXPECT_EQ(InstalledVersion(), "2.4.0-build.7\n");
  EXPECT_FALSE(role_.exit->exited.IsSet());  // still serving: the user may try again
}

TEST_F(UpdateRoleTest, ABuildThatIsNotNewerIsNeitherOfferedNorInstalled) {
  const std::string archive = Release();
  StartRole();
  for (std::string_view version : {testing::kCurrentVersion, std::string_view("2.3.9-build.99")}) {
    SCOPED_TRACE(version);
    Serve(archive, archive, version);
    std::string found;
    ASSERT_TRUE(Send("check", &found));
    EXPECT_EQ(found, R"({"version":"","notes":""})");
    base::Status st = Send("install");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "update is not newer than the installed version");
  }
  EXPECT_TRUE(HelperCommands().empty());
  EXPECT_EQ(InstalledVersion(), "2.4.0-build.7\n");
  EXPECT_FALSE(role_.exit->exited.IsSet());
  EXPECT_TRUE(TryInstallLock());
}

TEST_F(UpdateRoleTest, AFailedInstallationLeavesTheOldProgramAndBringsTheHelperBack) {
  const std::string good = Release();
  std::string tampered = good;
  tampered[tampered.size() / 2] ^= 1;
  const std::string other_build = Release(0, 10);
  const std::string cannot_start = Release(1);
  struct Case {
    std::string name;
    std::string signed_for, served;
    std::vector<std::string> helper;  // what the helper was asked
    std::string started;              // what the new program left behind
  } cases[] = {
      // Refused by the download's verification, before the helper is disturbed.
      {"tampered archive", good, tampered, {"background"}, ""},
      // Signed, but its identity names another build: refused by the installation.
      {"identity of another build", other_build, other_build, {"prepare-update", "background"}, ""},
      // Installed, but the new program fails to start: the previous one is put back.
      {"new program fails to start",
       cannot_start,
       cannot_start,
       {"prepare-update", "background"},
       "2.5.0-build.9\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(mu_);
      helper_commands_.clear();
    }
    (void)base::Remove(profile_ + "/started");
    Serve(c.signed_for, c.served);
    StartRole();
    ASSERT_TRUE(Send("install"));
    WaitForRoleExit();
    EXPECT_EQ(InstalledVersion(), "2.4.0-build.7\n");
    EXPECT_EQ(HelperCommands(), c.helper);
    EXPECT_EQ(Started(), c.started);
    EXPECT_EQ(Names(), (std::vector<std::string>{"profile", "stage", "zuvi"}));
    base::Result<std::vector<base::DirEntry>> staged = base::ReadDir(root_ + "/stage");
    ASSERT_TRUE(staged);
    EXPECT_TRUE(staged->empty());
    EXPECT_TRUE(TryInstallLock());
  }
}

}  // namespace
}  // namespace zuvi::updaterole

namespace zuvi::updaterole {
namespace {

TEST_F(UpdateRoleTest, AnOfferWithNothingNewerQuitsWithoutAWindow) {
  const std::string archive = Release();
  Serve(archive, archive, testing::kCurrentVersion);
  StartWindowRole(/*offer=*/true);
  candidate_gate_.Set();
  WaitForRoleExit();
  EXPECT_FALSE(role_.exit->error) << role_.exit->error->message();
  EXPECT_EQ(WindowLog().find("shown"), std::string::npos) << WindowLog();
}

TEST_F(UpdateRoleTest, AnOfferShowsUnfocusedAndRestartRelaunchesTheNewVersion) {
  const std::string archive = Release();
  Serve(archive, archive);
  StartWindowRole(/*offer=*/true, "download,restart");
  candidate_gate_.Set();
  HelperStepsAsideAndTheRoleEnds();
  EXPECT_EQ(WindowLog(),
            "stage 0\n"
            "shown unfocused\n"  // the offer comes up behind what the user is doing
            "stage 3\n"
            "stage 4\n"
            "shown focused\n"  // the user's download asks in front
            "stage 6\n"
            "stage 5\n");
  EXPECT_EQ(InstalledVersion(), "2.5.0-build.9\n");
  EXPECT_EQ(Relaunched(), "2.5.0-build.9 portable\n");
  EXPECT_TRUE(TryInstallLock());  // released once the installation returned
}

TEST_F(UpdateRoleTest, APlainStartServesTheWindowCommands) {
  const std::string archive = Release();
  Serve(archive, archive);
  StartWindowRole(/*offer=*/false);
  base::Status unknown = Send("install");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "unknown update window command");
  ASSERT_TRUE(Send("check"));
  ASSERT_TRUE(Send("raise"));
  ASSERT_TRUE(WaitForLog("stage 3\n"));
  ASSERT_TRUE(Send("quit"));
  WaitForRoleExit();
  EXPECT_FALSE(role_.exit->error) << role_.exit->error->message();
  const std::string log = WindowLog();
  EXPECT_EQ(log, "shown focused\nstage 0\nstage 3\n");
  EXPECT_EQ(InstalledVersion(), "2.4.0-build.7\n");  // nothing was installed
}

// Updates need both the build's key and a numbered version to compare them with: a development
// build says so ("此安装无法使用应用内更新") instead of failing every check.
TEST(InstallerTest, EnabledOnlyWithAKeyAndANumberedVersion) {
  struct Case {
    std::string key, version;
    bool enabled;
  };
  for (const Case& c : {Case{"key", "2.4.0-build.7", true}, Case{"", "2.4.0-build.7", false},
                        Case{"key", "dev-build.0", false}, Case{"key", "", false}}) {
    Options o;
    o.key = c.key;
    o.current_version = c.version;
    EXPECT_EQ(Installer(o).Enabled(), c.enabled) << c.key << " " << c.version;
    auto selected = Installer(o).Select(base::Context::Background(), true);
    if (!c.enabled) {
      ASSERT_FALSE(selected);
      EXPECT_TRUE(selected.error().Is(kErrUpdatesDisabled)) << selected.error().message();
    }
  }
}

}  // namespace
}  // namespace zuvi::updaterole
