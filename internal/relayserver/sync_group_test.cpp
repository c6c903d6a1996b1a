#include "internal/relayserver/sync_group.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace zuvi::relay {
namespace {

// A flush that the test holds until it lets it go, and whose results it scripts.
class HeldFlush {
 public:
  base::Status operator()(const std::string& path) {
    std::unique_lock lock(mu_);
    paths_.push_back(path);
    const size_t n = paths_.size();
    if (n == 1) entered_.set_value();
    cv_.wait(lock, [&] { return released_; });
    return n == fail_at_ ? base::Err("flush failed") : base::Status();
  }
  void Release() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }
  std::vector<std::string> paths() {
    std::lock_guard lock(mu_);
    return paths_;
  }

  std::promise<void> entered_;
  size_t fail_at_ = 0;  // the flush (counted from 1) that fails; 0: none

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  std::vector<std::string> paths_;
};

// A request made while a flush runs is not answered by it: that flush may have begun before the
// request's write. It waits for one of its own, and a flush that fails fails the requests it was
// made for only.
TEST(SyncGroupTest, ARequestDuringAFlushGetsALaterOneWithItsResult) {
  for (const size_t fail_at : {size_t{0}, size_t{1}, size_t{2}}) {
    SCOPED_TRACE(fail_at);
    HeldFlush held;
    held.fail_at_ = fail_at;
    SyncGroup group([&](const std::string& p) { return held(p); });
    std::future<base::Status> first =
        std::async(std::launch::async, [&] { return group.Sync("a"); });
    held.entered_.get_future().wait();
    std::future<base::Status> second =
        std::async(std::launch::async, [&] { return group.Sync("b"); });
    held.Release();
    const base::Status a = first.get();
    const base::Status b = second.get();
    EXPECT_EQ(a.has_value(), fail_at != 1);
    EXPECT_EQ(b.has_value(), fail_at != 2);
    EXPECT_EQ(held.paths(), (std::vector<std::string>{"a", "b"}));
  }
}

// Paths that do not exist are errors of the default flush; those that do are flushed.
TEST(SyncGroupTest, TheDefaultFlushNeedsThePath) {
  SyncGroup group;
  EXPECT_TRUE(group.Sync(::testing::TempDir()).has_value());
  EXPECT_FALSE(group.Sync(::testing::TempDir() + "/zuvi-sync-group-missing").has_value());
}

}  // namespace
}  // namespace zuvi::relay
