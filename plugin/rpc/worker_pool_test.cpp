#include "plugin/rpc/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "base/sync.h"

namespace zuvi::plugin::rpc {
namespace {

const base::Context& Bg() {
  static const base::Context bg = base::Context::Background();
  return bg;
}

TEST(WorkerPoolTest, TasksStartAtOnceUpToTheCapThenWaitForTheFirstToFinish) {
  WorkerPool pool(3, 1);
  auto release = std::make_shared<base::Event>();
  std::vector<std::shared_ptr<base::Event>> started;
  for (int i = 0; i < 3; ++i) {
    auto s = started.emplace_back(std::make_shared<base::Event>());
    pool.Run([s, release] {
      s->Set();
      (void)release->Wait(Bg());
    });
  }
  // All three run together although none returns.
  for (const auto& s : started) ASSERT_TRUE(s->Wait(Bg()));
  auto fourth = std::make_shared<base::Event>();
  pool.Run([fourth] { fourth->Set(); });
  EXPECT_FALSE(fourth->IsSet());
  EXPECT_EQ(pool.Threads(), 3u);
  release->Set();
  ASSERT_TRUE(fourth->Wait(Bg()));
  EXPECT_EQ(pool.PeakThreads(), 3u);
  pool.Shutdown();
  EXPECT_EQ(pool.Threads(), 0u);
}

// Each thread runs the end hook on itself as it ends, idle ones at Shutdown and one beyond the
// idle ones as soon as its task is done, and Shutdown returns only once every hook has run.
TEST(WorkerPoolTest, EveryThreadRunsTheEndHookBeforeShutdownReturns) {
  std::atomic<int> ended{0};
  thread_local bool ran_task = false;
  std::atomic<int> on_task_threads{0};
  WorkerPool pool(3, 1, [&] {
    if (ran_task) on_task_threads.fetch_add(1);
    ended.fetch_add(1);
  });
  auto release = std::make_shared<base::Event>();
  std::vector<std::shared_ptr<base::Event>> started;
  for (int i = 0; i < 3; ++i) {
    auto s = started.emplace_back(std::make_shared<base::Event>());
    pool.Run([s, release] {
      ran_task = true;
      s->Set();
      (void)release->Wait(Bg());
    });
  }
  for (const auto& s : started) ASSERT_TRUE(s->Wait(Bg()));
  EXPECT_EQ(ended.load(), 0);
  release->Set();
  pool.Shutdown();
  EXPECT_EQ(pool.Threads(), 0u);
  EXPECT_EQ(ended.load(), 3);
  EXPECT_EQ(on_task_threads.load(), 3);  // on the threads themselves
}

TEST(WorkerPoolTest, TasksQueuedTogetherAfterAQuickOneStartAtOnce) {
  WorkerPool pool(3, 1);
  // The thread of the quick task is idle again; both tasks given now start, although the first
  // one taken never returns until released.
  for (int round = 0; round < 20; ++round) {
    base::Event warm;
    pool.Run([&warm] { warm.Set(); });
    ASSERT_TRUE(warm.Wait(Bg()));
    auto release = std::make_shared<base::Event>();
    auto first = std::make_shared<base::Event>();
    auto second = std::make_shared<base::Event>();
    pool.Run([first, release] {
      first->Set();
      (void)release->Wait(Bg());
    });
    pool.Run([second, release] {
      second->Set();
      (void)release->Wait(Bg());
    });
    ASSERT_TRUE(first->Wait(Bg()));
    ASSERT_TRUE(second->Wait(Bg()));
    release->Set();
  }
  EXPECT_LE(pool.PeakThreads(), 3u);
}

TEST(WorkerPoolTest, QueuedTasksRunInTheOrderGiven) {
  WorkerPool pool(1, 1);
  base::Event gate;
  pool.Run([&gate] { (void)gate.Wait(Bg()); });
  std::vector<int> order;  // written by the pool's single thread only
  base::Event last;
  for (int i = 0; i < 20; ++i) pool.Run([&order, i] { order.push_back(i); });
  pool.Run([&last] { last.Set(); });
  gate.Set();
  ASSERT_TRUE(last.Wait(Bg()));
  std::vector<int> want;
  for (int i = 0; i < 20; ++i) want.push_back(i);
  EXPECT_EQ(order, want);
  EXPECT_EQ(pool.PeakThreads(), 1u);
}

TEST(WorkerPoolTest, ShutdownFromATaskEndsEveryOtherThreadAndDropsQueuedTasks) {
  auto pool = std::make_shared<WorkerPool>(1, 1);
  std::atomic<int> ran{0};
  base::Event inside;
  base::Event go;
  base::Event shut;
  pool->Run([&] {
    inside.Set();
    (void)go.Wait(Bg());
    pool->Shutdown();  // the caller's own thread is not waited for
    shut.Set();
  });
  ASSERT_TRUE(inside.Wait(Bg()));
  pool->Run([&] { ++ran; });  // queued behind the only thread, dropped by the shutdown
  go.Set();
  ASSERT_TRUE(shut.Wait(Bg()));
  pool->Run([&] { ++ran; });  // after shutdown: dropped
  EXPECT_EQ(ran.load(), 0);
}

TEST(WorkerPoolTest, TheLastOwnerDroppedByItsOwnTaskShutsThePoolDownFromInside) {
  struct Owner {
    std::shared_ptr<base::Event> gone = std::make_shared<base::Event>();
    WorkerPool pool{2, 2};
    ~Owner() {
      pool.Shutdown();  // on the pool's own thread: must not wait for itself
      gone->Set();
    }
  };
  auto owner = std::make_shared<Owner>();
  std::shared_ptr<base::Event> gone = owner->gone;
  auto dropped = std::make_shared<base::Event>();
  owner->pool.Run([owner, dropped] { (void)dropped->Wait(Bg()); });
  owner.reset();  // the task's copy is now the last
  dropped->Set();
  EXPECT_TRUE(gone->Wait(Bg()));
}

}  // namespace
}  // namespace zuvi::plugin::rpc
