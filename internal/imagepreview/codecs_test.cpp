// The codecs over real files made by the libraries' encoders: sizes, colours, the EXIF
// orientation, first frames of animations, TIFF colour depths and broken input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/imagepreview/encoders_test_util.h"
#include "internal/imagepreview/imagepreview.h"
#include "platform/imagelibs/heif.h"
#include "platform/imagelibs/tiff.h"
#include "platform/imagelibs/tiff_test_util.h"
#include "platform/shared_library.h"

// The HEVC encoder keeps a few internal buffers until the process ends; they are not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace zuvi::imagepreview {
namespace {

using testing::At;
using testing::kBlue;
using testing::kClear;
using testing::kGreen;
using testing::kRed;
using testing::kWhite;
using testing::Near;
using testing::Quadrants;
using testing::RGBA;
using testing::Solid;

class CodecsTest : public ::testing::Test {
 protected:
  base::Result<Preview> Run(const std::string& bytes, const Codec& codec, int edge = 1024) {
    const std::string path = dir_.Write("image" + std::to_string(n_++), bytes);
    auto file = base::File::Open(path, base::OpenMode::kRead);
    EXPECT_TRUE(file);
    return DecodeWith(ctx_, *file, edge, codec.header, codec.decode);
  }
  base::Result<Preview> RunDecode(const std::string& path, std::string_view mime, int edge = 1024) {
    auto file = base::File::Open(path, base::OpenMode::kRead);
    EXPECT_TRUE(file);
    return Decode(ctx_, *file, mime, edge);
  }

  base::Context ctx_ = base::Context::Background();
  testing::TempDir dir_;
  int n_ = 0;
};

// The colours at the middle of each quadrant.
struct Corners {
  RGBA top_left, top_right, bottom_left, bottom_right;
};
void ExpectCorners(const Image& img, const Corners& want, int tolerance = 24) {
  const int qx = img.width / 4, qy = img.height / 4;
  EXPECT_TRUE(Near(At(img, qx, qy), want.top_left, tolerance));
  EXPECT_TRUE(Near(At(img, 3 * qx, qy), want.top_right, tolerance));
  EXPECT_TRUE(Near(At(img, qx, 3 * qy), want.bottom_left, tolerance));
  EXPECT_TRUE(Near(At(img, 3 * qx, 3 * qy), want.bottom_right, tolerance));
}

TEST_F(CodecsTest, LosslessFormatsKeepEveryPixel) {
  const Image src = Quadrants(32, 16);
  struct Case {
    const char* name;
    std::string bytes;
    const Codec& codec;
  } cases[] = {
      {"png", testing::EncodePNG(src), PNGCodec()},
      {"webp", testing::EncodeWebP(src), WebPCodec()},
  };
  for (const Case& c : cases) {
    auto r = Run(c.bytes, c.codec);
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(r->width, 32) << c.name;
    EXPECT_EQ(r->height, 16) << c.name;
    EXPECT_EQ(r->image.rgba, src.rgba) << c.name;
  }
}

TEST_F(CodecsTest, JPEGThroughDecodeScaledToTheEdge) {
  const std::string path = dir_.Write("wide.jpg", testing::EncodeJPEG(Quadrants(600, 200)));
  auto r = RunDecode(path, "image/jpeg", 120);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->width, 600);
  EXPECT_EQ(r->height, 200);
  EXPECT_EQ(r->image.width, 120);
  EXPECT_EQ(r->image.height, 40);
  ExpectCorners(r->image, {kRed, kGreen, kBlue, kWhite});
  // Names that mean the same type are accepted.
  EXPECT_TRUE(RunDecode(path, "IMAGE/JPG", 120));
}

TEST_F(CodecsTest, ProgressiveJPEG) {
  auto r = Run(testing::EncodeJPEG(Quadrants(64, 64), 0, true), JPEGCodec());
  ASSERT_TRUE(r) << r.error().message();
  ExpectCorners(r->image, {kRed, kGreen, kBlue, kWhite});
}

TEST_F(CodecsTest, DecodeRefusesOtherTypes) {
  const std::string path = dir_.Write("a.png", testing::EncodePNG(Solid(4, 4, kRed)));
  for (std::string_view mime : {"image/png", "image/gif", "image/webp", "text/plain", ""}) {
    auto r = RunDecode(path, mime);
    ASSERT_FALSE(r) << mime;
    EXPECT_TRUE(r.error().Is(kErrUnsupportedFormat)) << mime;
    EXPECT_EQ(r.error().message(), "unsupported image preview format");
  }
}

