#include "internal/landirect/byte_queue.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace zuvi::landirect {
namespace {

std::vector<uint8_t> Pattern(size_t n, size_t start) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((start + i) * 7 + 3);
  return v;
}

// Appends and reads of sizes that straddle block boundaries in every way keep the bytes in
// order: pieces of one byte, of a block, of a block and one byte and of several blocks, read
// back in pieces that do not line up with them.
TEST(ByteQueueTest, KeepsOrderAcrossBlocks) {
  constexpr size_t kBlock = ByteQueue::kBlockSize;
  const std::vector<size_t> appends = {1, kBlock - 1, kBlock, kBlock + 1, 3 * kBlock + 17, 5, 0};
  const std::vector<size_t> reads = {7, kBlock, 1, 2 * kBlock - 3, kBlock + 1, 64};
  ByteQueue q;
  size_t written = 0;
  size_t read = 0;
  size_t r = 0;
  for (int round = 0; round < 3; ++round) {
    for (size_t n : appends) {
      q.Append(Pattern(n, written));
      written += n;
      ASSERT_EQ(q.size(), written - read);
      // Drain a little after every append, so reads meet partly filled blocks.
      std::vector<uint8_t> out(reads[r++ % reads.size()]);
      const size_t got = q.Read(out);
      ASSERT_EQ(got, std::min(out.size(), written - read));
      out.resize(got);
      ASSERT_EQ(out, Pattern(got, read));
      read += got;
    }
  }
  std::vector<uint8_t> rest(q.size() + 10);
  const size_t got = q.Read(rest);
  ASSERT_EQ(got, written - read);
  rest.resize(got);
  EXPECT_EQ(rest, Pattern(got, read));
  EXPECT_TRUE(q.empty());
  std::vector<uint8_t> none(4);
  EXPECT_EQ(q.Read(none), 0u);
}

// An emptied or cleared queue starts again from nothing, reusing its blocks.
TEST(ByteQueueTest, EmptiedAndClearedQueuesStartAfresh) {
  ByteQueue q;
  q.Append(Pattern(ByteQueue::kBlockSize + 10, 0));
  q.Clear();
  EXPECT_TRUE(q.empty());
  std::vector<uint8_t> out(8);
  EXPECT_EQ(q.Read(out), 0u);
  q.Append(Pattern(8, 100));
  ASSERT_EQ(q.Read(out), 8u);
  EXPECT_EQ(out, Pattern(8, 100));
  q.Append(Pattern(3, 200));
  std::vector<uint8_t> three(3);
  ASSERT_EQ(q.Read(three), 3u);
  EXPECT_EQ(three, Pattern(3, 200));
}

}  // namespace
}  // namespace zuvi::landirect
