// The two call-frame stack layouts: capacity, frames that never move, segments taken and given
// back as the stack deepens and shrinks.
#include "internal/luavm/call_frame_stack.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace zuvi::luavm {
namespace {

void PushN(CallFrameStack& s, int n) {
  for (int i = 0; i < n; ++i) s.PushUninit()->Pc = static_cast<int>(s.size()) - 1;
}

TEST(CallFrameStackTest, CapacityOfEachLayout) {
  struct Case {
    int size;
    bool segmented;
    int holds;
  } cases[] = {
      {20, false, 20}, {20, true, 24}, {256, false, 256}, {256, true, 256}, {1, true, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << (c.segmented ? " segmented" : " fixed"));
    CallFrameStack s(c.size, c.segmented);
    EXPECT_EQ(s.capacity(), c.holds);
    for (int i = 0; i < c.holds; ++i) {
      ASSERT_FALSE(s.full());
      CallFrame& f = s.emplace_back();
      EXPECT_EQ(f.Idx, i);
    }
    EXPECT_TRUE(s.full());
    // One more is the host-level fault a protected call turns into an error.
    EXPECT_THROW(s.emplace_back(), std::length_error);
    EXPECT_EQ(s.size(), static_cast<size_t>(c.holds));
  }
}

TEST(CallFrameStackTest, FramesKeepTheirAddressesAcrossSegments) {
  for (bool segmented : {false, true}) {
    CallFrameStack s(1000, segmented);
    std::vector<CallFrame*> at;
    for (int i = 0; i < 300; ++i) {
      CallFrame* f = s.PushUninit();
      f->Pc = i;
      at.push_back(f);
    }
    for (int i = 0; i < 300; ++i) {
      ASSERT_EQ(&s[static_cast<size_t>(i)], at[static_cast<size_t>(i)]);
      EXPECT_EQ(s[static_cast<size_t>(i)].Pc, i);
      EXPECT_EQ(s[static_cast<size_t>(i)].Idx, i);
    }
    // Popping back through every segment boundary hands out the frames below in order.
    for (int i = 299; i >= 0; --i) {
      ASSERT_EQ(&s.back(), at[static_cast<size_t>(i)]);
      s.pop_back();
    }
    EXPECT_TRUE(s.empty());
  }
}

TEST(CallFrameStackTest, SegmentedLayoutGivesSegmentsBackAsItShrinks) {
  {
    CallFrameStack warm(64, true);  // leaves its segments in the shared pool
    PushN(warm, 40);
  }
  CallFrameStack s(64, true);
  PushN(s, 8);  // segment 0 full
  size_t pooled = CallFrameStack::PooledSegments();
  ASSERT_GE(pooled, 4u);
  PushN(s, 1);  // the 9th frame takes segment 1 from the pool
  EXPECT_EQ(s.back().Idx, 8);
  EXPECT_EQ(CallFrameStack::PooledSegments(), pooled - 1);
  s.pop_back();  // segment 1 is empty but still current
  EXPECT_EQ(s.back().Idx, 7);
  EXPECT_EQ(CallFrameStack::PooledSegments(), pooled - 1);
  s.pop_back();  // leaving the empty segment gives it back and hands out frame 6
  EXPECT_EQ(s.back().Idx, 6);
  EXPECT_EQ(CallFrameStack::PooledSegments(), pooled);

  PushN(s, 30);  // 37 frames: segments 0..4
  size_t before = CallFrameStack::PooledSegments();
  s.resize(8);  // segments 2..4 go back; segment 1 stays current and empty
  EXPECT_EQ(CallFrameStack::PooledSegments(), before + 3);
  EXPECT_EQ(s.size(), 8u);
  EXPECT_EQ(s.back().Idx, 7);
  PushN(s, 1);
  EXPECT_EQ(s.back().Idx, 8);
}

TEST(CallFrameStackTest, StatesOnSeveralThreadsShareThePool) {
  // Each thread deepens and unwinds its own segmented stack, trading segments through the pool.
  auto work = [](int seed, bool* ok) {
    CallFrameStack s(256, true);
    for (int round = 0; round < 2000; ++round) {
      int depth = 1 + (round * 7 + seed) % 60;
      for (int i = 0; i < depth; ++i) s.PushUninit()->Pc = seed * 1000 + i;
      for (int i = depth - 1; i >= 0; --i) {
        if (s.back().Pc != seed * 1000 + i) *ok = false;
        s.pop_back();
      }
    }
  };
  bool ok[4] = {true, true, true, true};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(work, t, &ok[t]);
  for (std::thread& t : threads) t.join();
  for (bool b : ok) EXPECT_TRUE(b);
}

TEST(CallFrameStackTest, MemoryIsTakenAsCallsNest) {
  for (bool segmented : {false, true}) {
    CallFrameStack s(200000, segmented);
    size_t empty = s.MemoryBytes();
    EXPECT_LE(empty, 64 * sizeof(CallFrame));
    PushN(s, 1000);
    EXPECT_GE(s.MemoryBytes(), 1000 * sizeof(CallFrame));
    s.clear();
    if (segmented) {
      EXPECT_LT(s.MemoryBytes(), 100 * sizeof(CallFrame));
    }
    s.FreeAll();
    EXPECT_EQ(s.MemoryBytes(), 0u);
    PushN(s, 3);  // still usable after FreeAll
    EXPECT_EQ(s.back().Idx, 2);
  }
}

}  // namespace
}  // namespace zuvi::luavm