TEST_F(CodecsTest, CodecForEveryImageType) {
  EXPECT_EQ(CodecFor("image/png"), &PNGCodec());
  EXPECT_EQ(CodecFor("image/jpeg"), &JPEGCodec());
  EXPECT_EQ(CodecFor("image/tiff"), &TIFFCodec());
  EXPECT_EQ(CodecFor("image/gif"), &GIFCodec());
  EXPECT_EQ(CodecFor("image/webp"), &WebPCodec());
  EXPECT_EQ(CodecFor("image/heic"), &HEIFCodec());
  EXPECT_EQ(CodecFor("image/heif"), &HEIFCodec());
  EXPECT_EQ(CodecFor("image/bmp"), nullptr);
}

TEST_F(CodecsTest, JPEGHeaderLimits) {
  const std::string small = testing::EncodeJPEG(Solid(16, 16, kRed));
  // 5000 x 4001 is refused on its header alone; 5000 x 4000 passes the header (the decoder then
  // meets the end marker early and fills the rest, or refuses the short data).
  auto r = Run(testing::WithJPEGSize(small, 5000, 4001), JPEGCodec());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(kErrHeaderTooLarge));
  r = Run(testing::WithJPEGSize(small, 5000, 4000), JPEGCodec(), 100);
  if (r) {
    EXPECT_EQ(r->width, 5000);
    EXPECT_EQ(r->height, 4000);
  } else {
    EXPECT_FALSE(r.error().Is(kErrHeaderTooLarge)) << r.error().message();
  }
  r = Run(testing::WithJPEGSize(small, 8193, 1), JPEGCodec());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(kErrHeaderTooLarge));
}

TEST_F(CodecsTest, JPEGIsTurnedUprightByItsOrientation) {
  const Image src = Quadrants(64, 32);  // red green / blue white
  struct Case {
    int orientation;
    int w, h;
    Corners want;
  } cases[] = {
      {0, 64, 32, {kRed, kGreen, kBlue, kWhite}},
      {1, 64, 32, {kRed, kGreen, kBlue, kWhite}},
      {2, 64, 32, {kGreen, kRed, kWhite, kBlue}},
      {3, 64, 32, {kWhite, kBlue, kGreen, kRed}},
      {4, 64, 32, {kBlue, kWhite, kRed, kGreen}},
      {5, 32, 64, {kRed, kBlue, kGreen, kWhite}},
      {6, 32, 64, {kBlue, kRed, kWhite, kGreen}},
      {7, 32, 64, {kWhite, kGreen, kBlue, kRed}},
      {8, 32, 64, {kGreen, kWhite, kRed, kBlue}},
      {9, 64, 32, {kRed, kGreen, kBlue, kWhite}},  // out of range: left as it is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.orientation);
    auto r = Run(testing::EncodeJPEG(src, c.orientation), JPEGCodec());
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->width, c.w);
    EXPECT_EQ(r->height, c.h);
    ExpectCorners(r->image, c.want);
  }
}

TEST_F(CodecsTest, TruncatedAndGarbageInputFail) {
  const std::string jpeg = testing::EncodeJPEG(Quadrants(64, 64));
  const std::string png = testing::EncodePNG(Quadrants(64, 64));
  const std::string webp = testing::EncodeWebP(Quadrants(64, 64));
  const std::string gif = testing::EncodeGIF(8, 8, {{0, 0, 8, 8, 0}});
  struct Case {
    const char* name;
    std::string bytes;
    const Codec& codec;
  } cases[] = {
      {"jpeg cut", jpeg.substr(0, jpeg.size() / 2), JPEGCodec()},
      {"png cut", png.substr(0, png.size() - 20), PNGCodec()},
      {"webp cut", webp.substr(0, webp.size() / 2), WebPCodec()},
      {"gif cut", gif.substr(0, 20), GIFCodec()},
      {"jpeg garbage", std::string(64, 'j'), JPEGCodec()},
      {"png garbage", std::string(64, 'p'), PNGCodec()},
      {"tiff garbage", std::string(64, 't'), TIFFCodec()},
      {"gif garbage", std::string(64, 'g'), GIFCodec()},
      {"webp garbage", std::string(64, 'w'), WebPCodec()},
      {"heif garbage", std::string(64, 'h'), HEIFCodec()},
  };
  for (const Case& c : cases) {
    auto r = Run(c.bytes, c.codec);
    EXPECT_FALSE(r) << c.name;
  }
}

