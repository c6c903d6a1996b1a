#include "base/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

namespace zuvi::base {
namespace {

bool IsKind(const Status& s, const ErrorKind& kind) { return !s && s.error().Is(kind); }
template <typename T>
bool IsKind(const Result<T>& r, const ErrorKind& kind) {
  return !r && r.error().Is(kind);
}

class SyncTest : public ::testing::Test {
 protected:
  Context bg_ = Context::Background();
};

TEST_F(SyncTest, ChanIsFifoAndBounded) {
  Chan<int> ch(3);
  EXPECT_EQ(ch.capacity(), 3u);
  for (int i = 1; i <= 3; ++i) {
    int v = i;
    EXPECT_TRUE(ch.TrySend(v));
  }
  int extra = 4;
  EXPECT_FALSE(ch.TrySend(extra));
  EXPECT_EQ(extra, 4) << "a refused value stays with the caller";
  EXPECT_EQ(ch.size(), 3u);

  EXPECT_EQ(ch.TryReceive(), 1);
  ASSERT_TRUE(ch.Send(bg_, 4));  // wraps around the ring
  std::vector<int> got;
  while (auto v = ch.TryReceive()) got.push_back(*v);
  EXPECT_EQ(got, (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(ch.TryReceive(), std::nullopt);

  Chan<int> zero(0);
  EXPECT_EQ(zero.capacity(), 1u) << "capacity 0 is raised to 1";
}

TEST_F(SyncTest, ChanCarriesMoveOnlyValues) {
  Chan<std::unique_ptr<int>> ch(1);
  ASSERT_TRUE(ch.Send(bg_, std::make_unique<int>(7)));
  Result<std::unique_ptr<int>> r = ch.Receive(bg_);
  ASSERT_TRUE(r);
  EXPECT_EQ(**r, 7);
  auto p = std::make_unique<int>(8);
  EXPECT_TRUE(ch.TrySend(p));
  EXPECT_EQ(p, nullptr);
}

TEST_F(SyncTest, ChanSendBlocksWhileFull) {
  Chan<int> ch(1);
  std::thread producer([&] {
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(ch.Send(bg_, i));
  });
  for (int i = 0; i < 5; ++i) {
    Result<int> r = ch.Receive(bg_);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, i);
    EXPECT_LE(ch.size(), 1u);
  }
  producer.join();
}

TEST_F(SyncTest, ChanCloseRefusesSendsAndDrainsReceives) {
  Chan<int> ch(4);
  ASSERT_TRUE(ch.Send(bg_, 1));
  ASSERT_TRUE(ch.Send(bg_, 2));
  ch.Close();
  ch.Close();
  EXPECT_TRUE(ch.closed());

  EXPECT_TRUE(IsKind(ch.Send(bg_, 3), kErrClosed));
  EXPECT_EQ(ch.Send(bg_, 3).error().message(), "channel closed");
  int v = 3;
  EXPECT_FALSE(ch.TrySend(v));

  EXPECT_EQ(ch.Receive(bg_).value(), 1);
  EXPECT_EQ(ch.TryReceive(), 2);
  EXPECT_TRUE(IsKind(ch.Receive(bg_), kErrClosed));
  EXPECT_EQ(ch.TryReceive(), std::nullopt);
}

TEST_F(SyncTest, ChanCloseWakesBlockedSendersAndReceivers) {
  Chan<int> full(1);
  ASSERT_TRUE(full.Send(bg_, 0));
  Chan<int> empty(1);
  Status sent;
  Result<int> received = 0;
  std::thread sender([&] { sent = full.Send(bg_, 1); });
  std::thread receiver([&] { received = empty.Receive(bg_); });
  full.Close();
  empty.Close();
  sender.join();
  receiver.join();
  EXPECT_TRUE(IsKind(sent, kErrClosed));
  EXPECT_TRUE(IsKind(received, kErrClosed));
  EXPECT_EQ(full.TryReceive(), 0) << "the item sent before Close is kept";
}

TEST_F(SyncTest, ChanWaitsGiveUpWhenTheContextEnds) {
  Chan<int> full(1);
  ASSERT_TRUE(full.Send(bg_, 0));
  Chan<int> empty(1);
  auto [ctx, cancel] = WithCancel(bg_);
  Status sent;
  Result<int> received = 0;
  std::thread sender([&, c = ctx] { sent = full.Send(c, 1); });
  std::thread receiver([&, c = ctx] { received = empty.Receive(c); });
  cancel();
  sender.join();
  receiver.join();
  EXPECT_TRUE(IsKind(sent, kCanceled));
  EXPECT_TRUE(IsKind(received, kCanceled));
  EXPECT_EQ(full.size(), 1u);

  // Without waiting there is nothing to give up: the call succeeds.
  EXPECT_TRUE(empty.Send(ctx, 5));
  EXPECT_EQ(empty.Receive(ctx).value(), 5);

  ManualClock clock;
  auto [timed, cancel_timed] = WithTimeout(Context::Background(clock), 10);
  std::thread timed_receiver([&, c = timed] { received = empty.Receive(c); });
  clock.Advance(10);
  timed_receiver.join();
  EXPECT_TRUE(IsKind(received, kDeadlineExceeded));
}

TEST_F(SyncTest, ChanManyProducersAndConsumersLoseNothing) {
  constexpr int kProducers = 4;
  constexpr int kConsumers = 4;
  constexpr int kPerProducer = 1000;
  Chan<int> ch(8);
  std::vector<std::vector<int>> received(kConsumers);
  std::vector<std::thread> threads;
  for (int c = 0; c < kConsumers; ++c) {
    threads.emplace_back([&, c] {
      for (;;) {
        Result<int> r = ch.Receive(bg_);
        if (!r) {
          EXPECT_TRUE(r.error().Is(kErrClosed));
          return;
        }
        received[c].push_back(*r);
      }
    });
  }
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        EXPECT_TRUE(ch.Send(bg_, p * kPerProducer + i));
      }
    });
  }
  for (auto& t : producers) t.join();
  ch.Close();
  for (auto& t : threads) t.join();

  std::vector<int> all;
  for (const auto& part : received) {
    all.insert(all.end(), part.begin(), part.end());
    // Each producer's items reach a consumer in the order they were sent.
    std::vector<int> last(kProducers, -1);
    for (int v : part) {
      EXPECT_GT(v, last[v / kPerProducer]);
      last[v / kPerProducer] = v;
    }
  }
  std::sort(all.begin(), all.end());
  std::vector<int> expected(kProducers * kPerProducer);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(all, expected);
}

