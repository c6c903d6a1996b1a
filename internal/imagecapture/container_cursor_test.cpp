#include "internal/imagecapture/container_cursor.h"

#include <gtest/gtest.h>

#include <array>

#include "internal/imagecapture/image_bytes_test_util.h"

namespace zuvi::imagecapture::internal {
namespace {

using testing::Bytes;
using testing::PieceReader;

// The source always holds more than declared, so every refusal below comes from the declared count.
class ImageCaptureCursorTest : public ::testing::Test {
 protected:
  Bytes source_ = Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  PieceReader reader_{source_, 3};
};

TEST_F(ImageCaptureCursorTest, TakesAndSkipsWithinTheDeclaredSize) {
  ContainerCursor c(reader_, 6);
  std::array<uint8_t, 4> got;
  ASSERT_TRUE(c.Take(got));
  EXPECT_EQ(got, (std::array<uint8_t, 4>{1, 2, 3, 4}));
  ASSERT_TRUE(c.Skip(0));
  ASSERT_TRUE(c.Skip(2));
  EXPECT_EQ(c.remaining(), 0);
  // The seventh byte exists but lies beyond the declaration.
  EXPECT_FALSE(c.AtEnd());
  EXPECT_EQ(reader_.consumed(), 7u);
}

TEST_F(ImageCaptureCursorTest, RefusesToReadPastTheDeclaredSize) {
  {
    ContainerCursor c(reader_, 3);
    std::array<uint8_t, 4> four;
    EXPECT_FALSE(c.Take(four));
  }
  {
    ContainerCursor c(reader_, 3);
    EXPECT_FALSE(c.Skip(4));
  }
  {
    ContainerCursor c(reader_, 3);
    EXPECT_FALSE(c.Skip(-1));
  }
}

TEST_F(ImageCaptureCursorTest, AtEndWhenTheSourceEndsWithTheDeclaration) {
  ContainerCursor c(reader_, 10);
  ASSERT_TRUE(c.Skip(10));
  EXPECT_TRUE(c.AtEnd());
}

TEST_F(ImageCaptureCursorTest, ShortSourceFails) {
  ContainerCursor c(reader_, 12);
  EXPECT_FALSE(c.Skip(11));
}

}  // namespace
}  // namespace zuvi::imagecapture::internal
