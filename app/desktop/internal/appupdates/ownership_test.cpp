#include "app/desktop/internal/appupdates/ownership.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "base/encoding.h"
#include "base/fs.h"
#include "platform/paths.h"
#include "platform/proc_control.h"

namespace zuvi::appupdates {
namespace {

constexpr char kKey[] = "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=";

base::Context Within(int64_t ms) {
  return base::WithTimeout(base::Context::Background(), ms).first;
}

class OwnershipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"SNAP", "FLATPAK_ID", "APPIMAGE"}) ASSERT_TRUE(platform::UnsetEnv(v));
    dir_ = base::UniqueName(::testing::TempDir() + "zuvi-ownership-");
    ASSERT_TRUE(base::Mkdir(dir_, 0700));
    exe_ = dir_ + "/duvi-rererid";
    ASSERT_TRUE(base::AtomicReplace(exe_, "", 0700));
    hooks_.executable = [this]() -> base::Result<std::string> {
      ++probes_;
      if (gate_) (void)gate_->Wait(base::Context::Background());
      return exe_;
    };
    hooks_.key = kKey;
    hooks_.current_version = "2.4.0-build.7";
    hooks_.register_build = [this](const base::Context&, const api::DesktopUpdateRequest& r) {
      // Registrations may run at once (a background one and a request's).
      std::lock_guard lock(registered_mu_);
      registered_.push_back(r.current_version + " " + r.public_key);
      return base::Status{};
    };
    hooks_.open_window = [this](const base::Context&) {
      ++windows_;
      return base::Status{};
    };
    hooks_.owner_changed = [this] { ++changed_; };
  }
  void TearDown() override { (void)base::RemoveAll(dir_); }

  std::string dir_;
  std::string exe_;
  OwnershipHooks hooks_;
  std::shared_ptr<base::Event> gate_;
  std::atomic<int> probes_{0};
  std::mutex registered_mu_;
  std::vector<std::string> registered_;  // read once the registering threads are joined
  int windows_ = 0;
  std::atomic<int> changed_{0};
};

// A malformed build key would make every update fail its signature check.
TEST(BuildUpdateKey, IsEmptyOrAnEd25519PublicKey) {
  const std::string_view key = BuildUpdateKey();
  if (key.empty()) GTEST_SKIP() << "a build without an update key";
  EXPECT_EQ(key.size(), 44u);
  base::Result<std::vector<uint8_t>> raw = base::DecodeBase64(key, base::kBase64Std);
  ASSERT_TRUE(raw);
  ASSERT_EQ(raw->size(), size_t{crypto_sign_PUBLICKEYBYTES});
  ASSERT_GE(sodium_init(), 0);
  EXPECT_EQ(crypto_core_ed25519_is_valid_point(raw->data()), 1);
}

TEST_F(OwnershipTest, ADirectBuildWithAKeyIsSupportedRegisteredAndOpensTheWindow) {
  {
    Ownership o(base::Context::Background(), hooks_);
    auto [status, err] = o.CheckForUpdates(Within(5'000));
    ASSERT_TRUE(err);
    EXPECT_EQ(status.owner, "direct");
    EXPECT_TRUE(status.supported);
    EXPECT_EQ(windows_, 1);
    EXPECT_EQ(registered_, (std::vector<std::string>{std::string("2.4.0-build.7 ") + kKey}));
    // The owner is not probed again.
    (void)o.ResolveUpdateOwner(Within(5'000));
    EXPECT_EQ(probes_, 1);
  }
  // The tray is told after the probe's waiters wake; the probe has ended once o is gone.
  EXPECT_EQ(changed_, 1);
}

TEST_F(OwnershipTest, APackageManagerOrAMissingKeyIsNotSupported) {
  ASSERT_TRUE(base::AtomicReplace(dir_ + "/update-owner", "winget\n"));
  {
    Ownership o(base::Context::Background(), hooks_);
    auto [status, err] = o.CheckForUpdates(Within(5'000));
    ASSERT_TRUE(err);
    EXPECT_EQ(status.owner, "winget");
    EXPECT_FALSE(status.supported);
  }
  ASSERT_TRUE(base::Remove(dir_ + "/update-owner"));
  hooks_.key.clear();
  Ownership o(base::Context::Background(), hooks_);
  auto [status, err] = o.CheckForUpdates(Within(5'000));
  ASSERT_TRUE(err);
  EXPECT_EQ(status.owner, "direct");
  EXPECT_FALSE(status.supported);
  EXPECT_EQ(windows_, 0);
  EXPECT_EQ(changed_, 0);
  EXPECT_TRUE(registered_.empty());
}

TEST_F(OwnershipTest, RequestsDuringABackgroundProbeWaitForIt) {
  gate_ = std::make_shared<base::Event>();
  Ownership o(base::Context::Background(), hooks_);
  std::thread bg([&] { o.RegisterRuntimeUpdates(base::Context::Background()); });
  while (probes_ == 0) std::this_thread::yield();
  // A request that gives up first gets the recorded status and its context's error.
  auto [early, early_err] = o.ResolveUpdateOwner(Within(20));
  EXPECT_FALSE(early_err);
  EXPECT_EQ(early.owner, "");
  std::thread request([&] {
    auto [status, err] = o.ResolveUpdateOwner(Within(5'000));
    EXPECT_TRUE(err);
    EXPECT_EQ(status.owner, "direct");
  });
  gate_->Set();
  bg.join();
  request.join();
  EXPECT_EQ(probes_, 1);
  EXPECT_EQ(registered_.size(), 2u);  // the background registration and the request's
}

TEST_F(OwnershipTest, PreferencesGoToTheServiceOnlyWhenSupported) {
  int sent = 0;
  bool fail = false;
  hooks_.set_preferences =
      [&](const base::Context&,
          const api::DesktopUpdatePreferences& p) -> base::Result<api::DesktopUpdateStatus> {
    ++sent;
    if (fail) return base::Err("refused");
    EXPECT_EQ(p.auto_check_update, std::optional<bool>(true));
    EXPECT_EQ(p.auto_download_update, std::nullopt);
    return api::DesktopUpdateStatus{true, false, "2.5.0-build.9"};
  };
  hooks_.read_status = [](const base::Context&) -> base::Result<api::DesktopUpdateStatus> {
    return api::DesktopUpdateStatus{false, true, ""};
  };
  Ownership o(base::Context::Background(), hooks_);
  OwnershipStatus unsupported;
  unsupported.owner = "winget";
  EXPECT_EQ(o.UpdatePrefs(unsupported, true, std::nullopt), unsupported);
  EXPECT_EQ(sent, 0);

  OwnershipStatus rec{true, "direct", false, false, ""};
  EXPECT_EQ(o.UpdatePrefs(rec, true, std::nullopt),
            (OwnershipStatus{true, "direct", true, false, "2.5.0-build.9"}));
  fail = true;
  EXPECT_EQ(o.UpdatePrefs(rec, true, std::nullopt),
            (OwnershipStatus{true, "direct", false, true, ""}));
  EXPECT_EQ(sent, 2);
}

}  // namespace
}  // namespace zuvi::appupdates
