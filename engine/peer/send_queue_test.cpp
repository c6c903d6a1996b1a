// The per-peer send queues: one running and one waiting job per peer, replacement of the waiting
// job, explicit sends displacing automatic ones, and cancelled submissions.
#include "engine/peer/send_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zuvi::engine::peer {
namespace {

// Records what happened to each job; jobs block until released.
class Recorder {
 public:
  std::shared_ptr<PeerJob> Job(const std::string& name, bool manual,
                               std::optional<base::Context> submission = std::nullopt) {
    auto job = std::make_shared<PeerJob>();
    job->manual = manual;
    job->submission = std::move(submission);
    job->run = [this, name](const base::Context& ctx) {
      std::unique_lock lock(mu_);
      events_.push_back("run " + name);
      running_ = name;
      cv_.notify_all();
      // Waits for its release or for its context to end.
      base::Status st = ctx.Wait(lock, cv_, [&] { return released_.contains(name); });
      if (!st) {
        events_.push_back(std::string(SupersededByExplicit(ctx) ? "displaced " : "stopped ") +
                          name);
      }
      running_.clear();
      cv_.notify_all();
    };
    job->supersede = [this, name] { Add("superseded " + name); };
    job->cancelled = [this, name](const base::Error&) { Add("cancelled " + name); };
    return job;
  }
  void Add(std::string e) {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(e));
    cv_.notify_all();
  }
  void AwaitRunning(const std::string& name) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return running_ == name; });
  }
  void AwaitEvent(const std::string& e) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return std::find(events_.begin(), events_.end(), e) != events_.end(); });
  }
  void Release(const std::string& name) {
    std::lock_guard lock(mu_);
    released_.insert(name);
    cv_.notify_all();
  }
  std::vector<std::string> Events() {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
  std::set<std::string> released_;
  std::string running_;
};

class SendQueueTest : public ::testing::Test {
 protected:
  SendQueueTest()
      : queues_(WorkCounter{[this] {
                              std::lock_guard lock(mu_);
                              if (!running_) return false;
                              ++units_;
                              return true;
                            },
                            [this] {
                              std::lock_guard lock(mu_);
                              --units_;
                            }},
                tasks_) {}
  ~SendQueueTest() override { tasks_.Join(); }
  int Units() {
    std::lock_guard lock(mu_);
    return units_;
  }

  std::mutex mu_;
  bool running_ = true;
  int units_ = 0;
  TaskGroup tasks_;
  PeerQueues queues_;
  Recorder rec_;
  base::Context send_ = base::Context::Background();
};

TEST_F(SendQueueTest, ANewerAutomaticSendReplacesTheWaitingOne) {
  ASSERT_TRUE(queues_.Enqueue("p", rec_.Job("a1", false), send_));
  rec_.AwaitRunning("a1");
  ASSERT_TRUE(queues_.Enqueue("p", rec_.Job("a2", false), send_));
  ASSERT_TRUE(queues_.Enqueue("p", rec_.Job("a3", false), send_));
  rec_.Release("a1");
  rec_.AwaitRunning("a3");
  rec_.Release("a3");
  tasks_.Join();
  EXPECT_EQ(rec_.Events(), (std::vector<std::string>{"run a1", "superseded a2", "run a3"}));
  EXPECT_EQ(queues_.QueueCount(), 0u);
  EXPECT_EQ(Units(), 0);
}

TEST_F(SendQueueTest, AnAutomaticSendNeverDisplacesAWaitingExplicitOne) {
  ASSERT_TRUE(queues_.Enqueue("p", rec_.Job("a1", false), send_));
  rec_.AwaitRunning("a1");
  ASSERT_TRUE(queues_.Enqueue("p", rec_.Job("m1", true), send_));
  rec_.AwaitEvent("displaced a1");
  rec_.AwaitRunning("m1");
  ASSERT_TRUE(queues_.Enqueue("p", rec_.Job("m2", true), send_));
  ASSERT_TRUE(queues_.Enqueue("p", rec_.Job("a2", false), send_));
  rec_.Release("m1");
  rec_.AwaitRunning("m2");
  rec_.Release("m2");
  tasks_.Join();
  EXPECT_EQ(rec_.Events(), (std::vector<std::string>{"run a1", "displaced a1", "run m1",
                                                     "superseded a2", "run m2"}));
}

TEST_F(SendQueueTest, SendsToDifferentPeersRunSideBySide) {
  ASSERT_TRUE(queues_.Enqueue("p", rec_.Job("a", false), send_));
  rec_.AwaitRunning("a");
  ASSERT_TRUE(queues_.Enqueue("q", rec_.Job("b", false), send_));
  rec_.AwaitEvent("run b");
  EXPECT_EQ(queues_.QueueCount(), 2u);
  rec_.Release("a");
  rec_.Release("b");
  tasks_.Join();
  EXPECT_EQ(Units(), 0);
}

TEST_F(SendQueueTest, AWaitingJobWhoseSubmissionEndsIsCancelledAtOnce) {
  ASSERT_TRUE(queues_.Enqueue("p", rec_.Job("a1", false), send_));
  rec_.AwaitRunning("a1");
  auto [sub, cancel] = base::WithCancel(base::Context::Background());
  ASSERT_TRUE(queues_.Enqueue("p", rec_.Job("a2", false, sub), send_));
  cancel();
  rec_.AwaitEvent("cancelled a2");
  rec_.Release("a1");
  tasks_.Join();
  EXPECT_EQ(rec_.Events(), (std::vector<std::string>{"run a1", "cancelled a2"}));
  EXPECT_EQ(Units(), 0);

  // A job whose submission already ended is refused on arrival.
  ASSERT_TRUE(queues_.Enqueue("p", rec_.Job("a3", false, sub), send_));
  EXPECT_EQ(rec_.Events().back(), "cancelled a3");
}

TEST_F(SendQueueTest, NothingStartsOnceTheEngineStopped) {
  {
    std::lock_guard lock(mu_);
    running_ = false;
  }
  EXPECT_FALSE(queues_.Enqueue("p", rec_.Job("a1", false), send_));
  EXPECT_EQ(queues_.QueueCount(), 0u);
  EXPECT_TRUE(rec_.Events().empty());
}

TEST_F(SendQueueTest, EndingTheSendContextStopsTheRunningJob) {
  auto [send, cancel] = base::WithCancel(base::Context::Background());
  ASSERT_TRUE(queues_.Enqueue("p", rec_.Job("a1", false), send));
  rec_.AwaitRunning("a1");
  cancel();
  tasks_.Join();
  EXPECT_EQ(rec_.Events(), (std::vector<std::string>{"run a1", "stopped a1"}));
}

}  // namespace
}  // namespace zuvi::engine::peer