TEST_F(CodecsTest, TIFFColourDepths) {
  const std::string gray8 = dir_.path() + "/gray8.tif";
  const std::string gray16 = dir_.path() + "/gray16.tif";
  const std::string rgb16 = dir_.path() + "/rgb16.tif";
  const std::string rgb8 = dir_.path() + "/rgb8.tif";
  testing::WriteTIFF(gray8, 40, 20, true, 8, {128, 0, 0, 0});
  testing::WriteTIFF(gray16, 40, 20, true, 16, {128, 0, 0, 0});
  testing::WriteTIFF(rgb16, 40, 20, false, 16, {10, 20, 30, 0});
  testing::WriteTIFF(rgb8, 40, 20, false, 8, {10, 200, 30, 0});

  auto r = RunDecode(gray8, "image/tiff", 20);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->width, 40);
  EXPECT_EQ(r->image.width, 20);
  EXPECT_EQ(r->image.height, 10);
  EXPECT_EQ(At(r->image, 5, 5), (RGBA{128, 128, 128, 255}));

  r = RunDecode(rgb8, "image/tiff");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(At(r->image, 39, 19), (RGBA{10, 200, 30, 255}));

  for (const std::string& path : {gray16, rgb16}) {
    r = RunDecode(path, "image/tiff");
    ASSERT_FALSE(r) << path;
    EXPECT_TRUE(r.error().Is(kErrTIFFDepth)) << r.error().message();
    EXPECT_EQ(r.error().message(), "unsupported TIFF preview color depth");
  }
}

