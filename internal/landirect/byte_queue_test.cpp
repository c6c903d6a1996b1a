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

// Bytes moved from one queue to another, in pieces that cut the blocks of both anywhere, arrive
// whole and in order, and a move asking for more than the source holds takes what there is.
TEST(ByteQueueTest, AppendFromMovesBytesInOrder) {
  constexpr size_t kBlock = ByteQueue::kBlockSize;
  ByteQueue src;
  ByteQueue dst;
  src.Append(Pattern(3 * kBlock + 5, 0));
  dst.Append(Pattern(9, 1000));
  size_t moved = 0;
  for (size_t n : {size_t{1}, kBlock - 9, size_t{131072}, kBlock + 3, size_t{0}}) {
    EXPECT_EQ(dst.AppendFrom(src, n), n);
    moved += n;
    EXPECT_EQ(src.size(), 3 * kBlock + 5 - moved);
  }
  EXPECT_EQ(dst.AppendFrom(src, 4 * kBlock), 3 * kBlock + 5 - moved);
  EXPECT_TRUE(src.empty());
  std::vector<uint8_t> head(9);
  ASSERT_EQ(dst.Read(head), 9u);
  EXPECT_EQ(head, Pattern(9, 1000));
  // Consumed in place, front piece by front piece.
  std::vector<uint8_t> rest;
  while (!dst.empty()) {
    const std::span<const uint8_t> front = dst.Front();
    ASSERT_FALSE(front.empty());
    ASSERT_LE(front.size(), kBlock);
    const size_t k = std::min<size_t>(front.size(), 100000);
    rest.insert(rest.end(), front.begin(), front.begin() + static_cast<std::ptrdiff_t>(k));
    dst.Consume(k);
  }
  EXPECT_EQ(rest, Pattern(3 * kBlock + 5, 0));
  EXPECT_TRUE(dst.Front().empty());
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
