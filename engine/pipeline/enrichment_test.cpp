#include "engine/pipeline/enrichment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "engine/pipeline/test_util.h"

namespace zuvi::engine::pipeline {
namespace {

EnrichTask Task(std::string h, std::string p, std::string trigger = "on_commit",
                bool force = false) {
  return EnrichTask{std::move(h), std::move(p), std::move(trigger), force, 0};
}

// A scheduler whose runs wait until released, so the queues can be inspected.
class SchedulerTest : public ::testing::Test {
 protected:
  SchedulerTest()
      : sched([this](const base::Context& ctx, const EnrichTask& t) {
          std::unique_lock lock(mu);
          started.push_back(t.history_id + "/" + t.plugin_id);
          ++live;
          max_live = std::max(max_live, live);
          cv.notify_all();
          (void)ctx.Wait(lock, cv, [&] { return open; });
          --live;
        }) {}
  ~SchedulerTest() override { sched.Stop(); }

  void Open() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
  void WaitStarted(size_t n) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return started.size() >= n; });
  }

  std::mutex mu;
  std::condition_variable cv;
  Strings started;
  int live = 0;
  int max_live = 0;
  bool open = false;
  EnrichmentScheduler sched;
};

TEST_F(SchedulerTest, StoppedIgnoresAndStartTwiceIsOneLoop) {
  sched.Enqueue(Task("h1", "p.a"), false);
  EXPECT_TRUE(sched.Waiting().second.empty());
  sched.Start(base::Context::Background());
  sched.Start(base::Context::Background());
  EXPECT_TRUE(sched.running());
  sched.Stop();
  sched.Stop();
  EXPECT_FALSE(sched.running());
}

TEST_F(SchedulerTest, QueuesDeduplicatePromoteAndForce) {
  sched.Start(base::Context::Background());
  // Two runs of p.busy hold it; everything for p.busy waits.
  sched.Enqueue(Task("h0", "p.busy"), false);
  WaitStarted(1);
  sched.Enqueue(Task("h1", "p.busy"), false);
  sched.Enqueue(Task("h1", "p.busy"), false);  // already waiting
  sched.Enqueue(Task("h2", "p.busy"), false);
  auto [prio, bg] = sched.Waiting();
  EXPECT_TRUE(prio.empty());
  ASSERT_EQ(bg.size(), 2u);
  // An on-demand request moves h2 ahead; a manual one forces it in place.
  sched.Enqueue(Task("h2", "p.busy", "on_demand"), true);
  sched.Enqueue(Task("h2", "p.busy", "manual", true), true);
  sched.Enqueue(Task("h2", "p.busy", "on_demand"), true);  // stays forced
  std::tie(prio, bg) = sched.Waiting();
  ASSERT_EQ(prio.size(), 1u);
  EXPECT_EQ(prio[0], Task("h2", "p.busy", "manual", true));
  EXPECT_EQ(bg, std::vector<EnrichTask>{Task("h1", "p.busy")});
  Open();
  WaitStarted(3);
  EXPECT_EQ(started, (Strings{"h0/p.busy", "h2/p.busy", "h1/p.busy"}));
}

TEST_F(SchedulerTest, FullQueuesDropTheOldest) {
  sched.Start(base::Context::Background());
  sched.Enqueue(Task("hold", "p.x"), false);
  WaitStarted(1);
  for (int i = 0; i < 257; ++i) sched.Enqueue(Task("b" + std::to_string(i), "p.x"), false);
  for (int i = 0; i < 129; ++i) sched.Enqueue(Task("q" + std::to_string(i), "p.x"), true);
  auto [prio, bg] = sched.Waiting();
  ASSERT_EQ(bg.size(), kBackgroundQueueLimit);
  ASSERT_EQ(prio.size(), kPriorityQueueLimit);
  EXPECT_EQ(bg.front().history_id, "b1");
  EXPECT_EQ(prio.front().history_id, "q1");
  sched.Enqueue(Task("b0", "p.x"), false);  // dropped pairs can come back
  EXPECT_EQ(sched.Waiting().second.back().history_id, "b0");
}

TEST_F(SchedulerTest, TwoRunsAtOnceOnePerEnricherAndABusyEnricherHoldsNoSlot) {
  sched.Start(base::Context::Background());
  sched.Enqueue(Task("h1", "p.a"), false);
  sched.Enqueue(Task("h2", "p.a"), false);  // waits for p.a without a slot
  sched.Enqueue(Task("h1", "p.b"), false);
  sched.Enqueue(Task("h1", "p.c"), false);
  WaitStarted(2);
  {
    std::lock_guard lock(mu);
    Strings first = started;
    std::sort(first.begin(), first.end());  // the two runs start in either order
    EXPECT_EQ(first, (Strings{"h1/p.a", "h1/p.b"}));
  }
  Open();
  WaitStarted(4);
  EXPECT_EQ(max_live, 2);
}

TEST_F(SchedulerTest, StopDiscardsWaitingTasksAndEndsRuns) {
  sched.Start(base::Context::Background());
  sched.Enqueue(Task("h1", "p.a"), false);
  WaitStarted(1);
  sched.Enqueue(Task("h2", "p.a"), false);
  sched.Stop();  // the run sees its context end
  EXPECT_TRUE(sched.Waiting().second.empty());
  sched.Start(base::Context::Background());
  EXPECT_TRUE(sched.Waiting().second.empty());
}

TEST(EnricherRecordTest, Matches) {
  EnricherRecord e("p.e", "1", plugin::EnricherSpec{{"text"}, {"url"}, {"on_commit"}, {}, 0},
                   nullptr);
  EXPECT_TRUE(e.Matches("text", {"x", "url"}, "on_commit"));
  EXPECT_FALSE(e.Matches("text", {"x"}, "on_commit"));
  EXPECT_FALSE(e.Matches("image", {"url"}, "on_commit"));
  EXPECT_FALSE(e.Matches("text", {"url"}, "manual"));
  EnricherRecord empty("p.f", "1", plugin::EnricherSpec{}, nullptr);
  EXPECT_FALSE(empty.Matches("text", {}, "on_commit"));
}

}  // namespace
}  // namespace zuvi::engine::pipeline