TEST_F(SyncTest, EventReleasesEveryWaiterOnceSet) {
  Event event;
  EXPECT_FALSE(event.IsSet());
  std::vector<std::thread> waiters;
  std::atomic<int> released{0};
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      EXPECT_TRUE(event.Wait(bg_));
      released.fetch_add(1);
    });
  }
  event.Set();
  event.Set();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(released.load(), 3);
  EXPECT_TRUE(event.IsSet());
  EXPECT_TRUE(event.Wait(bg_));

  Event never;
  auto [ctx, cancel] = WithCancel(bg_);
  std::thread canceller([&] { cancel(); });
  EXPECT_TRUE(IsKind(never.Wait(ctx), kCanceled));
  canceller.join();
}

TEST_F(SyncTest, WaitGroupWaitsForEveryDone) {
  WaitGroup wg;
  EXPECT_TRUE(wg.Wait(bg_)) << "nothing added";
  constexpr int kWorkers = 4;
  std::atomic<int> finished{0};
  wg.Add(kWorkers);
  std::vector<std::thread> workers;
  for (int i = 0; i < kWorkers; ++i) {
    workers.emplace_back([&] {
      finished.fetch_add(1);
      wg.Done();
    });
  }
  EXPECT_TRUE(wg.Wait(bg_));
  EXPECT_EQ(finished.load(), kWorkers);
  for (auto& t : workers) t.join();

  ManualClock clock;
  auto [ctx, cancel] = WithTimeout(Context::Background(clock), 50);
  wg.Add(1);
  std::thread advancer([&] { clock.Advance(50); });
  EXPECT_TRUE(IsKind(wg.Wait(ctx), kDeadlineExceeded));
  advancer.join();
  wg.Done();
  EXPECT_TRUE(wg.Wait(ctx)) << "zero again: no waiting, so the ended context does not matter";
}

TEST_F(SyncTest, OnceRunsTheFunctionOnce) {
  Once once;
  std::atomic<int> runs{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      once.Do([&] { runs.fetch_add(1); });
      EXPECT_TRUE(once.done()) << "Do returns only after the first call finished";
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(runs.load(), 1);
}

TEST_F(SyncTest, ContextMutexExcludesAndHandsOver) {
  ContextMutex mu;
  ASSERT_TRUE(mu.Lock(bg_));
  EXPECT_FALSE(mu.TryLock());

  Status waiter_status;
  std::thread waiter([&] {
    waiter_status = mu.Lock(bg_);
    mu.Unlock();
  });
  mu.Unlock();
  waiter.join();
  EXPECT_TRUE(waiter_status);

  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        Result<ContextMutexLock> guard = ContextMutexLock::Acquire(mu, bg_);
        ASSERT_TRUE(guard);
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 2000);
  EXPECT_TRUE(mu.TryLock()) << "every guard released the mutex";
  mu.Unlock();
}

TEST_F(SyncTest, ContextMutexLockGivesUpWhenTheContextEnds) {
  ContextMutex mu;
  Result<ContextMutexLock> held = ContextMutexLock::Acquire(mu, bg_);
  ASSERT_TRUE(held);
  EXPECT_TRUE(held->owns_lock());

  auto [ctx, cancel] = WithCancel(bg_);
  Result<ContextMutexLock> second = Err("not run");
  std::thread contender([&, c = ctx] { second = ContextMutexLock::Acquire(mu, c); });
  cancel();
  contender.join();
  EXPECT_TRUE(IsKind(second, kCanceled));

  // Giving up did not take the mutex, and an early Unlock lets the next one in.
  EXPECT_FALSE(mu.TryLock());
  held->Unlock();
  EXPECT_FALSE(held->owns_lock());
  EXPECT_TRUE(mu.TryLock());
  mu.Unlock();
}

}  // namespace
}  // namespace zuvi::base
