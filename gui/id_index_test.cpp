// The element index of a tree: lookups after growth, the first node keeping a repeated identity,
// and a cleared table reused for the next frame.
#include "gui/id_index.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace zuvi::gui {
namespace {

TEST(IdIndexTest, FindsEveryIdentityThroughGrowthAndKeepsTheFirstOfARepeat) {
  IdIndex index;
  EXPECT_EQ(index.Find(7), IdIndex::kNone);
  // Identities that differ only in their high bits, and zero, next to ordinary ones.
  constexpr uint32_t kCount = 5000;
  for (uint32_t i = 0; i < kCount; ++i) index.Insert(i % 2 ? uint64_t(i) << 40 : i, i);
  index.Insert(uint64_t(3) << 40, 99999);  // a repeat: the first node keeps it
  EXPECT_EQ(index.size(), kCount);
  for (uint32_t i = 0; i < kCount; ++i) {
    ASSERT_EQ(index.Find(i % 2 ? uint64_t(i) << 40 : i), i) << i;
  }
  EXPECT_EQ(index.Find(uint64_t(kCount) << 40), IdIndex::kNone);
}

TEST(IdIndexTest, AClearedIndexForgetsTheLastFrame) {
  IdIndex index;
  for (uint32_t i = 0; i < 100; ++i) index.Insert(1000 + i, i);
  index.Clear();
  EXPECT_EQ(index.size(), 0u);
  EXPECT_EQ(index.Find(1000), IdIndex::kNone);
  index.Insert(1050, 3);
  EXPECT_EQ(index.Find(1050), 3u);
  EXPECT_EQ(index.Find(1051), IdIndex::kNone);
}

}  // namespace
}  // namespace zuvi::gui
