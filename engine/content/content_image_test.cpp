#include "engine/content/content_image.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "engine/content/content_test_util.h"
#include "internal/imagecapture/image_bytes_test_util.h"

namespace zuvi::engine {
namespace {

using imagecapture::testing::Bytes;
using testing::CodeOf;
using testing::MessageOf;

Bytes ClassicTIFF(bool little, uint32_t first_ifd, size_t total) {
  Bytes b;
  if (little) {
    b.Tag("II").LE16(42).LE32(first_ifd);
  } else {
    b.Tag("MM").BE16(42).BE32(first_ifd);
  }
  return b.Fill(total - b.size());
}

Bytes BigTIFF(uint16_t offset_size, uint16_t reserved, uint64_t first_ifd, size_t total) {
  Bytes b;
  b.Tag("II").LE16(43).LE16(offset_size).LE16(reserved).LE64(first_ifd);
  return total >= b.size() ? b.Fill(total - b.size()) : Bytes();
}

// SOI, JFIF, one quantisation table, then the frame header of a 1x1 three-component image.
Bytes JPEGHead() {
  Bytes b{0xFF, 0xD8};
  b.U8({0xFF, 0xE0}).BE16(16).Tag("JFIF").U8({0, 1, 1, 0}).BE16(1).BE16(1).U8({0, 0});
  b.U8({0xFF, 0xDB}).BE16(67).U8({0}).Fill(64, 1);
  return b;
}

Bytes JPEGFrame(uint16_t width, uint8_t components, uint8_t sampling = 0x11) {
  Bytes b{0xFF, 0xC0};
  b.BE16(static_cast<uint16_t>(8 + 3 * components)).U8({8}).BE16(1).BE16(width).U8({components});
  for (uint8_t i = 1; i <= components; ++i) b.U8({i, sampling, 0});
  return b;
}

base::Status Validate(std::string_view mime, const Bytes& bytes,
                      const base::Context& ctx = base::Context::Background()) {
  base::BytesReader r(bytes.str());
  return ValidateOriginalImage(ctx, r, mime, bytes.ssize());
}

TEST(ValidTIFFHeaderTest, AcceptsOnlyOffsetsInsideTheImage) {
  struct Case {
    std::string what;
    Bytes bytes;
    int64_t size;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"little endian", ClassicTIFF(true, 8, 64), 64, true},
      {"big endian", ClassicTIFF(false, 8, 64), 64, true},
      {"offset 7", ClassicTIFF(true, 7, 64), 64, false},
      {"offset at size minus 2", ClassicTIFF(true, 62, 64), 64, true},
      {"offset past size minus 2", ClassicTIFF(true, 63, 64), 64, false},
      {"bad byte order", Bytes().Tag("IM").LE16(42).LE32(8).Fill(8), 16, false},
      {"bad version", Bytes().Tag("II").LE16(41).LE32(8).Fill(8), 16, false},
      {"seven bytes", Bytes().Tag("II").LE16(42).U8({8, 0, 0}), 7, false},
      {"BigTIFF of 24 bytes", BigTIFF(8, 0, 16, 24), 24, true},
      {"BigTIFF of 23 bytes", BigTIFF(8, 0, 15, 23), 23, false},
      {"BigTIFF offset size 4", BigTIFF(4, 0, 16, 32), 32, false},
      {"BigTIFF reserved set", BigTIFF(8, 1, 16, 32), 32, false},
      {"BigTIFF offset 15", BigTIFF(8, 0, 15, 32), 32, false},
      {"BigTIFF offset past size minus 8", BigTIFF(8, 0, 25, 32), 32, false},
  };
  for (const Case& c : cases) {
    base::BytesReader r(c.bytes.str());
    EXPECT_EQ(ValidTIFFHeader(r, c.size), c.ok) << c.what;
  }
}

TEST(ValidJPEGHeaderTest, ReadsThroughTheFrameHeaderOnly) {
  struct Case {
    std::string what;
    Bytes bytes;
    bool ok;
  };
  const Bytes cut_scan = JPEGHead().Add(JPEGFrame(1, 3)).U8({0xFF, 0xDA, 0x00});
  const std::vector<Case> cases = {
      {"header then cut scan", cut_scan, true},
      {"fill bytes before a marker", Bytes{0xFF, 0xD8, 0xFF}.Add(JPEGFrame(1, 1)), true},
      {"one component", JPEGHead().Add(JPEGFrame(1, 1)), true},
      {"no SOI", Bytes{0xFF, 0xD9}.Add(JPEGFrame(1, 3)), false},
      {"scan before frame", JPEGHead().U8({0xFF, 0xDA}).BE16(8).Fill(6), false},
      {"end before frame", JPEGHead().U8({0xFF, 0xD9}), false},
      {"cut in the frame", Bytes(JPEGHead()).Add(Bytes{0xFF, 0xC0}).BE16(17).U8({8}).BE16(1),
       false},
      {"cut in a segment", JPEGHead().U8({0xFF, 0xE1}).BE16(40).Fill(10), false},
      {"zero width", JPEGHead().Add(JPEGFrame(0, 3)), false},
      {"five components", JPEGHead().Add(JPEGFrame(1, 5)), false},
      {"sampling factor 0", JPEGHead().Add(JPEGFrame(1, 3, 0x01)), false},
      {"progressive",
       JPEGHead().U8({0xFF, 0xC2}).BE16(11).U8({8}).BE16(4).BE16(4).U8({1, 1, 0x11, 0}), true},
  };
  for (const Case& c : cases) {
    base::BytesReader r(c.bytes.str());
    EXPECT_EQ(ValidJPEGHeader(r), c.ok) << c.what;
  }
}

TEST(ValidateOriginalImageTest, ReportsByFormat) {
  using imagecapture::testing::GIFFile;
  using imagecapture::testing::HEICFile;
  using imagecapture::testing::RIFFWebP;
  using imagecapture::testing::VP8L;
  struct Case {
    std::string what;
    std::string mime;
    Bytes bytes;
    std::string code;
    std::string message;
  };
  const Bytes gif = GIFFile();
  const std::vector<Case> cases = {
      {"gif", "image/gif", gif, "", ""},
      {"gif with a trailing byte", "image/gif", Bytes(gif).U8({0}), "invalid_argument",
       "invalid original image container"},
      {"gif cut short", "image/gif", Bytes().Tag(gif.str().substr(0, gif.size() - 1)),
       "invalid_argument", "invalid original image container"},
      {"webp", "image/webp", RIFFWebP(VP8L()), "", ""},
      {"heic", "image/heic", HEICFile(), "", ""},
      {"gif bytes as webp", "image/webp", gif, "invalid_argument",
       "invalid original image container"},
      {"jpeg", "image/jpeg", JPEGHead().Add(JPEGFrame(1, 3)), "", ""},
      {"bad jpeg", "image/jpeg", Bytes{0xFF, 0xD8, 0x00}, "invalid_argument",
       "invalid original image"},
      {"tiff", "image/tiff", ClassicTIFF(true, 8, 32), "", ""},
      {"bad tiff", "image/tiff", ClassicTIFF(true, 40, 32), "invalid_argument",
       "invalid original image"},
      {"not an original image", "image/png", gif, "invalid_argument", "invalid original image"},
  };
  for (const Case& c : cases) {
    base::Status st = Validate(c.mime, c.bytes);
    EXPECT_EQ(CodeOf(st), c.code) << c.what;
    if (!st) {
      EXPECT_EQ(MessageOf(st.error()), c.message) << c.what;
    }
  }
}

TEST(ValidateOriginalImageTest, EndedContextWinsOverRejection) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  for (const std::string mime : {"image/gif", "image/jpeg", "image/tiff"}) {
    base::Status st = Validate(mime, imagecapture::testing::GIFFile(), ctx);
    EXPECT_EQ(CodeOf(st), "cancelled") << mime;
  }
}

