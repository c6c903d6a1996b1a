#include "app/desktop/internal/desktopui/live/images/live_image_requests.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zuvi::desktopui::images {
namespace {

// Waits (yielding) until the queue holds n waiters.
void AwaitWaiting(const ImageRequestQueue& q, size_t n) {
  while (q.waiting() != n) std::this_thread::yield();
}

TEST(ImageRequestQueueTest, FreeSlotIsTakenAtOnceAndFreedOnRelease) {
  ImageRequestQueue q;
  ASSERT_TRUE(q.Acquire(base::Context::Background(), false));
  EXPECT_TRUE(q.busy());
  q.Release();
  EXPECT_FALSE(q.busy());
}

TEST(ImageRequestQueueTest, EndedContextNeverHoldsTheSlot) {
  ImageRequestQueue q;
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  auto st = q.Acquire(ctx, true);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(base::kCanceled));
  EXPECT_FALSE(q.busy());
}

TEST(ImageRequestQueueTest, SelectedRequestOvertakesWaitingThumbnailsThenArrivalOrder) {
  ImageRequestQueue q;
  ASSERT_TRUE(q.Acquire(base::Context::Background(), false));
  std::mutex mu;
  std::vector<std::string> order;
  auto request = [&](std::string name, bool selected) {
    return std::thread([&, name, selected] {
      ASSERT_TRUE(q.Acquire(base::Context::Background(), selected));
      {
        std::lock_guard<std::mutex> lock(mu);
        order.push_back(name);
      }
      q.Release();
    });
  };
  std::vector<std::thread> threads;
  threads.push_back(request("thumb-1", false));
  AwaitWaiting(q, 1);
  threads.push_back(request("thumb-2", false));
  AwaitWaiting(q, 2);
  threads.push_back(request("selected", true));
  AwaitWaiting(q, 3);
  q.Release();
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<std::string>{"selected", "thumb-1", "thumb-2"}));
  EXPECT_FALSE(q.busy());
}

TEST(ImageRequestQueueTest, CancelledWaiterLeavesTheQueueWithItsError) {
  ImageRequestQueue q;
  ASSERT_TRUE(q.Acquire(base::Context::Background(), false));
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  base::Status result;
  std::thread waiter([&, ctx = ctx] { result = q.Acquire(ctx, true); });
  AwaitWaiting(q, 1);
  cancel();
  waiter.join();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(base::kCanceled));
  EXPECT_EQ(q.waiting(), 0u);
  // The holder still has the slot; releasing it frees it, as nobody waits any more.
  EXPECT_TRUE(q.busy());
  q.Release();
  EXPECT_FALSE(q.busy());
}

TEST(ImageRequestQueueTest, DeadlineWhileWaitingOnManualClockLeavesTheQueue) {
  base::ManualClock clock(1000);
  ImageRequestQueue q;
  ASSERT_TRUE(q.Acquire(base::Context::Background(), false));
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(clock), 8000);
  base::Status result;
  std::thread waiter([&, ctx = ctx] { result = q.Acquire(ctx, false); });
  AwaitWaiting(q, 1);
  clock.Advance(8000);
  waiter.join();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(base::kDeadlineExceeded));
  EXPECT_EQ(q.waiting(), 0u);
  q.Release();
  EXPECT_FALSE(q.busy());
}

}  // namespace
}  // namespace zuvi::desktopui::images
