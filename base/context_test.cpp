#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/clock.h"

namespace zuvi::base {
namespace {

constexpr int64_t kContextStart = 1'700'000'000'000;

const ContextKey<std::string> kUserKey("user");
const ContextKey<int> kDepthKey("depth");

bool FailedWith(const Status& s, const ErrorKind& kind) { return !s && s.error().Is(kind); }

// Spins (yielding, never sleeping) until cond holds, for at most a generous real-time bound. Used
// only where the other side offers nothing to wait on, such as a timer being registered.
template <typename Cond>
bool SpinUntil(Cond cond) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::yield();
  }
  return true;
}

int ProcessThreads() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

class ContextTest : public ::testing::Test {
 protected:
  ManualClock clock_{kContextStart};
  Context root_ = Context::Background(clock_);
};

TEST_F(ContextTest, RootsAreNeverDone) {
  for (const Context& ctx : {Context::Background(), root_}) {
    EXPECT_FALSE(ctx.Done());
    EXPECT_TRUE(ctx.Err());
    EXPECT_TRUE(ctx.Cause());
    EXPECT_EQ(ctx.Deadline(), std::nullopt);
    EXPECT_EQ(ctx.Remaining(), std::nullopt);
  }
  EXPECT_EQ(&Context::Background().clock(), &RealClock());
  EXPECT_EQ(&root_.clock(), &clock_);
}

TEST_F(ContextTest, CancelReachesDescendantsOnly) {
  auto [a, cancel_a] = WithCancel(root_);
  auto [a1, cancel_a1] = WithCancel(WithValue(a, kDepthKey, 2));
  auto [a2, cancel_a2] = WithTimeout(a, 1000);
  Context a1_value = WithValue(a1, kDepthKey, 3);
  auto [b, cancel_b] = WithCancel(root_);
  auto [b1, cancel_b1] = WithCancel(b);

  cancel_a1();
  EXPECT_TRUE(a1.Done());
  EXPECT_TRUE(a1_value.Done()) << "a value context shares its parent's end";
  EXPECT_FALSE(a.Done()) << "a parent is not cancelled by its child";
  EXPECT_FALSE(a2.Done()) << "nor is a sibling";

  cancel_a();
  for (const Context* ctx : {&a, &a1, &a2, &a1_value}) {
    EXPECT_TRUE(FailedWith(ctx->Err(), kCanceled));
  }
  EXPECT_FALSE(root_.Done());
  EXPECT_FALSE(b.Done());
  EXPECT_FALSE(b1.Done());
  EXPECT_EQ(clock_.PendingTimers(), 0u) << "a2's deadline timer stopped when a2 ended";

  cancel_a();  // again: nothing changes
  EXPECT_TRUE(FailedWith(a.Err(), kCanceled));
}

TEST_F(ContextTest, CauseKeepsTheCancelFunctionsErrorAndPassesToChildren) {
  const ErrorKind kShutdown{"shutting down"};
  auto [parent, cancel] = WithCancel(root_);
  auto [child, cancel_child] = WithCancel(parent);
  cancel(Error(kShutdown, "service stopping"));

  for (const Context* ctx : {&parent, &child}) {
    EXPECT_TRUE(FailedWith(ctx->Err(), kCanceled));
    EXPECT_FALSE(FailedWith(ctx->Err(), kShutdown));
    ASSERT_FALSE(ctx->Cause());
    EXPECT_TRUE(ctx->Cause().error().Is(kShutdown));
    EXPECT_EQ(ctx->Cause().error().message(), "service stopping");
  }

  // Without an explicit cause, Cause is Err.
  auto [plain, cancel_plain] = WithCancel(root_);
  cancel_plain();
  EXPECT_TRUE(FailedWith(plain.Cause(), kCanceled));
  EXPECT_EQ(plain.Cause().error().message(), "context canceled");

  // The first end wins: a later cause does not replace it.
  cancel(Error("too late"));
  EXPECT_EQ(parent.Cause().error().message(), "service stopping");
}

