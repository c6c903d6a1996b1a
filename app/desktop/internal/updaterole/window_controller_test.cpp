// The update window's stages and actions over a stand-in window and scripted services; the
// test thread is the UI thread and runs what the workers post.
#include "app/desktop/internal/updaterole/window_controller.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "app/desktop/internal/updaterole/scripted_services_test_util.h"
#include "internal/desktopupdate/desktopupdate.h"

namespace zuvi::updaterole {
namespace {

using updatewindow::UpdateStage;

constexpr auto kWait = std::chrono::seconds(30);

class FakeHost : public Host {
 public:
  void Post(std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    posted_.push_back(std::move(fn));
    cv_.notify_all();
  }
  void Show(bool focus) override {
    shows.push_back(focus);
    visible = true;
  }
  bool Visible() const override { return visible; }
  uint64_t NativeHandle() const override { return visible ? 42 : 0; }
  void Redraw() override {}
  void Quit() override { quit = true; }

  // Runs posted work until pred holds; false when it does not in time.
  bool RunUntil(const std::function<bool()>& pred) {
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (!pred()) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mu_);
        if (!cv_.wait_until(lock, until, [&] { return !posted_.empty(); })) return false;
        fn = std::move(posted_.front());
        posted_.pop_front();
      }
      fn();
    }
    return true;
  }

  std::vector<bool> shows;
  bool visible = false;
  bool quit = false;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> posted_;
};

using testing::CheckResult;
using testing::FakeServices;
using testing::Update;

class WindowControllerTest : public ::testing::Test {
 protected:
  WindowControllerTest() {
    auto [c, cancel] = base::WithCancel(base::Context::Background());
    ctx_ = c;
    controller_ = std::make_unique<WindowController>(host_, services_, c, cancel);
  }
  ~WindowControllerTest() override { controller_.reset(); }

  UpdateStage stage() const { return controller_->model().Stage; }
  bool RunUntilStage(UpdateStage s) {
    return host_.RunUntil([&] { return stage() == s; });
  }

  FakeHost host_;
  FakeServices services_;
  base::Context ctx_ = base::Context::Background();
  std::unique_ptr<WindowController> controller_;
};

TEST_F(WindowControllerTest, AnOfferWithNothingToOfferQuitsWithoutAWindow) {
  const std::vector<CheckResult> nothing = {std::optional<Selection>(), base::Err("offline"),
                                            base::Err(kErrUpdatesDisabled)};
  for (const CheckResult& r : nothing) {
    FakeHost host;
    FakeServices services;
    services.results = {r};
    auto [c, cancel] = base::WithCancel(base::Context::Background());
    WindowController controller(host, services, c, cancel);
    controller.Check(false);
    ASSERT_TRUE(host.RunUntil([&] { return host.quit; }));
    EXPECT_TRUE(host.shows.empty());
    EXPECT_TRUE(c.Done());
    EXPECT_EQ(services.cached_flags, std::vector<bool>{true});  // the service's cached result
  }
}

TEST_F(WindowControllerTest, AnOfferWithAnUpdateShowsTheWindowUnfocused) {
  services_.results = {std::optional<Selection>(Update("2.5.0-build.9", "fixes"))};
  controller_->Check(false);
  ASSERT_TRUE(RunUntilStage(UpdateStage::kAvailable));
  EXPECT_EQ(host_.shows, std::vector<bool>{false});
  EXPECT_EQ(controller_->model().Version, "2.5.0-build.9");
  EXPECT_EQ(controller_->model().Notes, "fixes");
  EXPECT_FALSE(host_.quit);
}

