#include <gtest/gtest.h>

#include <thread>

#include "app/desktop/internal/stackhelper/stack_test_util.h"

namespace zuvi::stackhelper {
namespace {

using testing::Harness;

class PasteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* id : {"h1", "h2", "h3"}) h.reader->Add(id, std::string("text ") + id);
  }
  std::string Failure(const base::Status& st) { return st ? "" : st.error().message(); }
  size_t SpawnedCount() {
    std::lock_guard lock(h.mu);
    return h.spawned.size();
  }
  Harness h;
};

TEST_F(PasteTest, PastesTheCurrentItemWithCaptureAndKeystrokeOnTheMainThread) {
  h.Started({"h1", "h2"});
  h.stack->Step(1);
  ASSERT_TRUE(h.Paste());
  EXPECT_EQ(h.applier->applied(), (std::vector<std::string>{"h2"}));
  EXPECT_EQ(h.platform->calls(), (std::vector<std::string>{"capture", "paste"}));
  EXPECT_TRUE(h.platform->AllOn(std::this_thread::get_id()));
  Snapshot s = h.stack->Status();
  EXPECT_EQ(s.LastEvent, "pasted");
  ASSERT_EQ(s.Items.size(), 1u);
  EXPECT_EQ(s.Items[0].HistoryID, "h1");
  EXPECT_EQ(s.Index, 0);
}

TEST_F(PasteTest, FailuresKeepTheItemAndReportTheirText) {
  struct Case {
    std::string name;
    std::function<void(Harness&)> arrange;
    std::string error;
    size_t platform_calls;  // a capture, when the dispatch got that far
  };
  const Case cases[] = {
      {"clipboard changes while waiting for readiness",
       [](Harness& x) {
         x.platform->ready_script = {false, false};
         x.on_pause = [&x] { x.applier->Overwrite(); };
       },
       "clipboard changed", 1},
      {"never ready", [](Harness& x) { x.platform->never_ready = true; },
       "quick panel: target focus changed", 1},
      {"capture fails",
       [](Harness& x) {
         x.platform->capture_error = base::Error(quickpanel::kErrTargetUnavailable);
       },
       "quick panel: target unavailable", 1},
      {"apply fails",
       [](Harness& x) { x.applier->fail = base::Error(quickpanel::kErrInputUnavailable); },
       "quick panel: input unavailable", 1},
      {"no clipboard applier", [](Harness& x) { x.stack->SetRuntime(x.platform, nullptr); },
       "floating stack: clipboard unavailable", 0},
      {"no platform", [](Harness& x) { x.stack->SetRuntime(nullptr, x.applier); },
       "floating stack: platform unavailable", 0},
  };
  for (const Case& c : cases) {
    Harness x;
    x.reader->Add("h1", "one");
    x.Started({"h1"});
    c.arrange(x);
    base::Status st = x.Paste();
    EXPECT_EQ(Failure(st), c.error) << c.name;
    Snapshot s = x.stack->Status();
    EXPECT_TRUE(s.Active) << c.name;
    EXPECT_EQ(s.Items.size(), 1u) << c.name;
    EXPECT_EQ(s.Error, c.error) << c.name;
    EXPECT_EQ(s.LastEvent, "paste_failed") << c.name;
    EXPECT_EQ(x.platform->calls().size(), c.platform_calls) << c.name;
  }
}