TEST_F(ContextTest, DeadlinePassingEndsContextAndRunsCallbacksInOrderOnAdvancingThread) {
  auto [parent, cancel_parent] = WithTimeout(root_, 100);
  auto [later_child, cancel_later] = WithTimeout(parent, 500);
  auto [earlier_child, cancel_earlier] = WithDeadline(parent, kContextStart + 40);

  EXPECT_EQ(parent.Deadline(), kContextStart + 100);
  EXPECT_EQ(later_child.Deadline(), kContextStart + 100) << "the parent's earlier deadline wins";
  EXPECT_EQ(earlier_child.Deadline(), kContextStart + 40);
  EXPECT_EQ(parent.Remaining(), 100);

  std::vector<std::string> order;
  std::vector<std::thread::id> threads;
  auto record = [&](std::string name) {
    return [&, name] {
      order.push_back(name);
      threads.push_back(std::this_thread::get_id());
    };
  };
  CallbackHandle h1 = later_child.OnDone(record("later 1"));
  CallbackHandle h2 = parent.OnDone(record("parent"));
  CallbackHandle h3 = later_child.OnDone(record("later 2"));
  CallbackHandle h4 = earlier_child.OnDone(record("earlier"));

  clock_.Advance(40);
  EXPECT_TRUE(FailedWith(earlier_child.Err(), kDeadlineExceeded));
  EXPECT_TRUE(FailedWith(earlier_child.Cause(), kDeadlineExceeded));
  EXPECT_FALSE(parent.Done());
  EXPECT_EQ(order, (std::vector<std::string>{"earlier"}));

  clock_.Advance(59);
  EXPECT_FALSE(parent.Done());
  EXPECT_EQ(later_child.Remaining(), 1);
  clock_.Advance(1);
  EXPECT_TRUE(FailedWith(parent.Err(), kDeadlineExceeded));
  EXPECT_TRUE(FailedWith(later_child.Err(), kDeadlineExceeded));
  EXPECT_EQ(later_child.Remaining(), 0);
  // The child (registered with the parent at creation) ends first with its own callbacks in order.
  EXPECT_EQ(order, (std::vector<std::string>{"earlier", "later 1", "later 2", "parent"}));
  for (std::thread::id id : threads) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_EQ(clock_.PendingTimers(), 0u);
}

TEST_F(ContextTest, DeadlineAlreadyPastEndsAtOnce) {
  struct Case {
    const char* name;
    int64_t deadline;
  };
  for (const Case& c : {Case{"past", kContextStart - 1}, Case{"now", kContextStart}}) {
    SCOPED_TRACE(c.name);
    auto [ctx, cancel] = WithDeadline(root_, c.deadline);
    EXPECT_TRUE(FailedWith(ctx.Err(), kDeadlineExceeded));
    EXPECT_EQ(ctx.Remaining(), 0);
    EXPECT_EQ(clock_.PendingTimers(), 0u);
  }
  auto [zero, cancel_zero] = WithTimeout(root_, 0);
  EXPECT_TRUE(FailedWith(zero.Err(), kDeadlineExceeded));

  // A parent that already ended hands its own error down, even to a past-deadline child.
  auto [parent, cancel_parent] = WithCancel(root_);
  cancel_parent();
  auto [child, cancel_child] = WithDeadline(parent, kContextStart - 1);
  EXPECT_TRUE(FailedWith(child.Err(), kCanceled));
  auto [child2, cancel_child2] = WithCancel(parent);
  EXPECT_TRUE(FailedWith(child2.Err(), kCanceled));
}

TEST_F(ContextTest, DroppedContextsReleaseTheirTimers) {
  {
    auto [ctx, cancel] = WithTimeout(root_, 1000);
    auto [inner, cancel_inner] = WithTimeout(ctx, 500);
    ctx.OnDone([] {}).Detach();
    inner.OnDone([] {}).Detach();
    EXPECT_EQ(clock_.PendingTimers(), 2u);
  }
  EXPECT_EQ(clock_.PendingTimers(), 0u);
}

