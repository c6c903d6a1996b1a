#include "platform/wake_word.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace zuvi::platform {
namespace {

TEST(WakeWordTest, WaitReturnsAtOnceWhenTheWordAlreadyChanged) {
  std::atomic<uint32_t> word{7};
  WaitWord(word, 3);  // would sleep for good if it compared wrongly
  EXPECT_EQ(word.load(), 7u);
}

TEST(WakeWordTest, SleepersWakeWhenTheWordChangesAndAreWoken) {
  for (int count : {1, 0}) {
    std::atomic<uint32_t> word{0};
    std::atomic<int> awake{0};
    std::vector<std::thread> sleepers;
    for (int i = 0; i < 3; ++i) {
      sleepers.emplace_back([&] {
        while (word.load() == 0) WaitWord(word, 0);
        ++awake;
      });
    }
    word.store(1);
    // One at a time or all at once: every sleeper that saw 0 is woken, none is left behind.
    if (count == 1) {
      for (int i = 0; i < 3; ++i) WakeWord(word, 1);
    } else {
      WakeWord(word, count);
    }
    for (auto& t : sleepers) t.join();
    EXPECT_EQ(awake.load(), 3) << "count " << count;
  }
}

TEST(ParkerTest, AnUnparkBeforeParkIsKeptOnceAndHandsOverWhatWasWritten) {
  Parker p;
  p.Unpark();
  p.Unpark();
  p.Park();  // returns at once: an Unpark came first

  // Two threads handing a counter back and forth: every Park returns only after the matching
  // Unpark and sees the value written before it.
  Parker ping;
  Parker pong;
  int value = 0;  // written by one side before its Unpark, read by the other after its Park
  std::thread other([&] {
    for (int i = 0; i < 1000; ++i) {
      ping.Park();
      EXPECT_EQ(value, 2 * i + 1);
      ++value;
      pong.Unpark();
    }
  });
  for (int i = 0; i < 1000; ++i) {
    ++value;
    ping.Unpark();
    pong.Park();
    ASSERT_EQ(value, 2 * i + 2);
  }
  other.join();
}

}  // namespace
}  // namespace zuvi::platform
