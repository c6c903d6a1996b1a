#include "platform/x11/display_end.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/x11/xvfb_test_util.h"

namespace zuvi::platform::x11 {
namespace {

class Ended {
 public:
  std::function<void()> Callback() {
    return [this] {
      std::lock_guard lock(mu_);
      ++count_;
      cv_.notify_all();
    };
  }
  bool Wait() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return count_ > 0; });
  }
  int count() {
    std::lock_guard lock(mu_);
    return count_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

TEST(DisplayEndTest, TheServerGoingAwayIsSaidOnceAndAStoppedWatchSaysNothing) {
  std::string why;
  auto server = testing::XvfbServer::Start(why);
  if (!server) GTEST_SKIP() << why;

  Ended stopped_first;
  auto quiet = WatchDisplayEnd(server->display(), stopped_first.Callback());
  ASSERT_TRUE(quiet) << quiet.error().message();
  (*quiet)();  // stopped while the server runs

  Ended ended;
  auto watch = WatchDisplayEnd(server->display(), ended.Callback());
  ASSERT_TRUE(watch) << watch.error().message();
  server.reset();  // stops the server and waits for it
  ASSERT_TRUE(ended.Wait());
  (*watch)();
  EXPECT_EQ(ended.count(), 1);
  EXPECT_EQ(stopped_first.count(), 0);
}

TEST(DisplayEndTest, ADisplayThatCannotBeOpenedIsAnError) {
  EXPECT_FALSE(WatchDisplayEnd(":9999", [] {}));
}

}  // namespace
}  // namespace zuvi::platform::x11