// A deadline nobody is told of is checked against the clock: no timer is set, yet the context and
// its descendants end at the deadline, with kDeadlineExceeded however they are ended afterwards.
TEST_F(ContextTest, ADeadlineNobodyWaitsForIsCheckedWithoutATimer) {
  struct Case {
    const char* name;
    bool cancel_parent_after;  // the parent's cancel function is called once the deadline passed
  };
  for (const Case& c : {Case{"only checked", false}, Case{"cancelled afterwards", true}}) {
    SCOPED_TRACE(c.name);
    auto [parent, cancel_parent] = WithTimeout(root_, 100);
    auto [child, cancel_child] = WithCancel(WithValue(parent, kDepthKey, 1));
    auto [own, cancel_own] = WithTimeout(child, 50);
    EXPECT_EQ(clock_.PendingTimers(), 0u) << "no timer before anybody waits";
    clock_.Advance(49);
    EXPECT_FALSE(own.Done());
    clock_.Advance(1);
    EXPECT_TRUE(FailedWith(own.Err(), kDeadlineExceeded));
    EXPECT_FALSE(child.Done()) << "the child's own deadline ends it alone";
    clock_.Advance(49);
    EXPECT_FALSE(child.Done());
    clock_.Advance(1);
    if (c.cancel_parent_after) cancel_parent(Error("late"));
    for (const Context* ctx : {&child, &parent}) {
      EXPECT_TRUE(FailedWith(ctx->Err(), kDeadlineExceeded));
      EXPECT_TRUE(FailedWith(ctx->Cause(), kDeadlineExceeded));
    }
    EXPECT_EQ(clock_.PendingTimers(), 0u);
    // Registering on an ended context runs at once and sets nothing.
    bool ran = false;
    child.OnDone([&] { ran = true; }).Detach();
    EXPECT_TRUE(ran);
    EXPECT_EQ(clock_.PendingTimers(), 0u);
  }
}

// Waiting is what sets the deadline's timer: one, on the context that set the deadline, however
// many wait on it and its descendants; the deadline then wakes every waiter, and an earlier cancel
// of the parent wakes them as well and stops the timer.
TEST_F(ContextTest, WaitersSetOneDeadlineTimerAndAreWokenByTheDeadlineOrTheParent) {
  struct Case {
    const char* name;
    bool cancel_first;  // the parent is cancelled instead of the deadline passing
  };
  for (const Case& c : {Case{"deadline", false}, Case{"parent cancelled", true}}) {
    SCOPED_TRACE(c.name);
    auto [top, cancel_top] = WithCancel(root_);
    auto [timed, cancel_timed] = WithTimeout(top, 100);
    auto [child, cancel_child] = WithCancel(timed);
    std::mutex mu;
    std::condition_variable cv;
    std::atomic<int> waiting{0};
    auto wait_on = [&](const Context& ctx) {
      return std::async(std::launch::async, [&, ctx] {
        std::unique_lock<std::mutex> lock(mu);
        return ctx.Wait(lock, cv, [&] {
          waiting.fetch_add(1);
          return false;
        });
      });
    };
    std::future<Status> on_timed = wait_on(timed);
    std::future<Status> on_child = wait_on(child);
    ASSERT_TRUE(SpinUntil([&] { return waiting.load() >= 4 && clock_.PendingTimers() == 1; }));
    {
      // Each waiter checks twice, the second time registered: once we hold mu, both sleep.
      std::lock_guard<std::mutex> lock(mu);
    }
    EXPECT_EQ(clock_.PendingTimers(), 1u) << "one timer for the deadline, however many wait";
    const ErrorKind& want = c.cancel_first ? kCanceled : kDeadlineExceeded;
    if (c.cancel_first) {
      cancel_top();
    } else {
      clock_.Advance(100);
    }
    for (std::future<Status>* f : {&on_timed, &on_child}) {
      ASSERT_EQ(f->wait_for(std::chrono::seconds(20)), std::future_status::ready);
      EXPECT_TRUE(FailedWith(f->get(), want));
    }
    EXPECT_EQ(clock_.PendingTimers(), 0u) << "the deadline's timer ended with the context";
  }
}

TEST_F(ContextTest, WithoutCancelKeepsValuesAndClockButNeverEnds) {
  auto [parent, cancel] = WithTimeout(WithValue(root_, kUserKey, std::string("ann")), 10);
  Context detached = WithoutCancel(parent);
  auto [detached_child, cancel_child] = WithCancel(detached);

  cancel();
  EXPECT_TRUE(parent.Done());
  EXPECT_FALSE(detached.Done());
  EXPECT_TRUE(detached.Err());
  EXPECT_FALSE(detached_child.Done());
  EXPECT_EQ(detached.Deadline(), std::nullopt);
  EXPECT_EQ(&detached.clock(), &clock_);
  ASSERT_NE(detached.Value(kUserKey), nullptr);
  EXPECT_EQ(*detached.Value(kUserKey), "ann");

  cancel_child();
  EXPECT_TRUE(detached_child.Done());
  EXPECT_FALSE(detached.Done());
}