TEST_F(PasteTest, TheReadinessWaitPollsEveryFifteenMillisecondsForOneSecond) {
  h.platform->never_ready = true;
  h.Started({"h1"});
  const int64_t start = h.clock.Now();
  EXPECT_FALSE(h.Paste());
  const int64_t waited = h.clock.Now() - start;
  EXPECT_GE(waited, 1'000);
  EXPECT_LT(waited, 1'015);
  EXPECT_EQ(h.platform->ready_calls, 1 + (waited + 14) / 15);
}

TEST_F(PasteTest, AReadyTargetAfterAFewPollsGetsThePaste) {
  h.platform->ready_script = {false, false, false};
  h.Started({"h1"});
  ASSERT_TRUE(h.Paste());
  EXPECT_EQ(h.platform->ready_calls, 4);
  EXPECT_EQ(h.platform->calls(), (std::vector<std::string>{"capture", "paste"}));
}

TEST_F(PasteTest, TheNextAttemptClearsTheError) {
  h.platform->never_ready = true;
  h.Started({"h1"});
  EXPECT_FALSE(h.Paste());
  h.platform->never_ready = false;
  ASSERT_TRUE(h.Paste());
  EXPECT_EQ(h.stack->Status().Error, "");
}

TEST_F(PasteTest, InterceptedCtrlVWaitsOnlyForTheTakenKeyThenPastesDirectly) {
  h.Started({"h1", "h2"});
  ASSERT_TRUE(h.intercept_press);
  h.platform->direct_script = {false, false};  // V still down for two polls
  h.intercept_press();
  h.RunSpawned();
  EXPECT_EQ(h.platform->calls(), (std::vector<std::string>{"capture", "paste_direct"}));
  EXPECT_EQ(h.platform->direct_ready_calls, 3);
  EXPECT_EQ(h.platform->ready_calls, 0) << "a held Ctrl does not hold the paste back";
  EXPECT_EQ(h.stack->Status().Items.size(), 1u);
}

// A V held past the wait would have swallowed the keystroke: nothing is sent and the item stays.
TEST_F(PasteTest, AnInterceptedPressHeldTooLongPastesNothingAndKeepsTheItem) {
  h.Started({"h1", "h2"});
  h.platform->v_held = true;
  h.intercept_press();
  h.RunSpawned();
  EXPECT_EQ(h.platform->calls(), (std::vector<std::string>{"capture"}));
  Snapshot s = h.stack->Status();
  EXPECT_EQ(s.Items.size(), 2u);
  EXPECT_EQ(s.Error, "quick panel: target focus changed");
  EXPECT_EQ(s.LastEvent, "paste_failed");
}

TEST_F(PasteTest, InterceptedPasteWithAChangedClipboardFails) {
  h.Started({"h1"});
  h.applier->fail.reset();
  // The applier reports a write that the clipboard no longer holds.
  struct Stale final : ClipboardApplier {
    base::Result<std::string> Apply(const base::Context&, const api::Client*, std::string_view,
                                    bool) override {
      return std::string("m");
    }
    bool Matches(std::string_view) override { return false; }
  };
  h.stack->SetRuntime(h.platform, std::make_shared<Stale>());
  h.intercept_press();
  h.RunSpawned();
  EXPECT_EQ(h.stack->Status().Error, "clipboard changed");
  EXPECT_EQ(h.platform->calls(), (std::vector<std::string>{"capture"}));
}

// Each swallowed Ctrl+V pastes an item: a press closer than the throttle after a paste waits for
// the rest of it, however quickly the user presses again.
TEST_F(PasteTest, CtrlVPressesCloserThanTheThrottleAfterAPastePasteWhenItHasPassed) {
  h.Started({"h1", "h2", "h3"});
  h.intercept_press();
  h.RunSpawned();
  ASSERT_EQ(h.stack->Status().Items.size(), 2u);
  const int64_t pasted_at = h.clock.Now();
  h.clock.Advance(40);
  int64_t second_at = 0;
  h.on_pause = [&] { second_at = h.clock.Now(); };
  h.intercept_press();
  EXPECT_EQ(SpawnedCount(), 1u);
  h.RunSpawned();
  // The pause ran the throttle's remaining 110 ms and the paste followed it.
  EXPECT_EQ(second_at, pasted_at + 40);
  EXPECT_EQ(h.clock.Now(), pasted_at + 150);
  EXPECT_EQ(h.applier->applied(), (std::vector<std::string>{"h1", "h2"}));
  Snapshot s = h.stack->Status();
  ASSERT_EQ(s.Items.size(), 1u);
  EXPECT_EQ(s.LastEvent, "pasted");
  // Past the throttle a press pastes at once: the last item ends the session.
  h.on_pause = nullptr;
  h.clock.Advance(150);
  h.intercept_press();
  h.RunSpawned();
  EXPECT_EQ(h.applier->applied(), (std::vector<std::string>{"h1", "h2", "h3"}));
  EXPECT_EQ(h.stack->Status().LastEvent, "completed");
}

// Presses that come while a paste is in flight each paste the next item after it, in turn; a
// press beyond the queued items pastes nothing.
TEST_F(PasteTest, InterceptedPressesDuringAPasteInFlightPasteTheNextItemsAfterIt) {
  h.Started({"h1", "h2", "h3"});
  base::Status second = base::Err("not run");
  h.platform->ready_script = {false};
  h.on_pause = [&] {
    h.on_pause = nullptr;
    second = h.stack->PasteCurrent(base::Context::Background());
    for (int i = 0; i < 4; ++i) h.intercept_press();
  };
  ASSERT_TRUE(h.Paste());
  EXPECT_TRUE(second) << "a second paste of the overlay is turned away";
  EXPECT_EQ(h.applier->applied(), (std::vector<std::string>{"h1"}));
  EXPECT_EQ(SpawnedCount(), 1u);
  h.RunSpawned();
  EXPECT_EQ(h.applier->applied(), (std::vector<std::string>{"h1", "h2", "h3"}));
  Snapshot s = h.stack->Status();
  EXPECT_FALSE(s.Active);
  EXPECT_EQ(s.LastEvent, "completed");
}

// A press kept for a session that ended pastes nothing into the next one.
TEST_F(PasteTest, APressKeptForAnEndedSessionPastesNothingIntoTheNext) {
  h.Started({"h1", "h2"});
  h.platform->ready_script = {false};
  h.on_pause = [&] {
    h.on_pause = nullptr;
    h.intercept_press();
  };
  ASSERT_TRUE(h.Paste());
  h.stack->Exit();
  h.Started({"h3"});
  h.RunSpawned();
  EXPECT_EQ(h.applier->applied(), (std::vector<std::string>{"h1"}));
  EXPECT_EQ(h.stack->Status().Items.size(), 1u);
}

// A failed paste drops the presses kept behind it; the next press pastes again.
TEST_F(PasteTest, AFailedInterceptedPasteDropsThePressesKeptBehindIt) {
  h.Started({"h1", "h2", "h3"});
  h.platform->v_held = true;
  h.intercept_press();
  h.intercept_press();
  h.RunSpawned();
  EXPECT_EQ(h.platform->calls(), (std::vector<std::string>{"capture"}));
  EXPECT_EQ(h.stack->Status().LastEvent, "paste_failed");
  h.platform->v_held = false;
  h.intercept_press();
  h.RunSpawned();
  EXPECT_EQ(h.platform->calls(), (std::vector<std::string>{"capture", "capture", "paste_direct"}));
  EXPECT_EQ(h.stack->Status().Items.size(), 2u);
}

TEST_F(PasteTest, AnEndedContextEndsTheCaptureWait) {
  h.Started({"h1"});
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  // Nobody drains the main thread: the capture never runs, the context ends the wait.
  base::Status st = h.stack->PasteCurrent(ctx);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(base::kCanceled));
  EXPECT_EQ(h.stack->Status().Items.size(), 1u);
  h.runner.Drain();  // the late capture's result is dropped
}

}  // namespace
}  // namespace zuvi::stackhelper
