// The tray runtime over in-memory fakes: status, service start and stop, supervision, restart,
// close, and the view roles' launching and closing.
#include "app/desktop/internal/helper/runtime.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/desktop/internal/helper/fakes_test_util.h"

namespace zuvi::helper {
namespace {

using testing::Within;
using testing::World;

// Waits (bounded) until pred holds.
template <typename Pred>
bool Eventually(Pred pred, int64_t ms = 10'000) {
  base::Context ctx = Within(ms);
  while (!pred()) {
    if (!ctx.SleepFor(2)) return false;
  }
  return true;
}

TEST(TrayRuntimeTest, StatusOfAProfileWhoseSetupIsPending) {
  World w(/*setup_required=*/true);
  EXPECT_TRUE(w.rt->Paused());
  RoleStatus s = w.rt->Status();
  EXPECT_TRUE(s.paused);
  EXPECT_TRUE(s.setup_required);
  EXPECT_EQ(s.service_pid, 0);
  EXPECT_EQ(base::json::Marshal(s).value(),
            "{\"ready\":false,\"setup_required\":true,\"paused\":true,\"visible\":false,"
            "\"service_pid\":0,\"shortcut\":{\"requested\":\"\",\"effective\":\"\",\"error\":\"\"},"
            "\"login_enabled\":false,\"login_error\":\"\",\"updates\":{\"supported\":false,"
            "\"owner\":\"\",\"auto_check_update\":false,\"auto_download_update\":false}}");
}

TEST(TrayRuntimeTest, ServicePidOnlyForAServiceOfThisProfile) {
  World w;
  w.service->running = true;
  EXPECT_EQ(w.rt->Status().service_pid, 4242);
  w.service->directory = "/another";
  EXPECT_EQ(w.rt->Status().service_pid, 0);
  std::string json = base::json::Marshal(w.rt->Status()).value();
  EXPECT_EQ(json.find("\"paused\""), std::string::npos) << json;
  EXPECT_EQ(json.find("\"focused\""), std::string::npos) << json;
  EXPECT_EQ(json.find("clipboard_unavailable"), std::string::npos) << json;
}

TEST(TrayRuntimeTest, AStartWaitsForTheNativeSide) {
  World w;
  base::Status st = w.rt->StartMeasured(Within(30), "");
  EXPECT_TRUE(!st && st.error().Is(base::kDeadlineExceeded)) << st.error().message();
  EXPECT_EQ(w.service->acquires, 0);
}

TEST(TrayRuntimeTest, StartRefusals) {
  World w(/*setup_required=*/true);
  w.rt->MarkNativeReady();
  EXPECT_TRUE(w.rt->StartMeasured(Within(5'000), "").error().Is(kErrSetupRequired));
  w.setup->required = false;
  EXPECT_TRUE(w.rt->StartMeasured(Within(5'000), "").error().Is(kErrPaused));
  EXPECT_EQ(w.service->acquires, 0);
  // A start with a mode still runs while paused, and clears the pause.
  ASSERT_TRUE(w.rt->StartMeasured(Within(5'000), "finish-setup"));
  EXPECT_FALSE(w.rt->Paused());
  EXPECT_TRUE(w.rt->IsReadyFast());
}

TEST(TrayRuntimeTest, SetupIsCompletedFirstForAStartWithAMode) {
  struct Case {
    std::string mode;
    int skipped;
  } cases[] = {{"finish-setup", 0}, {"skip-migration", 1}};
  for (const Case& c : cases) {
    World w(/*setup_required=*/true);
    w.rt->MarkNativeReady();
    ASSERT_TRUE(w.rt->StartMeasured(Within(5'000), c.mode));
    EXPECT_EQ(w.setup->completes, 1) << c.mode;
    EXPECT_EQ(w.setup->skipped, c.skipped) << c.mode;
    EXPECT_EQ(w.service->acquires, 1);
  }
}

TEST(TrayRuntimeTest, AStartedRuntimeIsNotStartedAgain) {
  World w;
  w.rt->MarkNativeReady();
  ASSERT_TRUE(w.rt->StartMeasured(Within(5'000), ""));
  ASSERT_TRUE(w.rt->StartMeasured(Within(5'000), ""));
  EXPECT_EQ(w.service->acquires, 1);
  EXPECT_EQ(w.service->enables, 1);
  EXPECT_TRUE(w.rt->Status().ready);
}

TEST(TrayRuntimeTest, AServiceWithoutClipboardAccessStillStarts) {
  World w;
  w.service->enable_error = api::NewError("no clipboard", "clipboard_unsupported", 409);
  w.rt->MarkNativeReady();
  ASSERT_TRUE(w.rt->StartMeasured(Within(5'000), ""));
  RoleStatus s = w.rt->Status();
  EXPECT_TRUE(s.ready);
  EXPECT_TRUE(s.clipboard_unavailable);
}

TEST(TrayRuntimeTest, AFailingClipboardBridgeStopsTheServiceJustStarted) {
  World w;
  w.service->enable_error = api::NewError("bridge broken", "internal", 500);
  w.rt->MarkNativeReady();
  base::Status st = w.rt->StartMeasured(Within(5'000), "");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "bridge broken");
  EXPECT_EQ(w.service->stops, 1);
  EXPECT_FALSE(w.rt->OwnsService());
  EXPECT_FALSE(w.rt->Status().ready);
}

TEST(TrayRuntimeTest, AsyncStartupRunsOnceAndReportsItsFailureOnce) {
  World w;
  w.service->acquire_error = base::Error(std::string("vazez exited before readiness"));
  w.rt->BeginAsyncStartup("");
  w.rt->BeginAsyncStartup("");  // pending: nothing new
  w.rt->MarkNativeReady();
  auto [existed, err] = w.rt->AwaitAsyncStartup(Within(5'000));
  EXPECT_TRUE(existed);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().message(), "vazez exited before readiness");
  EXPECT_EQ(w.service->acquires, 1);
  auto [again, none] = w.rt->AwaitAsyncStartup(Within(5'000));
  EXPECT_FALSE(again);

  // A successful attempt forgets itself.
  w.service->acquire_error.reset();
  w.rt->BeginAsyncStartup("");
  ASSERT_TRUE(Eventually([&] { return w.rt->IsReadyFast(); }));
  ASSERT_TRUE(Eventually([&] { return !w.rt->AwaitAsyncStartup(Within(5'000)).first; }));
}

TEST(TrayRuntimeTest, SupervisionRestartsAKilledService) {
  World w(false, /*supervise_ms=*/5);
  w.rt->MarkNativeReady();
  ASSERT_TRUE(w.rt->StartMeasured(Within(5'000), ""));
  std::thread sup([&] { w.rt->Supervise(); });
  {
    std::lock_guard lock(w.service->mu);
    w.service->owned_exited = true;
    w.service->running = false;
  }
  EXPECT_TRUE(Eventually([&] {
    std::lock_guard lock(w.service->mu);
    return w.service->acquires == 2;
  }));
  EXPECT_TRUE(Eventually([&] { return w.rt->IsReadyFast(); }));
  w.cancel();
  sup.join();
}

TEST(TrayRuntimeTest, SupervisionRestartsAReusedServiceThatStopsAnswering) {
  World w(false, /*supervise_ms=*/5);
  w.service->standalone = true;
  w.rt->MarkNativeReady();
  ASSERT_TRUE(w.rt->StartMeasured(Within(5'000), ""));
  EXPECT_FALSE(w.rt->OwnsService());
  std::thread sup([&] { w.rt->Supervise(); });
  {
    std::lock_guard lock(w.service->mu);
    w.service->running = false;
  }
  EXPECT_TRUE(Eventually([&] {
    std::lock_guard lock(w.service->mu);
    return w.service->acquires == 2;
  }));
  w.cancel();
  sup.join();
}

// A service that does not start is started again after pauses that double from the supervision
// tick up to its cap, and every failed start is logged with its cause; once a start works the
// pauses are the tick again.
TEST(TrayRuntimeTest, SupervisionBacksOffFromAServiceThatDoesNotStart) {
  base::ManualClock clock;
  World w(false, /*supervise_ms=*/2'000, nullptr, "/profile", "", {}, &clock);
  const base::Error cause("vazez exited before readiness: exit status 1: open the engine");
  {
    std::lock_guard lock(w.service->mu);
    w.service->acquire_error = cause;
  }
  w.rt->MarkNativeReady();
  ASSERT_FALSE(w.rt->StartMeasured(Within(5'000), ""));
  const auto acquires = [&] {
    std::lock_guard lock(w.service->mu);
    return w.service->acquires;
  };
  const auto logged = [&] {
    std::lock_guard lock(w.log_mu);
    return w.log;
  };
  std::thread sup([&] { w.rt->Supervise(); });
  // Advances the clock to the next start, which must not come a millisecond before pause_ms,
  // and waits until the supervision sleeps again.
  size_t lines = logged().size();
  const auto next_start = [&](int64_t pause_ms, bool fails) {
    const int before = acquires();
    ASSERT_TRUE(Eventually([&] { return clock.PendingTimers() == 1; }));
    clock.Advance(pause_ms - 1);
    EXPECT_EQ(acquires(), before) << "started before its pause of " << pause_ms << " ms";
    clock.Advance(1);
    ASSERT_TRUE(Eventually([&] { return acquires() == before + 1; })) << pause_ms;
    if (fails) {
      ASSERT_TRUE(Eventually([&] { return logged().size() == lines + 2; })) << pause_ms;
      lines += 2;
    }
  };
  for (int64_t pause_ms : {2'000, 4'000, 8'000, 16'000, 32'000, 60'000, 60'000}) {
    next_start(pause_ms, true);
    if (HasFatalFailure()) break;
  }
  const std::vector<std::string> log = logged();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], "helper: the service did not start: " + cause.message());
  EXPECT_EQ(log[1], "helper: the service did not start: " + cause.message());
  EXPECT_EQ(log[2], "helper: the service is started again in 4000 ms");
  EXPECT_EQ(log.back(), "helper: the service is started again in 60000 ms");

  // The service starts at last; when it is gone again it is restarted at the next tick.
  {
    std::lock_guard lock(w.service->mu);
    w.service->acquire_error.reset();
  }
  next_start(60'000, false);
  ASSERT_TRUE(Eventually([&] { return w.rt->IsReadyFast(); }));
  // What a successful start runs beside (the panel's prewarm) has ended.
  ASSERT_TRUE(w.rt->SettleBackground(Within(10'000)));
  {
    std::lock_guard lock(w.service->mu);
    w.service->owned_exited = true;
    w.service->running = false;
  }
  next_start(2'000, false);
  w.cancel();
  sup.join();
}

// While another process holds the profile, a supervised start gives up at once instead of
// starting the service again and again within its acquisition, so the supervision's doubling
// pauses space those starts too; a start the user asked for still waits for the profile.
TEST(TrayRuntimeTest, SupervisionSpacesTheStartsWhileTheProfileIsInUse) {
  base::ManualClock clock;
  World w(false, /*supervise_ms=*/2'000, nullptr, "/profile", "", {}, &clock);
  w.rt->MarkNativeReady();
  ASSERT_TRUE(w.rt->StartMeasured(Within(5'000), ""));
  {
    std::lock_guard lock(w.service->mu);
    w.service->owned_exited = true;
    w.service->running = false;
    w.service->acquire_error =
        base::Error("vazez: the profile /profile is in use by another process");
  }
  const auto acquires = [&] {
    std::lock_guard lock(w.service->mu);
    return w.service->acquires;
  };
  std::thread sup([&] { w.rt->Supervise(); });
  for (int64_t pause_ms : {2'000, 4'000, 8'000, 16'000}) {
    const int before = acquires();
    ASSERT_TRUE(Eventually([&] { return clock.PendingTimers() == 1; })) << pause_ms;
    clock.Advance(pause_ms - 1);
    EXPECT_EQ(acquires(), before) << "started before its pause of " << pause_ms << " ms";
    clock.Advance(1);
    ASSERT_TRUE(Eventually([&] { return acquires() == before + 1; })) << pause_ms;
  }
  w.cancel();
  sup.join();
  std::lock_guard lock(w.service->mu);
  ASSERT_EQ(w.service->in_use.size(), 5u);
  EXPECT_EQ(w.service->in_use[0], WhileInUse::kWait);
  for (size_t i = 1; i < w.service->in_use.size(); ++i) {
    EXPECT_EQ(w.service->in_use[i], WhileInUse::kGiveUp) << i;
  }
}

TEST(TrayRuntimeTest, AStoppedRuntimeIsNotSupervised) {
  World w(false, /*supervise_ms=*/5);
  w.rt->MarkNativeReady();
  ASSERT_TRUE(w.rt->StartMeasured(Within(5'000), ""));
  ASSERT_TRUE(w.rt->StopRuntime(false, [](OwnedService& s) { return s.Stop(); }));
  std::thread sup([&] { w.rt->Supervise(); });
  // Several ticks pass: the supervision loop sleeps on the root context.
  (void)Within(60).SleepFor(60);
  w.cancel();
  sup.join();
  EXPECT_EQ(w.service->acquires, 1);
  EXPECT_EQ(w.service->stops, 1);
}

TEST(TrayRuntimeTest, AnIndependentServiceBlocksAnOwnedStop) {
  World w;
  w.service->running = true;
  w.service->independent = true;
  base::Status st = w.rt->StopRuntime(true, [](OwnedService& s) { return s.Stop(); });
  EXPECT_TRUE(st.error().Is(kErrIndependentService));
}

TEST(TrayRuntimeTest, RestartWhileAnotherOperationRunsFailsAtOnce) {
  World w;
  w.rt->MarkNativeReady();
  base::Event launching, release;
  w.roles->on_launch = [&](std::string_view role) {
    if (role != "gui") return;
    launching.Set();
    (void)release.Wait(Within(10'000));
  };
  std::thread open([&] { (void)w.rt->OpenGUIAction(Within(10'000), ""); });
  ASSERT_TRUE(launching.Wait(Within(10'000)));
  EXPECT_TRUE(w.rt->Restart(true, "").error().Is(kErrOperationInProgress));
  release.Set();
  open.join();
}

TEST(TrayRuntimeTest, RestartReopensTheMainWindowAfterARuntimeRestart) {
  World w;
  w.rt->MarkNativeReady();
  ASSERT_TRUE(w.rt->StartMeasured(Within(5'000), ""));
  w.roles->roles["cue"].running = true;
  ASSERT_TRUE(w.rt->Restart(true, "devices"));
  EXPECT_EQ(w.service->acquires, 2);
  EXPECT_EQ(w.service->stops, 1);
  EXPECT_EQ(w.roles->Commands("cue"), (std::vector<std::string>{"quit"}));
  std::vector<std::string> gui = w.roles->Commands("gui");
  ASSERT_FALSE(gui.empty());
  EXPECT_EQ(gui.back(), "activate");
  std::lock_guard lock(w.roles->mu);
  EXPECT_EQ(w.roles->calls.back().payload, "\"devices\"");
}

TEST(TrayRuntimeTest, RestartRefusedWhilePaused) {
  World w(/*setup_required=*/true);
  EXPECT_TRUE(w.rt->Restart(false, "").error().Is(kErrPausedForMigration));
}

TEST(TrayRuntimeTest, CloseWithNothingOwnedTouchesNothing) {
  World w;
  w.rt->Close();
  std::lock_guard lock(w.roles->mu);
  EXPECT_TRUE(w.roles->calls.empty());
  EXPECT_EQ(w.service->stops, 0);
}

TEST(TrayRuntimeTest, CloseQuitsTheViewsAndStopsTheOwnedService) {
  World w;
  w.rt->MarkNativeReady();
  ASSERT_TRUE(w.rt->StartMeasured(Within(5'000), ""));
  w.roles->roles["gui"].running = true;
  w.rt->Close();
  w.rt->Close();  // a second call is accepted
  EXPECT_EQ(w.service->stops, 1);
  EXPECT_FALSE(w.roles->roles["gui"].running);
  EXPECT_FALSE(w.rt->Status().ready);
}

TEST(TrayRuntimeTest, AnAsynchronousRequestEndsAtItsLimitOrWithTheHelper) {
  World w;
  // A request that waits on its context alone: its limit ends it, and nobody hears of it.
  base::Event timed_out;
  w.rt->NativeAsync(
      [&](const base::Context& c) -> base::Status {
        base::Status waited = base::Event().Wait(c);
        if (!waited && waited.error().Is(base::kDeadlineExceeded)) timed_out.Set();
        return waited;
      },
      50);
  EXPECT_TRUE(timed_out.Wait(Within(10'000)));
  // The helper's end cancels the ones still running, however long their limit.
  base::Event cancelled;
  w.rt->NativeAsync([&](const base::Context& c) -> base::Status {
    base::Status waited = base::Event().Wait(c);
    if (!waited && waited.error().Is(base::kCanceled)) cancelled.Set();
    return waited;
  });
  w.cancel();
  EXPECT_TRUE(cancelled.Wait(Within(10'000)));
  EXPECT_TRUE(w.rt->SettleBackground(Within(10'000)));
}

TEST(ViewRolesTest, LaunchReusesARunningRoleAndRetiresOnlyViewsOfAPreviousBuild) {
  World w;
  w.roles->roles["gui"] = {true, 5, false, false, false};
  auto running = w.rt->LaunchRoleWithExit(Within(5'000), "gui", {}, {});
  ASSERT_TRUE(running);
  EXPECT_EQ(running->info.pid, 5);
  EXPECT_EQ(running->exit, nullptr);

  w.roles->roles["gui"] = {true, 6, false, false, true};
  auto fresh = w.rt->LaunchRoleWithExit(Within(5'000), "gui", {}, {});
  ASSERT_TRUE(fresh) << fresh.error().message();
  EXPECT_NE(fresh->exit, nullptr);

  w.roles->roles["cue"] = {true, 7, false, false, true};
  auto cue = w.rt->LaunchRoleWithExit(Within(5'000), "cue", {}, {});
  EXPECT_TRUE(!cue && cue.error().Is(desktopprocess::kErrPreviousBuild));
}

TEST(ViewRolesTest, CloseViewsWaitsUntilTheRolesAreGone) {
  World w;
  EXPECT_TRUE(w.rt->CloseViews(Within(5'000), {"gui", "cue"}));  // none runs
  w.roles->roles["stack"] = {true, 9, false, /*keeps_answering=*/true, false};
  base::Status st = w.rt->CloseViews(Within(100), {"stack"});
  EXPECT_TRUE(!st && st.error().Is(base::kDeadlineExceeded));
}

// A role that cannot be told to quit leaves the others to be closed all the same, and the
// closing ends with that role's failure.
TEST(ViewRolesTest, CloseViewsClosesTheOthersPastARoleThatCannotBeTold) {
  World w;
  w.roles->roles["gui"] = {true, 5, false, false, true};
  w.roles->roles["quick-panel"] = {true, 6, false, false, false};
  w.roles->refusing["gui"] = "desktop IPC owner identity mismatch";
  base::Status st = w.rt->CloseViews(Within(5'000), {"gui", "quick-panel", "cue"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "desktop IPC owner identity mismatch");
  EXPECT_EQ(w.roles->Commands("quick-panel"), (std::vector<std::string>{"quit"}));
  EXPECT_FALSE(w.roles->roles["quick-panel"].running);
}

TEST(ViewRolesTest, PrewarmOnlyWhenReady) {
  World w;
  w.rt->PrewarmPanel();
  EXPECT_TRUE(w.roles->launches.empty());
  w.rt->MarkNativeReady();
  ASSERT_TRUE(w.rt->StartMeasured(Within(5'000), ""));
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(w.roles->mu);
    return w.roles->launches == std::vector<std::string>{"quick-panel"};
  }));
}

}  // namespace
}  // namespace zuvi::helper
