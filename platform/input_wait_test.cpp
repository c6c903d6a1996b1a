#include "platform/input_wait.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "platform/process.h"

namespace zuvi::platform {
namespace {

using Woken = InputWait::Woken;

// A thread that waits once and keeps the result; Asleep tells when it is blocked in the wait (the
// only call it can block in).
class Waiter {
 public:
  Waiter(InputWait& w, bool first) {
    thread_ = std::thread([this, &w, first] {
      tid_.store(static_cast<int>(::syscall(SYS_gettid)));
      result_.set_value(first ? w.WaitFirst() : w.WaitOther());
    });
    woken_ = result_.get_future();
  }
  ~Waiter() { thread_.join(); }
  void AwaitAsleep() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Asleep()) {
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the waiter never went to sleep";
      std::this_thread::yield();
    }
  }
  bool Returned() { return woken_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  Woken Get() { return woken_.get(); }

 private:
  bool Asleep() const {
    const int tid = tid_.load();
    if (tid == 0) return false;
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t paren = line.rfind(')');
    return paren != std::string::npos && line.size() > paren + 2 && line[paren + 2] == 'S';
  }
  std::atomic<int> tid_{0};
  std::promise<Woken> result_;
  std::future<Woken> woken_;
  std::thread thread_;
};

struct Input {
  Pipe pipe = std::move(*MakePipe());
  std::unique_ptr<InputWait> wait =
      std::move(*InputWait::New(pipe.reader->fd(), pipe.reader->closed_fd()));
  void Send() { ASSERT_TRUE(pipe.writer->Write(base::AsBytes(std::string_view("x")))); }
};

TEST(InputWaitTest, InputWakesTheFirstWaiterAloneWhenItSleeps) {
  Input in;
  Waiter other(*in.wait, /*first=*/false);
  other.AwaitAsleep();
  Waiter first(*in.wait, /*first=*/true);
  first.AwaitAsleep();
  in.Send();
  EXPECT_EQ(first.Get(), Woken::kInput);
  // Had the input reached it too, it would have returned kInput already.
  EXPECT_FALSE(other.Returned());
  ASSERT_TRUE(in.pipe.reader->Close());
  EXPECT_EQ(other.Get(), Woken::kClosed);
}

TEST(InputWaitTest, WithoutAFirstWaiterInputWakesOneOtherAndTheFirstSeesItLater) {
  Input in;
  Waiter a(*in.wait, false);
  a.AwaitAsleep();
  Waiter b(*in.wait, false);
  b.AwaitAsleep();
  in.Send();
  // One of them is woken (the kernel picks which); the other keeps sleeping.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!a.Returned() && !b.Returned()) {
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << "nobody woke up";
    std::this_thread::yield();
  }
  Waiter& woken = a.Returned() ? a : b;
  Waiter& asleep = a.Returned() ? b : a;
  EXPECT_EQ(woken.Get(), Woken::kInput);
  // Input that is still unread is reported to a first waiter that comes later, at once.
  EXPECT_EQ(in.wait->WaitFirst(), Woken::kInput);
  ASSERT_TRUE(in.pipe.reader->Close());
  // Had the input reached it too, it would have returned kInput before the close.
  EXPECT_EQ(asleep.Get(), Woken::kClosed);
  EXPECT_EQ(in.wait->WaitOther(), Woken::kClosed);
}

TEST(InputWaitTest, NudgeReachesTheFirstWaiterOnlyAndIsKeptUntilItWaits) {
  Input in;
  Waiter other(*in.wait, false);
  other.AwaitAsleep();
  in.wait->Nudge();
  EXPECT_EQ(in.wait->WaitFirst(), Woken::kNudged);
  {
    Waiter first(*in.wait, true);
    first.AwaitAsleep();
    in.wait->Nudge();
    EXPECT_EQ(first.Get(), Woken::kNudged);
  }
  EXPECT_FALSE(other.Returned());
  ASSERT_TRUE(in.pipe.reader->Close());
  EXPECT_EQ(other.Get(), Woken::kClosed);
}

// A reader stops at a short read unless the writer has hung up: the wake-up that finds the hang-up
// marks the input ended for good, whether it came with the last bytes or after them.
TEST(InputWaitTest, AHangUpMarksTheInputEnded) {
  for (const bool with_last_bytes : {true, false}) {
    SCOPED_TRACE(with_last_bytes);
    Input in;
    in.Send();
    if (with_last_bytes) {
      ASSERT_TRUE(in.pipe.writer->Close());
      EXPECT_EQ(in.wait->WaitOther(), Woken::kInput);
      EXPECT_TRUE(in.wait->Ended());
    } else {
      EXPECT_EQ(in.wait->WaitOther(), Woken::kInput);
      EXPECT_FALSE(in.wait->Ended());
      ASSERT_TRUE(in.pipe.writer->Close());
      EXPECT_EQ(in.wait->WaitFirst(), Woken::kInput);
      EXPECT_TRUE(in.wait->Ended());
    }
    ASSERT_TRUE(in.pipe.reader->Close());
  }
}

}  // namespace
}  // namespace zuvi::platform