TEST_F(ContextTest, ValuesAreFoundUpTheChainAndShadowed) {
  Context outer = WithValue(root_, kUserKey, std::string("outer"));
  auto [cancellable, cancel] = WithCancel(WithValue(outer, kDepthKey, 1));
  Context inner = WithValue(cancellable, kUserKey, std::string("inner"));

  EXPECT_EQ(root_.Value(kUserKey), nullptr);
  EXPECT_EQ(*outer.Value(kUserKey), "outer");
  EXPECT_EQ(outer.Value(kDepthKey), nullptr);
  EXPECT_EQ(*inner.Value(kUserKey), "inner");
  EXPECT_EQ(*inner.Value(kDepthKey), 1);
  EXPECT_EQ(*cancellable.Value(kUserKey), "outer");

  // Two keys with the same name are still different keys.
  const ContextKey<std::string> same_name("user");
  EXPECT_EQ(inner.Value(same_name), nullptr);
}

TEST_F(ContextTest, OnDoneRunsExactlyOnceUnlessStopped) {
  auto [ctx, cancel] = WithCancel(root_);
  int stopped_runs = 0, destroyed_runs = 0, detached_runs = 0, kept_runs = 0;

  CallbackHandle stopped = ctx.OnDone([&] { ++stopped_runs; });
  EXPECT_TRUE(stopped.Stop());
  EXPECT_FALSE(stopped.Stop());
  {
    CallbackHandle destroyed = ctx.OnDone([&] { ++destroyed_runs; });
  }
  {
    CallbackHandle detached = ctx.OnDone([&] { ++detached_runs; });
    detached.Detach();
  }
  CallbackHandle kept = ctx.OnDone([&] { ++kept_runs; });
  CallbackHandle moved = std::move(kept);

  cancel();
  cancel();
  EXPECT_EQ(stopped_runs, 0);
  EXPECT_EQ(destroyed_runs, 0);
  EXPECT_EQ(detached_runs, 1);
  EXPECT_EQ(kept_runs, 1);
  EXPECT_FALSE(moved.Stop()) << "it already ran";

  // After the end, OnDone runs the callback at once, on this thread.
  int late_runs = 0;
  CallbackHandle late = ctx.OnDone([&] { ++late_runs; });
  EXPECT_EQ(late_runs, 1);
  EXPECT_FALSE(late.Stop());

  // A context that can never end never runs it.
  int never_runs = 0;
  CallbackHandle never = WithoutCancel(ctx).OnDone([&] { ++never_runs; });
  EXPECT_TRUE(never.Stop());
  EXPECT_EQ(never_runs, 0);
}

TEST_F(ContextTest, OnDoneCallbackMayUseTheContext) {
  auto [ctx, cancel] = WithCancel(root_);
  Status seen;
  int nested_runs = 0;
  CallbackHandle h = ctx.OnDone([&, c = ctx] {
    seen = c.Err();
    // Registering from inside a callback runs inline; no lock is held here.
    c.OnDone([&] { ++nested_runs; }).Detach();
    auto [child, cancel_child] = WithCancel(c);
    EXPECT_TRUE(child.Done());
  });
  cancel();
  EXPECT_TRUE(FailedWith(seen, kCanceled));
  EXPECT_EQ(nested_runs, 1);
}

TEST_F(ContextTest, WaitReturnsOnPredicateOrEnd) {
  std::mutex mu;
  std::condition_variable cv;
  std::unique_lock<std::mutex> lock(mu);

  auto [ctx, cancel] = WithCancel(root_);
  EXPECT_TRUE(ctx.Wait(lock, cv, [] { return true; }));
  cancel();
  EXPECT_TRUE(ctx.Wait(lock, cv, [] { return true; })) << "a holding predicate wins";
  EXPECT_TRUE(FailedWith(ctx.Wait(lock, cv, [] { return false; }), kCanceled));
  EXPECT_TRUE(lock.owns_lock());

  auto [timed, cancel_timed] = WithTimeout(root_, 5);
  std::thread advancer([&] {
    ASSERT_TRUE(SpinUntil([&] { return clock_.PendingTimers() == 1; }));
    clock_.Advance(5);
  });
  EXPECT_TRUE(FailedWith(timed.Wait(lock, cv, [] { return false; }), kDeadlineExceeded));
  EXPECT_TRUE(lock.owns_lock());
  lock.unlock();
  advancer.join();
}