// The test picture in every sample layout, pixel by pixel: straight colours as stored (under the
// faintest alpha too), premultiplied ones as near as their rounding allows, and 16-bit files
// refused on their header.
TEST_F(CodecsTest, TIFFSampleLayouts) {
  namespace tiffs = platform::imagelibs::testing;
  for (const tiffs::PictureFile& f : tiffs::PictureFiles()) {
    SCOPED_TRACE(f.name);
    const std::string path = dir_.path() + "/picture" + std::to_string(n_++) + ".tif";
    ASSERT_TRUE(tiffs::WritePicture(path, f.layout));
    auto r = RunDecode(path, "image/tiff");
    if (f.layout.bits == 16) {
      EXPECT_TRUE(!r && r.error().Is(kErrTIFFDepth)) << (r ? "decoded" : r.error().message());
      continue;
    }
    if (!r) {
      ADD_FAILURE() << r.error().message();
      continue;
    }
    if (r->image.width != tiffs::kPictureWidth || r->image.height != tiffs::kPictureHeight) {
      ADD_FAILURE() << "size " << r->image.width << "x" << r->image.height;
      continue;
    }
    const bool premultiplied = f.layout.alpha == EXTRASAMPLE_ASSOCALPHA;
    int wrong = 0;
    for (int y = 0; y < tiffs::kPictureHeight; ++y) {
      for (int x = 0; x < tiffs::kPictureWidth; ++x) {
        const RGBA want = tiffs::PictureWant(f.layout, x, y);
        const RGBA got = At(r->image, x, y);
        const int a = want[3];
        bool ok = got[3] == a;
        // Premultiplied colours keep about 8 bits times the alpha; a clear pixel has none.
        for (size_t c = 0; c < 3 && ok && a > 0; ++c) {
          const int off = std::abs(int(got[c]) - int(want[c]));
          ok = premultiplied ? off * a <= 383 : off == 0;
        }
        if (!ok && wrong++ < 3) {
          ADD_FAILURE() << "at " << x << "," << y << ": rgba(" << int(got[0]) << "," << int(got[1])
                        << "," << int(got[2]) << "," << int(got[3]) << ") want rgba("
                        << int(want[0]) << "," << int(want[1]) << "," << int(want[2]) << "," << a
                        << ")";
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(CodecsTest, AnimatedGIFGivesItsFirstFrame) {
  // First frame: red over the left half only (the rest stays transparent); second: blue over all.
  const std::string gif = testing::EncodeGIF(20, 10, {{0, 0, 10, 10, 0}, {0, 0, 20, 10, 2}});
  auto r = Run(gif, GIFCodec());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->width, 20);
  EXPECT_EQ(r->height, 10);
  EXPECT_EQ(At(r->image, 2, 5), kRed);
  EXPECT_EQ(At(r->image, 15, 5), kClear);
}

TEST_F(CodecsTest, GIFTransparentIndexAndOffsetFrame) {
  // The frame sits at (4, 2) and its colour is the transparent index: nothing is drawn.
  auto r = Run(testing::EncodeGIF(10, 10, {{4, 2, 3, 3, 3}}, true), GIFCodec());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(At(r->image, 5, 3), kClear);
  r = Run(testing::EncodeGIF(10, 10, {{4, 2, 3, 3, 1}}, true), GIFCodec());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(At(r->image, 5, 3), kGreen);
  EXPECT_EQ(At(r->image, 3, 3), kClear);
}

TEST_F(CodecsTest, GIFFrameBeyondTheLimitsIsRefused) {
  // A small screen with an enormous first frame: refused before any of its rows is decoded.
  auto r = Run(testing::EncodeGIF(10, 10, {{0, 0, 8193, 1, 0}}), GIFCodec());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("frame size beyond the preview limits"), std::string::npos)
      << r.error().message();
}

TEST_F(CodecsTest, AnimatedWebPGivesItsFirstFrame) {
  const std::string webp = testing::EncodeAnimatedWebP({Solid(24, 12, kRed), Solid(24, 12, kBlue)});
  auto r = Run(webp, WebPCodec());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->width, 24);
  EXPECT_EQ(r->height, 12);
  EXPECT_EQ(At(r->image, 0, 0), kRed);
  EXPECT_EQ(At(r->image, 23, 11), kRed);
}

TEST_F(CodecsTest, HEICPrimaryImage) {
  const std::string heic = testing::EncodeHEIC(Quadrants(64, 64));
  if (heic.empty()) GTEST_SKIP() << "this libheif has no HEVC encoder";
  auto r = Run(heic, HEIFCodec(), 32);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->width, 64);
  EXPECT_EQ(r->height, 64);
  EXPECT_EQ(r->image.width, 32);
  ExpectCorners(r->image, {kRed, kGreen, kBlue, kWhite}, 40);
}

// The codec libraries opened at a file's first decode: without one, its files are refused as an
// unsupported format that names the library, and decode again once it can be opened.
TEST_F(CodecsTest, AMissingCodecLibraryLeavesItsFormatUnsupported) {
  const std::string tiff = dir_.Write("red.tif", "");
  testing::WriteTIFF(tiff, 40, 20, false, 8, kRed);
  const std::string heic = testing::EncodeHEIC(Quadrants(64, 64));
  struct Case {
    const char* library;
    std::string path;  // empty: this libheif cannot make one
    const Codec& codec;
  };
  const Case cases[] = {
      {platform::imagelibs::TiffLibraryName(), tiff, TIFFCodec()},
      {platform::imagelibs::HeifLibraryName(), heic.empty() ? "" : dir_.Write("q.heic", heic),
       HEIFCodec()},
  };
  auto decode = [this](const Case& c) {
    auto file = base::File::Open(c.path, base::OpenMode::kRead);
    EXPECT_TRUE(file);
    return DecodeWith(ctx_, *file, 1024, c.codec.header, c.codec.decode);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    if (c.path.empty()) continue;
    {
      platform::testing::ScopedMissingLibrary missing(c.library);
      auto r = decode(c);
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().Is(kErrUnsupportedFormat)) << r.error().message();
      EXPECT_NE(r.error().message().find(std::string("cannot load ") + c.library),
                std::string::npos)
          << r.error().message();
    }
    auto r = decode(c);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_GT(r->width, 0);
  }
}

TEST_F(CodecsTest, JPEGReadsTheFileOncePerPass) {
  // The header reader and the decoder each read the file once, and nothing more is counted.
  const std::string jpeg = testing::EncodeJPEG(Quadrants(256, 256));
  const int64_t size = static_cast<int64_t>(jpeg.size());
  const int64_t budget = 2 * size + kBudgetSlack;
  int64_t before = -1, after = -1;
  Decoder decode = [&](Source& s) -> base::Result<Image> {
    before = s.remaining();
    auto img = JPEGCodec().decode(s);
    after = s.remaining();
    return img;
  };
  const std::string path = dir_.Write("budget.jpg", jpeg);
  auto file = base::File::Open(path, base::OpenMode::kRead);
  ASSERT_TRUE(file);
  auto r = DecodeWith(ctx_, *file, 64, JPEGCodec().header, decode);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_LE(budget - before, size);
  EXPECT_EQ(before - after, size);
}

}  // namespace
}  // namespace zuvi::imagepreview
