#include "internal/relayclient/sender_order.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zuvi::relayclient {
namespace {

// Waits (in real time, bounded) for a condition another thread makes true.
template <typename Pred>
bool Eventually(Pred pred) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A call that stays in flight until released, as a registration on a slow link does.
class HeldCall {
 public:
  explicit HeldCall(base::Status answer = {}) : answer_(std::move(answer)) {}
  base::Status operator()() {
    std::unique_lock lock(mu_);
    started_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return released_; });
    return answer_;
  }
  bool started() {
    std::lock_guard lock(mu_);
    return started_;
  }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  base::Status answer_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool started_ = false;
  bool released_ = false;
};

// The calls the order let through, in the order they went.
struct Log {
  std::mutex mu;
  std::vector<std::string> went;
  std::function<base::Status()> Call(std::string name, base::Status answer = {}) {
    return [this, name = std::move(name), answer = std::move(answer)] {
      std::lock_guard lock(mu);
      went.push_back(name);
      return answer;
    };
  }
  std::vector<std::string> Went() {
    std::lock_guard lock(mu);
    return went;
  }
};

TEST(SenderCallOrderTest, TheNewestCallOfAKeyGoesAfterTheOneInFlightAndAnswersTheOlderOnes) {
  SenderCallOrder order;
  const base::Context ctx = base::Context::Background();
  Log log;
  HeldCall first;
  base::Status first_st, older_st, newest_st, other_st;
  std::thread a([&] { first_st = order.Run(ctx, "token", [&] { return first(); }); });
  ASSERT_TRUE(Eventually([&] { return first.started(); }));
  // Another key is not held up by this one's call in flight.
  other_st = order.Run(ctx, "other", log.Call("other"));
  std::thread b([&] { older_st = order.Run(ctx, "token", log.Call("25 MiB")); });
  ASSERT_TRUE(Eventually([&] { return order.Waiting("token") == 1; }));
  const base::Error refused("refused");
  std::thread c(
      [&] { newest_st = order.Run(ctx, "token", log.Call("100 MiB", base::Err(refused))); });
  ASSERT_TRUE(Eventually([&] { return order.Waiting("token") == 2; }));
  EXPECT_EQ(log.Went(), std::vector<std::string>{"other"});
  first.Release();
  a.join();
  b.join();
  c.join();
  // The newest went once the first was answered; the one it overtook never went and has its
  // answer.
  EXPECT_EQ(log.Went(), (std::vector<std::string>{"other", "100 MiB"}));
  EXPECT_TRUE(first_st.has_value());
  EXPECT_TRUE(other_st.has_value());
  ASSERT_FALSE(newest_st.has_value());
  ASSERT_FALSE(older_st.has_value());
  EXPECT_EQ(older_st.error().message(), "refused");
  EXPECT_EQ(order.Waiting("token"), 0u);
}

TEST(SenderCallOrderTest, ANewerCallThatGivesUpLeavesTheTurnToTheNextNewest) {
  SenderCallOrder order;
  const base::Context ctx = base::Context::Background();
  Log log;
  HeldCall first;
  std::thread a([&] { (void)order.Run(ctx, "token", [&] { return first(); }); });
  ASSERT_TRUE(Eventually([&] { return first.started(); }));
  base::Status older_st, newest_st;
  std::thread b([&] { older_st = order.Run(ctx, "token", log.Call("older")); });
  ASSERT_TRUE(Eventually([&] { return order.Waiting("token") == 1; }));
  auto [newest_ctx, cancel] = base::WithCancel(ctx);
  std::thread c(
      [&, nctx = newest_ctx] { newest_st = order.Run(nctx, "token", log.Call("newest")); });
  ASSERT_TRUE(Eventually([&] { return order.Waiting("token") == 2; }));
  cancel();
  c.join();
  EXPECT_FALSE(newest_st.has_value());
  first.Release();
  a.join();
  b.join();
  EXPECT_EQ(log.Went(), std::vector<std::string>{"older"});
  EXPECT_TRUE(older_st.has_value());
}

}  // namespace
}  // namespace zuvi::relayclient