TEST_F(ContextTest, WaitWakesOnCancelFromAnotherThread) {
  std::mutex mu;
  std::condition_variable cv;
  int pred_calls = 0;
  auto [ctx, cancel] = WithCancel(Context::Background());

  std::thread waiter([&] {
    std::unique_lock<std::mutex> lock(mu);
    Status s = ctx.Wait(lock, cv, [&] {
      ++pred_calls;
      cv.notify_all();
      return false;
    });
    EXPECT_TRUE(FailedWith(s, kCanceled));
  });
  {
    // Once we hold mu after the waiter's first check, it sleeps in cv.wait, registered.
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return pred_calls > 0; });
  }
  cancel();
  waiter.join();
}

TEST_F(ContextTest, CancelWhileHoldingTheWaitersMutexDoesNotDeadlock) {
  std::mutex mu;
  std::condition_variable cv;
  bool waiting = false;
  auto [ctx, cancel] = WithCancel(Context::Background());

  std::thread waiter([&] {
    std::unique_lock<std::mutex> lock(mu);
    Status s = ctx.Wait(lock, cv, [&] {
      waiting = true;
      cv.notify_all();
      return false;
    });
    EXPECT_TRUE(FailedWith(s, kCanceled));
  });
  {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return waiting; });
    cancel();  // the waiter's wake-up cannot take mu now; it must not block us
  }
  waiter.join();
}

TEST_F(ContextTest, SleepForFollowsTheContextsClock) {
  Status slept;
  std::thread sleeper([&] { slept = root_.SleepFor(100); });
  ASSERT_TRUE(SpinUntil([&] { return clock_.PendingTimers() == 1; }));
  clock_.Advance(99);
  EXPECT_EQ(clock_.PendingTimers(), 1u);
  clock_.Advance(1);
  sleeper.join();
  EXPECT_TRUE(slept);

  // The deadline comes first: the sleep ends with it.
  auto [ctx, cancel] = WithTimeout(root_, 30);
  std::thread short_sleeper([&] { slept = ctx.SleepFor(100); });
  ASSERT_TRUE(SpinUntil([&] { return clock_.PendingTimers() == 2; }));
  clock_.Advance(30);
  short_sleeper.join();
  EXPECT_TRUE(FailedWith(slept, kDeadlineExceeded));
  EXPECT_EQ(clock_.PendingTimers(), 0u) << "the sleep's timer was stopped";

  EXPECT_TRUE(FailedWith(ctx.SleepFor(0), kDeadlineExceeded));
  EXPECT_TRUE(root_.SleepFor(0));
  EXPECT_TRUE(root_.SleepFor(-5));
}

