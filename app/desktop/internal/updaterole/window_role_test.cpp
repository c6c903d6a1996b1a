// The update role with its window in this process, on a manual clock: when a plain start that
// nobody asks anything quits.
#include "app/desktop/internal/updaterole/window_role.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/updaterole/in_process_role_test_util.h"
#include "app/desktop/internal/updaterole/scripted_app_test_util.h"
#include "app/desktop/internal/updaterole/scripted_services_test_util.h"
#include "base/clock.h"
#include "base/fs.h"

namespace zuvi::updaterole {
namespace {

constexpr int64_t kWaitMs = 30'000;
constexpr int64_t kIdleMs = 30'000;

class WindowRoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = base::UniqueName(::testing::TempDir() + "zuvi-window-role-");
    ASSERT_TRUE(base::Mkdir(dir_, 0700));
    dir_ = base::Canonical(dir_).value();
  }
  void TearDown() override {
    services_.Release();
    role_.Quit();
    (void)base::RemoveAll(dir_);
  }

  // Starts the role plainly (or in offer mode); its application is not ready until Ready.
  void Start(bool offer = false) {
    auto app =
        std::make_unique<testing::ScriptedApp>(dir_ + "/window.log", std::vector<std::string>{});
    app->HoldStart();
    app_ = app.get();
    WindowRoleOptions o;
    o.update.dir = dir_;
    o.offer = offer;
    o.idle_quit_ms = kIdleMs;
    o.clock = &clock_;
    o.services = &services_;
    auto owned = std::make_shared<std::unique_ptr<WindowApp>>(std::move(app));
    role_.Start(
        o, [owned]() -> base::Result<std::unique_ptr<WindowApp>> { return std::move(*owned); });
  }
  // Lets the application loop start and waits until it runs (the ready step ran before).
  void Ready() {
    app_->OpenStart();
    ASSERT_TRUE(Serving());
  }
  // Whether the loop still runs what is posted to it (a loop that quit never runs it).
  bool Serving() {
    auto ran = std::make_shared<base::Event>();
    app_->Post([ran] { ran->Set(); });
    auto [c, cancel] = base::WithTimeout(base::Context::Background(), kWaitMs);
    while (!ran->IsSet() && !role_.ended() && !c.Done()) {
      auto [step, stop] = base::WithTimeout(c, 10);
      (void)ran->Wait(step);
    }
    return ran->IsSet() && !role_.ended();
  }
  // Waits until the window's log holds text.
  bool WaitForLog(std::string_view text) {
    auto [c, cancel] = base::WithTimeout(base::Context::Background(), kWaitMs);
    return app_->WaitForLog(c, text).has_value();
  }
  std::string Log() { return base::ReadFile(dir_ + "/window.log", 1 << 16).value_or(""); }

  std::string dir_;
  base::ManualClock clock_;
  testing::FakeServices services_;
  testing::ScriptedApp* app_ = nullptr;  // owned by the role
  testing::InProcessRole role_;
};

// Counted from the moment the role can be asked: time spent before that does not count.
TEST_F(WindowRoleTest, APlainStartAskedNothingQuitsThirtySecondsAfterItIsReady) {
  Start();
  auto [c, cancel] = base::WithTimeout(base::Context::Background(), kWaitMs);
  ASSERT_TRUE(app_->entered().Wait(c));
  clock_.Advance(20'000);  // the role is taken, its application still starting
  Ready();
  clock_.Advance(kIdleMs - 1);
  EXPECT_TRUE(Serving());
  clock_.Advance(1);
  ASSERT_TRUE(role_.WaitEnded());
  base::Status result = role_.Join();
  EXPECT_TRUE(result) << result.error().message();
  EXPECT_EQ(Log(), "");  // no window ever
}

TEST_F(WindowRoleTest, APlainStartThatWasAskedOrShowsItsWindowStays) {
  struct Case {
    const char* name;
    const char* command;
    bool newer;  // the service has an update to offer
    const char* log;
  } cases[] = {
      // The user asked to check: the window stays even with nothing to offer.
      {"check", "check", false, "shown focused\nstage 0\nstage 1\n"},
      // An offer with an update shows the window, unfocused, and the user has not engaged.
      {"offer", "offer", true, "stage 0\nshown unfocused\nstage 3\n"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    services_.results = {tc.newer ? std::optional<Selection>(testing::Update("2.5.0-build.9"))
                                  : std::optional<Selection>()};
    Start();
    Ready();
    ASSERT_TRUE(role_.Send(tc.command));
    ASSERT_TRUE(WaitForLog(tc.log)) << Log();
    clock_.Advance(kIdleMs);
    EXPECT_TRUE(Serving());
    EXPECT_EQ(Log(), tc.log);
    ASSERT_TRUE(role_.Send("quit"));
    ASSERT_TRUE(role_.WaitEnded());
    base::Status result = role_.Join();
    EXPECT_TRUE(result) << result.error().message();
    (void)base::RemoveAll(dir_ + "/window.log");
  }
}

// In offer mode there is no such timer: the offer's own check decides.
TEST_F(WindowRoleTest, AnOfferIsNotEndedByTheIdleTimer) {
  services_.hold_check = true;
  services_.results = {std::optional<Selection>(testing::Update("2.5.0-build.9"))};
  Start(/*offer=*/true);
  Ready();
  ASSERT_TRUE(services_.WaitChecks(1));
  clock_.Advance(kIdleMs);
  EXPECT_TRUE(Serving());
  services_.Release();
  ASSERT_TRUE(WaitForLog("shown unfocused\n"));
  EXPECT_TRUE(Serving());
}

}  // namespace
}  // namespace zuvi::updaterole
