#include "app/desktop/internal/desktopui/live/images/live_image_formats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuvi::desktopui::images {
namespace {

std::vector<uint8_t> WebPHeader(std::string_view first_chunk, uint8_t flags) {
  std::string h("RIFF\x10\0\0\0WEBP", 12);
  h += first_chunk;
  h += std::string("\x0a\0\0\0", 4);  // chunk size
  h.push_back(static_cast<char>(flags));
  h.resize(30, '\0');
  return {h.begin(), h.end()};
}

TEST(FormatForTest, KindsAndStagedDecoders) {
  const auto still = WebPHeader("VP8X", 0x10);
  const auto animated = WebPHeader("VP8X", 0x12);
  struct Case {
    std::string mime;
    bool sniff;
    std::vector<uint8_t> header;
    FormatKind kind;
    const imagepreview::Codec* codec;
  } cases[] = {
      {"image/png", false, {}, FormatKind::kInMemory, nullptr},
      {"image/gif", true, {}, FormatKind::kInMemory, nullptr},
      {"image/bmp", false, {}, FormatKind::kInMemory, nullptr},
      {"image/jpeg", false, {}, FormatKind::kStaged, nullptr},
      {"image/jpeg", true, {}, FormatKind::kInMemory, nullptr},
      {"image/tiff", false, {}, FormatKind::kStaged, nullptr},
      {"image/tiff", true, {}, FormatKind::kInMemory, nullptr},
      {"image/webp", false, still, FormatKind::kStaged, &imagepreview::WebPCodec()},
      {"image/webp", true, still, FormatKind::kInMemory, nullptr},
      {"image/webp", true, animated, FormatKind::kStaged, &imagepreview::WebPCodec()},
      {"image/webp", false, animated, FormatKind::kStaged, &imagepreview::WebPCodec()},
      {"image/heic", true, {}, FormatKind::kStaged, &imagepreview::HEIFCodec()},
      {"image/heif", false, {}, FormatKind::kStaged, &imagepreview::HEIFCodec()},
      {"image/x-icon", false, {}, FormatKind::kNone, nullptr},
      {"text/plain", true, {}, FormatKind::kNone, nullptr},
      {"", true, {}, FormatKind::kNone, nullptr},
  };
  for (const Case& c : cases) {
    const Format f = FormatFor(c.mime, c.sniff, c.header);
    EXPECT_EQ(f.kind, c.kind) << c.mime << " sniff=" << c.sniff;
    EXPECT_EQ(f.staged_codec, c.codec) << c.mime << " sniff=" << c.sniff;
  }
}

TEST(FormatForTest, AnimationFlagNeedsTwentyOneBytesAndAVP8XChunk) {
  EXPECT_TRUE(AnimatedWebPHeader(WebPHeader("VP8X", 0x02)));
  EXPECT_FALSE(AnimatedWebPHeader(WebPHeader("VP8L", 0x02)));
  auto short_header = WebPHeader("VP8X", 0x02);
  short_header.resize(20);
  EXPECT_FALSE(AnimatedWebPHeader(short_header));
}

TEST(ImagePreviewPartTest, PngFirstThenAnyPreviewableType) {
  struct Case {
    std::vector<std::string> parts;
    int want;
  } cases[] = {
      {{"image/tiff", "image/png"}, 1},
      {{"image/tiff", "image/jpeg"}, 0},
      {{"text/plain", "image/heic"}, 1},
      {{"text/plain", "application/pdf"}, -1},
      {{}, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(ImagePreviewPart(c.parts), c.want) << c.parts.size();
}

TEST(PictureTypeOfTest, SignaturesAndBmp) {
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01", 24);
  EXPECT_EQ(PictureTypeOf(base::AsBytes(png), 100), "image/png");
  EXPECT_EQ(PictureTypeOf(base::AsBytes(std::string_view("BM\x3a\0\0\0", 6)), 58), "image/bmp");
  EXPECT_EQ(PictureTypeOf(base::AsBytes(std::string_view("hello")), 5), "");
}

}  // namespace
}  // namespace zuvi::desktopui::images