TEST_F(ContextTest, SleepForOnTheRealClock) {
  const int64_t start = RealClock().MonotonicNanos();
  EXPECT_TRUE(Context::Background().SleepFor(2));
  EXPECT_GE(RealClock().MonotonicNanos() - start, 2'000'000);

  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread canceller([&] { cancel(); });
  EXPECT_TRUE(FailedWith(ctx.SleepFor(60'000), kCanceled));
  canceller.join();
}

TEST_F(ContextTest, ManyDeadlinesShareOneTimerThread) {
  auto [warm, cancel_warm] = WithTimeout(Context::Background(), 60'000);  // starts the timer thread
  const int before = ProcessThreads();
  ASSERT_GT(before, 0);
  std::vector<std::pair<Context, CancelFunc>> contexts;
  contexts.reserve(10'000);
  for (int i = 0; i < 10'000; ++i) {
    contexts.push_back(WithTimeout(Context::Background(), 60'000 + i));
  }
  EXPECT_EQ(ProcessThreads(), before);
  for (auto& [ctx, cancel] : contexts) cancel();
  EXPECT_EQ(ProcessThreads(), before);
}

TEST_F(ContextTest, ConcurrentRegistrationAndCancelRunEachCallbackOnce) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  std::atomic<int> runs{0};
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  std::vector<std::vector<CallbackHandle>> handles(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      started.fetch_add(1);
      for (int i = 0; i < kPerThread; ++i) {
        handles[t].push_back(ctx.OnDone([&] { runs.fetch_add(1); }));
        auto [child, cancel_child] = WithCancel(ctx);
        if (i % 2 == 0) cancel_child();
      }
    });
  }
  ASSERT_TRUE(SpinUntil([&] { return started.load() == kThreads; }));
  cancel();
  for (auto& th : threads) th.join();
  EXPECT_EQ(runs.load(), kThreads * kPerThread);
}

// A manual clock that moves on by jump_ms while its next timer is being set, as a test's clock
// may when another thread advances it at that moment.
class JumpingClock final : public Clock {
 public:
  explicit JumpingClock(int64_t jump_ms) : jump_ms_(jump_ms) {}

  int64_t Now() const override { return inner.Now(); }
  int64_t MonotonicNanos() const override { return inner.MonotonicNanos(); }
  std::shared_ptr<Timer> AfterFunc(int64_t delay_ms, std::function<void()> fn) override {
    if (const int64_t jump = jump_ms_.exchange(0); jump > 0) inner.Advance(jump);
    return inner.AfterFunc(delay_ms, std::move(fn));
  }

  ManualClock inner{kContextStart};

 private:
  std::atomic<int64_t> jump_ms_;
};

// Whether f is ready within a bound of real time far above what it needs.
bool ReadyInTime(std::future<bool>& f) {
  return f.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
}

TEST(DeadlineTest, ADeadlineSetWhileTheClockMovesEndsAtItsPoint) {
  JumpingClock clock(200);
  auto [ctx, cancel] = WithDeadline(Context::Background(clock), kContextStart + 500);
  bool ended = false;
  // Being told of the end sets the deadline's timer, while the clock moves.
  CallbackHandle h = ctx.OnDone([&] { ended = true; });
  EXPECT_FALSE(ended);
  clock.inner.Advance(299);
  EXPECT_FALSE(ended) << "ended before its deadline";
  clock.inner.Advance(1);
  EXPECT_TRUE(ended) << "the timer counted from before the clock moved";
  EXPECT_TRUE(ctx.Done());
  EXPECT_EQ(clock.inner.PendingTimers(), 0u) << "the timer set too late was stopped";
}

TEST(SleepUntilTest, WakesWhenTheClockReachesThePointHoweverItGotThere) {
  struct Case {
    const char* name;
    int64_t jump_ms;     // how far the clock moves while the wait sets its timer
    int64_t advance_ms;  // how far the test then moves it
  };
  const Case cases[] = {
      {"the clock is advanced to the point", 0, 500},
      {"the clock is advanced past the point", 0, 800},
      {"part of the way passes while the timer is set", 200, 300},
      {"the whole way passes while the timer is set", 500, 0},
      {"the point is passed while the timer is set", 900, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JumpingClock clock(c.jump_ms);
    auto [ctx, cancel] = WithCancel(Context::Background(clock));
    std::future<bool> woke = std::async(std::launch::async, [ctx = ctx] {
      return static_cast<bool>(ctx.SleepUntil(kContextStart + 500));
    });
    if (c.advance_ms > 0) clock.inner.Advance(c.advance_ms);
    const bool ready = ReadyInTime(woke);
    cancel();
    EXPECT_TRUE(ready) << "still waiting with the clock at +" << clock.Now() - kContextStart;
    EXPECT_TRUE(woke.get()) << "ended by the context instead";
    EXPECT_GE(clock.Now(), kContextStart + 500);
  }
}

TEST(SleepUntilTest, AReachedPointReturnsAtOnceAndAnEndedContextReturnsFalse) {
  ManualClock clock(kContextStart);
  EXPECT_TRUE(Context::Background(clock).SleepUntil(kContextStart));
  EXPECT_TRUE(Context::Background(clock).SleepUntil(kContextStart - 1));
  EXPECT_EQ(clock.PendingTimers(), 0u);

  auto [ctx, cancel] = WithCancel(Context::Background(clock));
  std::future<bool> woke = std::async(std::launch::async, [ctx = ctx] {
    return static_cast<bool>(ctx.SleepUntil(kContextStart + 500));
  });
  cancel();
  ASSERT_TRUE(ReadyInTime(woke));
  EXPECT_FALSE(woke.get());
  EXPECT_EQ(clock.PendingTimers(), 0u) << "the wait's timer was stopped";

  auto [ended, end] = WithCancel(Context::Background(clock));
  end();
  EXPECT_FALSE(ended.SleepUntil(kContextStart))
      << "an ended context does not wait, even at the point";
}

}  // namespace
}  // namespace zuvi::base
