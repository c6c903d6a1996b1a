#include "app/desktop/internal/lifecycle/login_registration.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "base/fs.h"
#include "platform/proc_control.h"

namespace zuvi::lifecycle {
namespace {

// The system's login item, as the session's settings would keep it.
struct FakeSystem {
  bool on = false;
  bool approves = true;  // false: a switch is accepted but does not take effect yet
  int sets = 0;
};

class LoginRegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zuvi-login-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    reg_.path = dir_ + "/desktop-login.json";
    reg_.enabled = [this] { return sys_.on; };
    reg_.set_enabled = [this](bool on) -> base::Status {
      ++sys_.sets;
      if (sys_.approves) sys_.on = on;
      return {};
    };
  }
  void TearDown() override { (void)base::RemoveAll(dir_); }
  std::string File() { return base::ReadFile(reg_.path, 4096).value_or("<missing>"); }

  std::string dir_;
  FakeSystem sys_;
  LoginRegistration reg_;
};

TEST_F(LoginRegistrationTest, NoFileAndTheSystemAlreadyAsWanted) {
  auto [on, err] = reg_.Apply(false, false);
  EXPECT_TRUE(err);
  EXPECT_FALSE(on);
  EXPECT_EQ(sys_.sets, 0);
  EXPECT_EQ(File(), R"({"requested":false})");
}

TEST_F(LoginRegistrationTest, TheUsersOwnSwitchIsKeptUntilForced) {
  ASSERT_TRUE(reg_.Apply(true, false).second);
  EXPECT_TRUE(sys_.on);
  EXPECT_EQ(File(), R"({"requested":true})");
  sys_.on = false;  // switched off in the session's settings
  auto [on, err] = reg_.Apply(true, false);
  EXPECT_TRUE(err);
  EXPECT_FALSE(on);
  EXPECT_EQ(sys_.sets, 1);
  auto [forced, ferr] = reg_.Apply(true, true);
  EXPECT_TRUE(ferr);
  EXPECT_TRUE(forced);
  EXPECT_EQ(sys_.sets, 2);
}

TEST_F(LoginRegistrationTest, AChangedRequestIsAppliedEvenWhenTheSystemAgrees) {
  ASSERT_TRUE(reg_.Apply(true, false).second);
  sys_.on = false;
  ASSERT_TRUE(reg_.Apply(false, false).second);
  EXPECT_EQ(sys_.sets, 2);
  EXPECT_EQ(File(), R"({"requested":false})");
}

TEST_F(LoginRegistrationTest, MalformedFilesAndPendingApproval) {
  ASSERT_TRUE(base::AtomicReplace(reg_.path, "{nope"));
  auto [on, err] = reg_.Apply(true, false);
  EXPECT_FALSE(err);
  EXPECT_EQ(sys_.sets, 0);
  EXPECT_TRUE(reg_.Apply(true, true).second);
  EXPECT_EQ(File(), R"({"requested":true})");

  ASSERT_TRUE(base::Remove(reg_.path));
  sys_ = FakeSystem{false, false, 0};
  auto [pending, perr] = reg_.Apply(true, false);
  ASSERT_FALSE(perr);
  EXPECT_EQ(perr.error().message(), "system login registration requires approval");
  EXPECT_FALSE(pending);
  EXPECT_EQ(File(), "<missing>");
  // Nothing was recorded, so the next start tries again.
  sys_.approves = true;
  EXPECT_TRUE(reg_.Apply(true, false).first);
}

TEST_F(LoginRegistrationTest, ASwitchThatFailsRecordsNothing) {
  reg_.set_enabled = [](bool) -> base::Status { return base::Err("refused"); };
  auto [on, err] = reg_.Apply(true, false);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().message(), "refused");
  EXPECT_EQ(File(), "<missing>");
  // No staging file is left behind.
  EXPECT_EQ(base::ReadDir(dir_).value().size(), 0u);
}

// The desktop's own entry in the session's autostart folder.
TEST_F(LoginRegistrationTest, OnlyTheDefaultProfileMayEnableTheAutostartEntry) {
  const std::string config = dir_ + "/config";
  ASSERT_TRUE(platform::SetEnv("XDG_CONFIG_HOME", config));
  const std::string entry = config + "/autostart/duvi-rererid.desktop";
  std::unique_ptr<LoginRegistration> reg = AutostartRegistration(dir_);

  ASSERT_TRUE(platform::SetEnv("ZUVI_DESKTOP_PROFILE_KIND", "custom"));
  auto [refused_on, refused] = reg->Apply(true, true);
  EXPECT_FALSE(refused_on);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "login startup requires the default profile");
  EXPECT_FALSE(base::Lstat(entry));

  ASSERT_TRUE(platform::SetEnv("ZUVI_DESKTOP_PROFILE_KIND", "default"));
  auto [on, ok] = reg->Apply(true, true);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_TRUE(on);
  EXPECT_TRUE(base::Lstat(entry));

  // Turning it off is allowed from any profile.
  ASSERT_TRUE(platform::SetEnv("ZUVI_DESKTOP_PROFILE_KIND", "custom"));
  auto [still_on, off] = reg->Apply(false, true);
  ASSERT_TRUE(off) << off.error().message();
  EXPECT_FALSE(still_on);
  EXPECT_FALSE(AutostartRegistration(dir_)->enabled());
}

}  // namespace
}  // namespace zuvi::lifecycle
