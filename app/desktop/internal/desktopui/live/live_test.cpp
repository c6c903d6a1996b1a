#include "app/desktop/internal/desktopui/live/live.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/desktop/internal/desktopui/live/live_browsing.h"
#include "app/desktop/internal/desktopui/live/live_internal.h"
#include "app/desktop/internal/desktopui/live/live_test_util.h"
#include "base/sync.h"

namespace zuvi::desktopui {
namespace {

using testing::FakeClient;
using testing::Items;
using testing::LiveFixture;

class LiveTest : public LiveFixture {};

TEST_F(LiveTest, SeventeenthJobIsRefusedWhileTheWorkerIsHeld) {
  Start();
  auto started = std::make_shared<base::Event>();
  auto release = std::make_shared<base::Event>();
  ASSERT_TRUE(Enqueue(live(), [started, release](const base::Context& ctx) -> Apply {
    started->Set();
    (void)release->Wait(ctx);
    return nullptr;
  }));
  ASSERT_TRUE(started->Wait(base::Context::Background()).has_value());
  for (int i = 0; i < 16; ++i) {
    EXPECT_TRUE(Enqueue(live(), [](const base::Context&) -> Apply { return nullptr; })) << i;
  }
  EXPECT_EQ(live().message, "");
  EXPECT_FALSE(Enqueue(live(), [](const base::Context&) -> Apply { return nullptr; }));
  EXPECT_EQ(live().message, "操作正在处理中，请稍后重试。");
  release->Set();
}

TEST_F(LiveTest, SecondMutationWhileBusyIsDroppedAndBusyShowsAfter120ms) {
  fake->Hold("Status");  // keep the history load out of the way
  Start();
  desk->Poll();
  auto release = std::make_shared<base::Event>();
  auto runs = std::make_shared<std::atomic<int>>(0);
  Mutate(v(), [release, runs](const base::Context& ctx) -> base::Status {
    ++*runs;
    return release->Wait(ctx);
  });
  ASSERT_TRUE(live().busy);
  Mutate(v(), [runs](const base::Context&) -> base::Status {
    ++*runs;
    return {};
  });
  EXPECT_FALSE(ShowBusy(live()));
  clock.Advance(119);
  EXPECT_FALSE(ShowBusy(live()));
  clock.Advance(1);
  EXPECT_TRUE(ShowBusy(live()));
  release->Set();
  ASSERT_TRUE(PumpUntil([&] { return !live().busy; }));
  EXPECT_EQ(runs->load(), 1);
  EXPECT_EQ(live().message, "");
  fake->Release("Status");
}

TEST_F(LiveTest, FailedMutationShowsItsMessageAsAnErrorToast) {
  Start();
  Mutate(v(), [](const base::Context&) -> base::Status {
    return base::Err(api::NewError("busy", "conflict", 409));
  });
  ASSERT_TRUE(PumpUntil([&] { return !live().busy; }));
  EXPECT_EQ(live().message, "数据已变化。请刷新后重试。");
  ASSERT_EQ(v().toasts.items().size(), 1u);
  EXPECT_EQ(v().toasts.items()[0].id, "live-message");
  EXPECT_EQ(v().toasts.items()[0].options.Status, "error");
}

TEST_F(LiveTest, EventsRaiseTheirSignals) {
  struct Case {
    std::string kind;
    bool changed, ops, audit;
  };
  const Case cases[] = {
      {"history", true, true, false},     {"sent", true, true, false},
      {"operations", false, true, false}, {"audit", false, false, true},
      {"peers", true, false, false},      {"candidates", true, false, false},
      {"config", true, false, false},     {"something-else", false, false, false},
  };
  fake->Hold("Status");
  Start();
  int pushed = 0;
  for (const Case& c : cases) {
    live().core->changed.Take();
    live().core->ops_changed.Take();
    live().core->audit_changed.Take();
    int seen = waker->count();
    fake->PushEvent(c.kind);
    ASSERT_TRUE(fake->WaitDelivered(++pushed));
    EXPECT_EQ(live().core->changed.pending(), c.changed) << c.kind;
    EXPECT_EQ(live().core->ops_changed.pending(), c.ops) << c.kind;
    EXPECT_EQ(live().core->audit_changed.pending(), c.audit) << c.kind;
    // A raised signal woke the window; a kind that raises nothing did not.
    EXPECT_EQ(waker->count() > seen, c.changed || c.ops || c.audit) << c.kind;
  }
  fake->Release("Status");
}

TEST_F(LiveTest, RecoveryIsRaisedOncePerOutage) {
  Start();
  fake->WaitStreamOpens(1);
  ASSERT_TRUE(Settle());
  ASSERT_FALSE(live().core->recovery.pending());
  auto wait_reconnects = [&](int n) {
    while (live().core->reconnect_waits.load() < n) std::this_thread::yield();
  };
  // The open stream ends and the service stays away: one recovery.
  fake->RefuseStreams(true);
  fake->EndStream();
  wait_reconnects(1);
  EXPECT_TRUE(live().core->recovery.Take());
  // Every reconnect fails: no further recovery, so no load is cancelled again.
  for (int i = 2; i <= 6; ++i) {
    clock.Advance(1'000);
    wait_reconnects(i);
    EXPECT_FALSE(live().core->recovery.pending()) << "reconnect " << i;
  }
  EXPECT_EQ(fake->stream_opens(), 6);
  // The service is back; the stream opens and later ends: one more recovery.
  fake->RefuseStreams(false);
  clock.Advance(1'000);
  fake->WaitStreamOpens(7);
  fake->EndStream();
  wait_reconnects(7);
  EXPECT_TRUE(live().core->recovery.pending());
  desk->Poll();
  EXPECT_TRUE(live().history_invalid || live().loading);
}

TEST_F(LiveTest, FirstFailingOpenRaisesRecovery) {
  fake->RefuseStreams(true);
  Start();
  while (live().core->reconnect_waits.load() < 1) std::this_thread::yield();
  EXPECT_TRUE(live().core->recovery.Take());
  clock.Advance(1'000);
  while (live().core->reconnect_waits.load() < 2) std::this_thread::yield();
  EXPECT_FALSE(live().core->recovery.pending());
}

// A service that stops after the window was connected is away, over the history the window still
// shows, until a load reaches it again; a service that answers but fails a search is not away,
// and neither is one the window never reached.
TEST_F(LiveTest, AStoppedServiceIsAwayOverTheHistoryShownUntilItAnswersAgain) {
  fake->SetItems(Items(5));
  Start();
  ASSERT_TRUE(PumpUntil([&] { return live().loaded; }));
  ASSERT_TRUE(Settle());
  EXPECT_FALSE(ServiceAway(live()));

  const int status_reads = fake->calls("Status");
  fake->Stop();
  ASSERT_TRUE(PumpUntil([&] { return ServiceAway(live()); }));
  EXPECT_EQ(RowIDs().size(), 5u) << "the rows stay";
  // Every retry while it is down keeps it away.
  ASSERT_TRUE(Settle());
  clock.Advance(kHistoryRetryMs + 1);
  ASSERT_TRUE(
      PumpUntil([&] { return fake->calls("Status") > status_reads + 1 && !live().loading; }));
  EXPECT_TRUE(ServiceAway(live()));

  fake->Restart();
  clock.Advance(kHistoryRetryMs + 1);
  ASSERT_TRUE(PumpUntil([&] { return !ServiceAway(live()); }));
  EXPECT_EQ(RowIDs().size(), 5u);
}

TEST_F(LiveTest, AServiceThatAnswersOrWasNeverReachedIsNotAway) {
  struct Case {
    const char* what;
    bool loaded_first;    // a page was loaded before the call began to fail
    const char* failing;  // the call that fails
  };
  const Case cases[] = {
      {"a search fails while the service answers its status", true, "SearchHistory"},
      {"the service was never reached", false, "Status"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake = std::make_shared<FakeClient>();
    fake->SetItems(Items(3));
    if (!c.loaded_first) fake->Fail(c.failing, base::Error(api::kErrServiceNotRunning));
    Start();
    if (c.loaded_first) {
      ASSERT_TRUE(PumpUntil([&] { return live().loaded; }));
      ASSERT_TRUE(Settle());
      fake->Fail(c.failing, base::Error(api::kErrServiceNotRunning));
      fake->EndStream();  // the reconnection reads the history again
    }
    ASSERT_TRUE(PumpUntil([&] { return !live().read_error.empty(); }));
    EXPECT_EQ(live().loaded, c.loaded_first);
    EXPECT_FALSE(ServiceAway(live()));
    desk->Close();
  }
}

TEST_F(LiveTest, CloseTwiceJoinsEveryThreadAndLaterWakesDoNothing) {
  fake->Hold("SearchHistory");
  Start();
  desk->Poll();
  ASSERT_TRUE(fake->WaitHeld("SearchHistory"));
  EXPECT_GE(live().core->tasks.running(), 3u);
  desk->Close();
  EXPECT_EQ(live().core->tasks.running(), 0u);
  desk->Close();
  EXPECT_TRUE(live().core->ctx.Done());
  int seen = waker->count();
  live().core->Wake();
  EXPECT_EQ(waker->count(), seen);
  EXPECT_FALSE(Enqueue(live(), [](const base::Context&) -> Apply { return nullptr; }));
  fake->Release("SearchHistory");
}

TEST_F(LiveTest, ScheduleWakeArmsOneTimerForTheNearestDeadline) {
  fake->Hold("Status");
  Start();
  desk->Poll();  // the first load is in flight and held
  LiveState& l = live();
  struct Case {
    const char* name;
    std::function<void()> set;
    int64_t want;  // ms after now; 0: none
  };
  int64_t now = clock.Now();
  const Case cases[] = {
      {"nothing due",
       [&] {
         l.loading = true;
         l.foreground_loading = false;
         l.detail_loading_since = 0;
       },
       0},
      {"loading threshold",
       [&] {
         l.foreground_loading = true;
         l.loading_since = now - 20;
       },
       100},
      {"detail threshold",
       [&] {
         l.foreground_loading = false;
         l.detail_loading_since = now - 119;
       },
       1},
      {"passed threshold", [&] { l.detail_loading_since = now - 500; }, 0},
      {"refresh when idle",
       [&] {
         l.loading = false;
         l.next_refresh = now + 30'000;
         l.page_retry = now + 2'000;
       },
       30'000},
      {"retry later than refresh",
       [&] {
         l.next_refresh = now + 1'000;
         l.page_retry = now + 2'000;
       },
       2'000},
      {"busy threshold",
       [&] {
         l.busy = true;
         l.busy_since = now;
       },
       120},
      {"ops refresh",
       [&] {
         l.busy = false;
         l.next_refresh = l.page_retry = 0;
         l.ops_next_refresh = now + 700;
       },
       700},
  };
  for (const Case& c : cases) {
    c.set();
    EXPECT_EQ(NextWakeDeadline(v()), c.want == 0 ? 0 : now + c.want) << c.name;
  }
  l.ops_next_refresh = 0;
  l.busy = true;
  l.busy_since = now;
  ScheduleWake(v());
  size_t armed = clock.PendingTimers();
  ScheduleWake(v());  // same deadline: the running timer stays, no second one
  EXPECT_EQ(clock.PendingTimers(), armed);
  EXPECT_EQ(l.core->wake_due, now + 120);
  int seen = waker->count();
  clock.Advance(120);
  EXPECT_GT(waker->count(), seen);
  l.busy = false;
  fake->Release("Status");
}

// A page's deadline that stays past after the frame it woke arms no further timer.
TEST_F(LiveTest, AnOverdueDeadlineWakesOneFrameAndArmsNothingMore) {
  Start();
  ASSERT_TRUE(Settle());
  const int64_t past = clock.Now() - 5'000;
  v().commands.Handle<cmd::NextPageDeadline>([past](const ViewState&) { return past; });
  ExpectOneWakeForAnOverdueDeadline(past);
}

// Polls until the model is idle, for at most 30 s; the answers that make it so may bring no wake
// (a task ends after its answer woke the window).
[[nodiscard]] bool PollUntilIdle(Desktop& desk) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    desk.Poll();
    if (desk.Idle()) return true;
    std::this_thread::yield();
  }
  return false;
}

// Idle only while nothing the model asked of the service is in flight or waiting to be applied:
// a job queued or running, its answer until the poll that applies it, a load on a task of its
// own, an event from the service that no poll has looked at.
TEST_F(LiveTest, IdleOnlyWhileNothingIsInFlightOrWaitingToBeApplied) {
  fake->SetItems(Items(2));
  Start();
  ASSERT_TRUE(PollUntilIdle(*desk));
  EXPECT_TRUE(live().loaded);

  auto started = std::make_shared<base::Event>();
  auto release = std::make_shared<base::Event>();
  auto applied = std::make_shared<bool>(false);
  ASSERT_TRUE(Enqueue(live(), [started, release, applied](const base::Context& ctx) -> Apply {
    started->Set();
    (void)release->Wait(ctx);
    return [applied](ViewState&) { *applied = true; };
  }));
  EXPECT_FALSE(desk->Idle()) << "queued";
  ASSERT_TRUE(started->Wait(base::Context::Background()).has_value());
  EXPECT_FALSE(desk->Idle()) << "running";
  int seen = waker->count();
  release->Set();
  ASSERT_TRUE(waker->WaitPast(seen));
  EXPECT_FALSE(desk->Idle()) << "answered, not applied";
  desk->Poll();
  EXPECT_TRUE(*applied);
  EXPECT_TRUE(desk->Idle()) << "applied";

  fake->Hold("Status");
  seen = waker->count();
  fake->PushEvent("history");
  ASSERT_TRUE(fake->WaitDelivered(1));
  ASSERT_TRUE(waker->WaitPast(seen));
  EXPECT_FALSE(desk->Idle()) << "an event not looked at";
  desk->Poll();  // the event asks for the history again
  ASSERT_TRUE(fake->WaitHeld("Status"));
  EXPECT_FALSE(desk->Idle()) << "a load in flight";
  fake->Release("Status");
  EXPECT_TRUE(PollUntilIdle(*desk));
}

}  // namespace
}  // namespace zuvi::desktopui