TEST_F(WindowControllerTest, AUserCheckShowsInFrontAndEndsInTheStageOfItsResult) {
  struct Case {
    CheckResult result;
    UpdateStage stage;
  };
  const std::vector<Case> cases = {
      {std::optional<Selection>(), UpdateStage::kUpToDate},
      {std::optional<Selection>(Update("2.5.0-build.9")), UpdateStage::kAvailable},
      {base::Err("offline"), UpdateStage::kFailed},
      {base::Err(kErrUpdatesDisabled), UpdateStage::kUnavailable},
  };
  for (const Case& tc : cases) {
    FakeHost host;
    FakeServices services;
    services.results = {tc.result};
    auto [c, cancel] = base::WithCancel(base::Context::Background());
    WindowController controller(host, services, c, cancel);
    controller.Check(true);
    EXPECT_EQ(controller.model().Stage, UpdateStage::kChecking);
    ASSERT_TRUE(host.RunUntil([&] { return controller.model().Stage == tc.stage; }))
        << static_cast<int>(tc.stage);
    EXPECT_EQ(host.shows.front(), true);
    EXPECT_FALSE(host.quit);
    EXPECT_EQ(services.cached_flags, std::vector<bool>{false});  // the service looks now
  }
}

TEST_F(WindowControllerTest, AnOfferDuringAUserCheckStartsNoSecondCheck) {
  services_.hold_check = true;
  services_.results = {std::optional<Selection>(Update("2.5.0-build.9"))};
  controller_->Check(true);
  ASSERT_TRUE(services_.WaitChecks(1));
  controller_->Check(false);
  services_.Release();
  ASSERT_TRUE(RunUntilStage(UpdateStage::kAvailable));
  EXPECT_EQ(services_.Checks(), 1u);
}

TEST_F(WindowControllerTest, AnEmptyCacheAfterTheUserAskedRunsAFreshCheck) {
  services_.hold_check = true;
  services_.results = {base::Err(desktopupdate::kErrNoPending),
                       std::optional<Selection>(Update("2.5.0-build.9"))};
  controller_->Check(false);
  ASSERT_TRUE(services_.WaitChecks(1));
  controller_->Check(true);  // the user asks while the offer looks at the cache
  services_.Release();
  ASSERT_TRUE(RunUntilStage(UpdateStage::kAvailable));
  EXPECT_EQ(services_.cached_flags, (std::vector<bool>{true, false}));
  EXPECT_FALSE(host_.quit);
}

TEST_F(WindowControllerTest, DownloadWaitsForRestartThenRelaunchesTheNewVersion) {
  services_.results = {std::optional<Selection>(Update("2.5.0-build.9")),
                       std::optional<Selection>(Update("2.5.0-build.10"))};
  controller_->Check(true);
  ASSERT_TRUE(RunUntilStage(UpdateStage::kAvailable));
  controller_->Action(updatewindow::kDownload);
  EXPECT_EQ(stage(), UpdateStage::kDownloading);
  ASSERT_TRUE(RunUntilStage(UpdateStage::kReadyToRestart));
  // The user's download looked again and installs the newest.
  EXPECT_EQ(services_.installed_versions, std::vector<std::string>{"2.5.0-build.10"});
  EXPECT_FALSE(controller_->RefusesClose());
  controller_->Check(true);  // a "check" now only brings the window forward
  EXPECT_EQ(stage(), UpdateStage::kReadyToRestart);
  controller_->Action(updatewindow::kRestart);
  EXPECT_EQ(stage(), UpdateStage::kInstalling);
  EXPECT_TRUE(controller_->RefusesClose());
  ASSERT_TRUE(host_.RunUntil([&] { return host_.quit; }));
  EXPECT_TRUE(services_.relaunched);
  EXPECT_EQ(services_.Checks(), 2u);
}

