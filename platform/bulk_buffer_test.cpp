#include "platform/bulk_buffer.h"

#include <gtest/gtest.h>

#include <utility>

namespace zuvi::platform {
namespace {

// Small blocks come from the allocator, large ones from a mapping of their own: both hold every
// byte written, keep it through a move and are given back once.
TEST(BulkBufferTest, HoldsWhatIsWrittenAtEverySize) {
  for (const size_t size : {size_t{1}, size_t{4095}, size_t{4} << 20, (size_t{9} << 20) + 17}) {
    SCOPED_TRACE(size);
    BulkBuffer b(size);
    ASSERT_EQ(b.size(), size);
    ASSERT_NE(b.data(), nullptr);
    for (size_t i = 0; i < size; ++i) b.data()[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
    BulkBuffer moved(std::move(b));
    EXPECT_EQ(b.size(), 0u);
    EXPECT_EQ(b.data(), nullptr);
    size_t wrong = 0;
    for (size_t i = 0; i < size; ++i) {
      wrong += moved.data()[i] != static_cast<uint8_t>(i * 7 + (i >> 12)) ? 1 : 0;
    }
    EXPECT_EQ(wrong, 0u);
    BulkBuffer assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.size(), size);
    assigned.Release();
    EXPECT_EQ(assigned.size(), 0u);
    assigned.Release();
  }
  BulkBuffer none(0);
  EXPECT_EQ(none.data(), nullptr);
  EXPECT_TRUE(none.bytes().empty());
}

}  // namespace
}  // namespace zuvi::platform
