#include "base/random.h"

#include <gtest/gtest.h>

#include <set>

namespace zuvi::base {
namespace {

TEST(RandomTest, HexIdsHaveTheirLengthAndAlphabet) {
  for (size_t n : {0u, 1u, 8u, 16u, 33u}) {
    std::string id = RandomHex(n);
    EXPECT_EQ(id.size(), 2 * n);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  }
}

TEST(RandomTest, DrawsDiffer) {
  // 128-bit values: a repeat here means the source is broken, not bad luck.
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(seen.insert(RandomHex(16)).second);
  EXPECT_NE(RandomBytes(32), RandomBytes(32));
  EXPECT_NE(RandomUint64(), RandomUint64());
}

TEST(RandomTest, FillsLargeBuffersCompletely) {
  // getrandom returns at most 32 MiB minus a bit per call; a short read must be continued.
  std::vector<uint8_t> big = RandomBytes(40 << 20);
  size_t zeros_at_end = 0;
  for (size_t i = big.size() - 4096; i < big.size(); ++i) zeros_at_end += big[i] == 0;
  EXPECT_LT(zeros_at_end, 100u);
}

}  // namespace
}  // namespace zuvi::base
