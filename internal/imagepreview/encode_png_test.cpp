// PNG encoding and decoding from memory: the pixels survive, opaque pictures lose their alpha
// channel, the size cap holds, and a source over bytes reads like one over a file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/imagepreview/encoders_test_util.h"
#include "internal/imagepreview/imagepreview.h"

namespace zuvi::imagepreview {
namespace {

using testing::kBlue;
using testing::kClear;
using testing::Quadrants;
using testing::Solid;

base::Result<Image> DecodeBytes(std::span<const uint8_t> bytes, const Codec& codec) {
  const base::Context ctx = base::Context::Background();
  Source source(ctx, bytes, static_cast<int64_t>(bytes.size()) * 2 + kBudgetSlack);
  return codec.decode(source);
}

// The colour type byte of the PNG's IHDR chunk (2: RGB, 6: RGBA).
int ColorType(const std::vector<uint8_t>& png) { return png.size() > 25 ? png[25] : -1; }

TEST(EncodePNGTest, PicturesSurviveAndOpaqueOnesAreRGB) {
  Image translucent = Solid(5, 3, kClear);
  std::memcpy(translucent.Pixel(4, 2), kBlue.data(), 4);
  struct Case {
    const char* what;
    Image image;
    int color_type;
  } cases[] = {
      {"opaque", Quadrants(9, 7), 2},
      {"translucent", translucent, 6},
  };
  for (const Case& c : cases) {
    auto png = EncodePNG(c.image, int64_t{1} << 20);
    ASSERT_TRUE(png) << c.what << ": " << png.error().message();
    EXPECT_EQ(ColorType(*png), c.color_type) << c.what;
    auto back = DecodeBytes(*png, PNGCodec());
    ASSERT_TRUE(back) << c.what << ": " << back.error().message();
    EXPECT_EQ(back->width, c.image.width) << c.what;
    EXPECT_EQ(back->height, c.image.height) << c.what;
    EXPECT_EQ(back->rgba, c.image.rgba) << c.what;
  }
}

TEST(EncodePNGTest, SizeCap) {
  const Image noisy = [] {
    Image img = Solid(64, 64, kClear);
    for (size_t i = 0; i < img.rgba.size(); ++i) img.rgba[i] = uint8_t(i * 2654435761u >> 13);
    return img;
  }();
  auto whole = EncodePNG(noisy, int64_t{1} << 20);
  ASSERT_TRUE(whole);
  const int64_t size = static_cast<int64_t>(whole->size());
  EXPECT_TRUE(EncodePNG(noisy, size)) << "exactly at the cap";
  auto over = EncodePNG(noisy, size - 1);
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().Is(kErrEncodedTooLarge));
  EXPECT_FALSE(EncodePNG(Image{}, 100)) << "no picture";
}

TEST(EncodePNGTest, MemorySourceReadsLikeAFile) {
  const std::string jpeg = testing::EncodeJPEG(Quadrants(32, 16));
  const std::vector<uint8_t> bytes(jpeg.begin(), jpeg.end());
  auto from_memory = DecodeBytes(bytes, JPEGCodec());
  ASSERT_TRUE(from_memory) << from_memory.error().message();
  testing::TempDir dir;
  auto file = base::File::Open(dir.Write("a.jpg", jpeg), base::OpenMode::kRead);
  ASSERT_TRUE(file);
  const base::Context ctx = base::Context::Background();
  Source source(ctx, *file, static_cast<int64_t>(jpeg.size()), int64_t{1} << 20);
  auto from_file = JPEGCodec().decode(source);
  ASSERT_TRUE(from_file);
  EXPECT_EQ(from_memory->rgba, from_file->rgba);

  // The budget holds over memory as well.
  Source starved(ctx, bytes, 10);
  auto refused = JPEGCodec().decode(starved);
  EXPECT_FALSE(refused);
}

}  // namespace
}  // namespace zuvi::imagepreview