TEST(CopyOriginalImageTest, SameBytesGiveTheSameDigestWhereverTheyAreStaged) {
  testing::TempDir tmp;
  const Bytes gif = imagecapture::testing::GIFFile();
  base::BytesReader r1(gif.str());
  base::BytesReader r2(gif.str());
  auto a =
      CopyOriginalImage(base::Context::Background(), tmp.Sub("a"), "image/gif", gif.ssize(), r1);
  auto b =
      CopyOriginalImage(base::Context::Background(), tmp.Sub("b"), "image/gif", gif.ssize(), r2);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(a->size(), 64u);

  // The copy keeps the exact-size rules: one byte more is refused, the partial file stays.
  const std::string longer = gif.str() + "x";
  base::BytesReader r3(longer);
  auto c =
      CopyOriginalImage(base::Context::Background(), tmp.Sub("c"), "image/gif", gif.ssize(), r3);
  ASSERT_FALSE(c);
  EXPECT_EQ(MessageOf(c.error()), "the input is longer than its declared size");
  EXPECT_TRUE(std::filesystem::exists(tmp.Sub("c")));
}

TEST(ImportOriginalImageTest, StagesUnderThePartIdAndRecordsTheDigest) {
  testing::TempDir tmp;
  ContentStore store(std::string(testing::kInstance), tmp.Sub("inbox"));
  ContentObj c;
  const Bytes tiff = ClassicTIFF(false, 8, 40);
  base::BytesReader r(tiff.str());
  auto p = ImportOriginalImage(store, base::Context::Background(), c, "p3", "image/tiff",
                               tiff.ssize(), r);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->path, c.dir + "/p3");
  EXPECT_EQ(p->desc.kind, "representation");
  EXPECT_EQ(p->desc.size, 40);
  EXPECT_FALSE(p->data.has_value());
  EXPECT_EQ(p->sha256.size(), 64u);
  auto info = base::Stat(p->path);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->mode, 0600u);
  EXPECT_EQ(info->size, 40);
}

}  // namespace
}  // namespace zuvi::engine