TEST_F(WindowControllerTest, AFailedInstallationOffersARetry) {
  services_.results = {std::optional<Selection>(Update("2.5.0-build.9"))};
  services_.install_result = base::Err("update archive verification failed");
  controller_->Check(true);
  ASSERT_TRUE(RunUntilStage(UpdateStage::kAvailable));
  controller_->Action(updatewindow::kDownload);
  ASSERT_TRUE(RunUntilStage(UpdateStage::kReadyToRestart));
  controller_->Action(updatewindow::kRestart);
  ASSERT_TRUE(RunUntilStage(UpdateStage::kFailed));
  EXPECT_FALSE(services_.relaunched);
  EXPECT_FALSE(controller_->RefusesClose());
  controller_->Action(updatewindow::kRetry);
  EXPECT_EQ(stage(), UpdateStage::kChecking);
  ASSERT_TRUE(RunUntilStage(UpdateStage::kAvailable));
}

TEST_F(WindowControllerTest, RestartOutsideReadyToRestartDoesNothing) {
  services_.results = {std::optional<Selection>(Update("2.5.0-build.9"))};
  controller_->Check(true);
  ASSERT_TRUE(RunUntilStage(UpdateStage::kAvailable));
  controller_->Action(updatewindow::kRestart);
  EXPECT_EQ(stage(), UpdateStage::kAvailable);
  controller_->Action("no-such-action");
  EXPECT_EQ(stage(), UpdateStage::kAvailable);
}

TEST_F(WindowControllerTest, AnOfferWithAutomaticDownloadsDownloadsUnfocused) {
  services_.auto_download = true;
  services_.results = {std::optional<Selection>(Update("2.5.0-build.9"))};
  controller_->Check(false);
  ASSERT_TRUE(RunUntilStage(UpdateStage::kReadyToRestart));
  EXPECT_EQ(host_.shows, std::vector<bool>{false});  // shown only when ready, unfocused
  EXPECT_EQ(services_.Checks(), 1u);                 // no fresh look without the user
  controller_->Action(updatewindow::kLater);
  EXPECT_TRUE(host_.quit);
  EXPECT_TRUE(ctx_.Done());  // which ends the waiting installation
}

TEST_F(WindowControllerTest, TheAutomaticDownloadBoxFlipsAtOnceAndKeepsWhatTheServiceKept) {
  for (const bool saved : {false, true}) {
    FakeHost host;
    FakeServices services;
    services.pref_ok = saved;
    services.results = {std::optional<Selection>(Update("2.5.0-build.9"))};
    auto [c, cancel] = base::WithCancel(base::Context::Background());
    WindowController controller(host, services, c, cancel);
    controller.Check(true);
    ASSERT_TRUE(host.RunUntil([&] { return controller.model().Stage == UpdateStage::kAvailable; }));
    controller.Action(updatewindow::kAutomaticDownloads);
    EXPECT_TRUE(controller.model().AutomaticDownloads);
    if (!saved) {
      ASSERT_TRUE(host.RunUntil([&] { return !controller.model().AutomaticDownloads; }));
      continue;
    }
    // A download waits for the save to come back; the box keeps the saved value.
    ASSERT_TRUE(host.RunUntil([&] {
      controller.Action(updatewindow::kDownload);
      return controller.model().Stage == UpdateStage::kDownloading;
    }));
    EXPECT_TRUE(controller.model().AutomaticDownloads);
  }
}

TEST_F(WindowControllerTest, SkipQuitsOnlyOnceTheServiceKeptIt) {
  services_.results = {std::optional<Selection>(Update("2.5.0-build.9"))};
  services_.skip_result = base::Err("service unavailable");
  controller_->Check(true);
  ASSERT_TRUE(RunUntilStage(UpdateStage::kAvailable));
  controller_->Action(updatewindow::kSkip);
  ASSERT_TRUE(services_.WaitFailure("skip version"));
  controller_->Action(updatewindow::kRetry);  // the failed skip left the window working
  ASSERT_TRUE(RunUntilStage(UpdateStage::kAvailable));
  EXPECT_FALSE(host_.quit);
  services_.skip_result = {};  // the failed skip's worker is done with it
  controller_->Action(updatewindow::kSkip);
  ASSERT_TRUE(host_.RunUntil([&] { return host_.quit; }));
}

}  // namespace
}  // namespace zuvi::updaterole
