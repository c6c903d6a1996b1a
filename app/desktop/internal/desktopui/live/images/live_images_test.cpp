#include "app/desktop/internal/desktopui/live/images/live_images.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopui/live/images/images_test_util.h"
#include "app/desktop/internal/desktopui/live/images/live_original_images.h"

// Process-lifetime allocations of libraries, not ours: fontconfig's configuration (the cards'
// text), libx265 (libheif's HEVC encoder, used by a fixture) and libdav1d's buffer on a failed
// AVIF decode.
extern "C" const char* __lsan_default_suppressions() {  // NOLINT: the sanitizer's hook name
  return "leak:libfontconfig.so\nleak:libdbus-1.so\nleak:libdav1d.so\nleak:libx265.so\n";
}

namespace zuvi::desktopui::images {
namespace {

using imagepreview::Image;
using imagepreview::testing::EncodeAnimatedWebP;
using imagepreview::testing::EncodeGIF;
using imagepreview::testing::EncodeHEIC;
using imagepreview::testing::EncodeJPEG;
using imagepreview::testing::EncodePNG;
using imagepreview::testing::EncodeWebP;
using imagepreview::testing::GifFrame;
using imagepreview::testing::kBlue;
using imagepreview::testing::kClear;
using imagepreview::testing::kGreen;
using imagepreview::testing::kRed;
using imagepreview::testing::kWhite;
using imagepreview::testing::Near;
using imagepreview::testing::Quadrants;
using imagepreview::testing::RGBA;
using imagepreview::testing::Solid;
using imagepreview::testing::WithJPEGSize;
using imagepreview::testing::WriteTIFF;
using testing::EncodeBMP;
using testing::FailingReader;
using testing::PadPNG;
using testing::ScopedTempDir;

constexpr int64_t kMiB32 = int64_t{32} << 20;

RGBA PixelOf(const HistoryImage& img, int x, int y) {
  RGBA c;
  std::memcpy(c.data(), img.rgba.data() + (size_t(y) * size_t(img.width) + size_t(x)) * 4, 4);
  return c;
}

PreviewRead Read(const std::string& bytes, std::string mime, int edge, bool sniff,
                 int64_t size = -2, const base::Context& ctx = base::Context::Background()) {
  base::BytesReader body(bytes);
  PartContent part{std::move(mime), "", size == -2 ? int64_t(bytes.size()) : size, &body};
  return ReadHistoryImagePreview(ctx, part, edge, sniff);
}

class LiveImagesTest : public ::testing::Test {
 protected:
  // Staged reads go to a private temporary directory, which must be empty after every read.
  void TearDown() override { EXPECT_TRUE(tmp_.Entries().empty()); }
  ScopedTempDir tmp_;
};

TEST_F(LiveImagesTest, EveryFormatDecodesAtFullSizeAndAsThumbnail) {
  const Image quads = Quadrants(64, 48);
  std::string tiff;
  {
    imagepreview::testing::TempDir dir;
    WriteTIFF(dir.path() + "/q.tif", 64, 48, false, 8, kGreen);
    tiff = *base::ReadFile(dir.path() + "/q.tif", 1 << 20);
  }
  struct Case {
    std::string name, bytes, mime;
    bool sniff;
    bool quadrants;  // else solid, top-left colour `solid`
    RGBA solid;
    int tolerance;
  } cases[] = {
      {"png item", EncodePNG(quads), "image/png", false, true, {}, 0},
      {"png file", EncodePNG(quads), "", true, true, {}, 0},
      {"bmp item", EncodeBMP(quads), "image/bmp", false, true, {}, 0},
      {"bmp file (sniffed)", EncodeBMP(quads), "", true, true, {}, 0},
      {"gif file", EncodeGIF(64, 48, {GifFrame{0, 0, 64, 48, 2}}), "", true, false, kBlue, 0},
      {"jpeg item (staged)", EncodeJPEG(quads), "image/jpeg", false, true, {}, 24},
      {"jpeg file (memory)", EncodeJPEG(quads), "", true, true, {}, 24},
      {"webp item (staged)", EncodeWebP(quads), "image/webp", false, true, {}, 0},
      {"webp file (memory)", EncodeWebP(quads), "", true, true, {}, 0},
      {"tiff item (staged)", tiff, "image/tiff", false, false, kGreen, 0},
      {"tiff file (memory)", tiff, "", true, false, kGreen, 0},
  };
  for (const Case& c : cases) {
    for (int edge : {0, 32}) {
      SCOPED_TRACE(c.name + " edge " + std::to_string(edge));
      const PreviewRead r = Read(c.bytes, c.mime, edge, c.sniff);
      ASSERT_TRUE(r.image) << r.content_error << r.preview_error;
      const HistoryImage& img = *r.image;
      EXPECT_EQ(img.width, edge == 0 ? 64 : 32);
      EXPECT_EQ(img.height, edge == 0 ? 48 : 24);
      EXPECT_EQ(img.source_width, 64);
      EXPECT_EQ(img.source_height, 48);
      EXPECT_FALSE(img.reduced);
      EXPECT_EQ(img.edge, edge);
      EXPECT_FALSE(img.mime.empty());
      const int w = img.width - 1, h = img.height - 1;
      if (c.quadrants) {
        EXPECT_TRUE(Near(PixelOf(img, 1, 1), kRed, c.tolerance));
        EXPECT_TRUE(Near(PixelOf(img, w - 1, 1), kGreen, c.tolerance));
        EXPECT_TRUE(Near(PixelOf(img, 1, h - 1), kBlue, c.tolerance));
        EXPECT_TRUE(Near(PixelOf(img, w - 1, h - 1), kWhite, c.tolerance));
      } else {
        EXPECT_TRUE(Near(PixelOf(img, w / 2, h / 2), c.solid, c.tolerance));
      }
    }
  }
}

TEST_F(LiveImagesTest, HeicItemIsStagedWhenTheEncoderExists) {
  const std::string heic = EncodeHEIC(Solid(64, 64, kRed));
  if (heic.empty()) GTEST_SKIP() << "this libheif has no HEVC encoder";
  const PreviewRead r = Read(heic, "image/heic", 16, false);
  ASSERT_TRUE(r.image) << r.preview_error;
  EXPECT_EQ(r.image->width, 16);
  EXPECT_TRUE(Near(PixelOf(*r.image, 8, 8), kRed, 40));
  // In memory (a link card's asset), HEIC is not read.
  base::BytesReader body(heic);
  auto mem = ReadPreviewImage(base::Context::Background(), body, 16);
  ASSERT_FALSE(mem);
  EXPECT_EQ(mem.error().message(), "图片无法预览。");
}

TEST_F(LiveImagesTest, PartialGifFrameIsShownOnATransparentScreen) {
  const std::string gif =
      EncodeGIF(40, 30, {GifFrame{10, 5, 20, 10, 1}, GifFrame{0, 0, 40, 30, 0}});
  const PreviewRead r = Read(gif, "image/gif", 0, false);
  ASSERT_TRUE(r.image) << r.content_error;
  EXPECT_EQ(r.image->width, 40);
  EXPECT_EQ(r.image->height, 30);
  EXPECT_EQ(PixelOf(*r.image, 0, 0), kClear);
  EXPECT_EQ(PixelOf(*r.image, 39, 29), kClear);
  EXPECT_EQ(PixelOf(*r.image, 15, 8), kGreen);
  EXPECT_EQ(PixelOf(*r.image, 29, 14), kGreen);
  EXPECT_EQ(PixelOf(*r.image, 30, 14), kClear);
}

TEST_F(LiveImagesTest, AnimatedWebPIsStagedAndShowsItsFirstFrame) {
  const std::string anim = EncodeAnimatedWebP({Solid(48, 32, kRed), Solid(48, 32, kBlue)});
  for (bool sniff : {true, false}) {
    SCOPED_TRACE(sniff ? "file" : "item");
    const PreviewRead r = Read(anim, sniff ? "" : "image/webp", 0, sniff);
    ASSERT_TRUE(r.image) << r.content_error << r.preview_error;
    EXPECT_EQ(r.image->width, 48);
    EXPECT_EQ(r.image->mime, "image/webp");
    EXPECT_EQ(PixelOf(*r.image, 24, 16), kRed);
  }
  // Decoded in memory (a link card's asset) only a still WebP is shown.
  base::BytesReader body(anim);
  auto mem = ReadPreviewImage(base::Context::Background(), body, 0, "image/webp");
  ASSERT_FALSE(mem);
  EXPECT_EQ(mem.error().message(), "图片无法预览。");
}

TEST_F(LiveImagesTest, StillWebPFrameMustMatchTheHeader) {
  const std::string lossless = EncodeWebP(Solid(20, 10, kRed));
  const auto bytes = base::AsBytes(lossless);
  EXPECT_TRUE(StillWebPFrameMatches(bytes, 20, 10));
  EXPECT_FALSE(StillWebPFrameMatches(bytes, 21, 10));
  EXPECT_FALSE(StillWebPFrameMatches(bytes.first(14), 20, 10));
  std::string not_webp = lossless;
  not_webp.replace(8, 4, "WAVE");
  EXPECT_FALSE(StillWebPFrameMatches(base::AsBytes(not_webp), 20, 10));
}

TEST_F(LiveImagesTest, ContentOfExactly32MiBDecodesAndOneByteMoreIsRefused) {
  const std::string png = EncodePNG(Solid(8, 8, kRed));
  const std::string exact = PadPNG(png, size_t(kMiB32));
  const std::string over = PadPNG(png, size_t(kMiB32) + 1);
  for (int edge : {0, 64}) {
    const PreviewRead ok = Read(exact, "image/png", edge, false);
    ASSERT_TRUE(ok.image) << ok.content_error << " edge " << edge;
    EXPECT_EQ(ok.image->width, 8);
  }
  const PreviewRead refused = Read(over, "image/png", 0, false);
  EXPECT_FALSE(refused.image);
  EXPECT_EQ(refused.content_error, "内容超过预览大小限制。");
  // Without a declared size the same limit holds while reading.
  const PreviewRead unknown = Read(over, "", 64, true, -1);
  EXPECT_EQ(unknown.content_error, "内容超过预览大小限制。");
}

TEST_F(LiveImagesTest, DeclaredSizesOverTheLimitsAreRefusedWithoutReading) {
  FailingReader never(std::string(), 0);  // any read would fail as a read error
  struct Case {
    int64_t size;
    std::string mime;
    bool sniff;
  } cases[] = {
      {kMiB32 + 1, "", true},  // a 40 MiB file item gets the same answer
      {40 << 20, "", true},
      {(int64_t{128} << 20) + 1, "image/jpeg", false},
  };
  for (const Case& c : cases) {
    PartContent part{c.mime, "", c.size, &never};
    const PreviewRead r = ReadHistoryImagePreview(base::Context::Background(), part, 0, c.sniff);
    EXPECT_FALSE(r.image);
    EXPECT_EQ(r.preview_error, "内容超过预览大小限制。") << c.size;
    EXPECT_EQ(r.content_error, "");
  }
}

TEST_F(LiveImagesTest, PixelLimitsInMemoryAndStaged) {
  // 4000 x 4000 is exactly 16,000,000 pixels: decoded in memory.
  const std::string at_limit = EncodeJPEG(Solid(4000, 4000, kBlue));
  const PreviewRead ok = Read(at_limit, "", 0, true);
  ASSERT_TRUE(ok.image) << ok.content_error;
  EXPECT_EQ(ok.image->width, 4000);
  EXPECT_FALSE(ok.image->reduced);
  EXPECT_TRUE(Near(PixelOf(*ok.image, 2000, 2000), kBlue));

  // A header announcing one pixel column more is refused before any pixel is decoded.
  const std::string small = EncodeJPEG(Solid(16, 16, kBlue));
  const PreviewRead over = Read(WithJPEGSize(small, 4001, 4000), "", 256, true);
  EXPECT_FALSE(over.image);
  EXPECT_EQ(over.content_error, "图片无法预览。");

  // 5000 x 4000 (20,000,000 pixels): refused in memory, decoded and reduced when staged.
  const std::string big = EncodeJPEG(Solid(5000, 4000, kGreen));
  const PreviewRead memory = Read(big, "", 0, true);
  EXPECT_EQ(memory.content_error, "图片无法预览。");
  const PreviewRead staged = Read(big, "image/jpeg", 0, false);
  ASSERT_TRUE(staged.image) << staged.preview_error;
  EXPECT_EQ(staged.image->width, 1024);
  EXPECT_EQ(staged.image->height, 819);
  EXPECT_EQ(staged.image->edge, 0);
  // The picture keeps the content's own size, which the facts show.
  EXPECT_EQ(staged.image->source_width, 5000);
  EXPECT_EQ(staged.image->source_height, 4000);
  EXPECT_TRUE(staged.image->reduced);
  const PreviewRead thumbnail = Read(big, "image/jpeg", 64, false);
  ASSERT_TRUE(thumbnail.image) << thumbnail.preview_error;
  EXPECT_EQ(thumbnail.image->width, 64);
  EXPECT_EQ(thumbnail.image->source_width, 5000);
  EXPECT_TRUE(Near(PixelOf(*staged.image, 500, 400), kGreen));
}

TEST_F(LiveImagesTest, FailuresGiveTheirTexts) {
  const std::string png = EncodePNG(Quadrants(16, 16));
  const std::string jpeg = EncodeJPEG(Quadrants(16, 16));
  auto [ended, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  struct Case {
    std::string name;
    std::function<PreviewRead()> read;
    std::string content_error, preview_error;
  } cases[] = {
      {"text file", [] { return Read("plain words", "", 0, true); }, "此内容没有可显示的预览。",
       ""},
      {"pdf item", [] { return Read("%PDF-1.4", "application/pdf", 0, false); },
       "此内容没有可显示的预览。", ""},
      {"garbage png", [] { return Read("\x89PNG garbage", "image/png", 0, false); },
       "图片无法预览。", ""},
      {"truncated png", [&] { return Read(png.substr(0, png.size() / 2), "image/png", 0, false); },
       "图片无法预览。", ""},
      {"ended context", [&] { return Read(png, "image/png", 0, false, -2, ended); },
       "读取内容失败。", ""},
      {"read error in memory",
       [&] {
         FailingReader r(png, 40);
         PartContent part{"image/png", "", int64_t(png.size()), &r};
         return ReadHistoryImagePreview(base::Context::Background(), part, 0, false);
       },
       "读取内容失败。", ""},
      {"peek error",
       [&] {
         FailingReader r(png, 10);
         PartContent part{"", "", int64_t(png.size()), &r};
         return ReadHistoryImagePreview(base::Context::Background(), part, 0, true);
       },
       "读取内容失败。", ""},
      {"staged read error",
       [&] {
         FailingReader r(jpeg, 100);
         PartContent part{"image/jpeg", "", int64_t(jpeg.size()), &r};
         return ReadHistoryImagePreview(base::Context::Background(), part, 0, false);
       },
       "", "读取内容失败。"},
      {"staged short copy",
       [&] { return Read(jpeg, "image/jpeg", 0, false, int64_t(jpeg.size()) + 5); }, "",
       "读取内容失败。"},
      {"staged empty", [] { return Read("", "image/jpeg", 0, false, -1); }, "", "读取内容失败。"},
      {"staged garbage", [] { return Read("not a jpeg at all", "image/jpeg", 0, false); }, "",
       "图片无法预览。"},
      {"staged ended context", [&] { return Read(jpeg, "image/jpeg", 0, false, -2, ended); }, "",
       "读取内容失败。"},
  };
  for (const Case& c : cases) {
    const PreviewRead r = c.read();
    EXPECT_FALSE(r.image) << c.name;
    EXPECT_EQ(r.content_error, c.content_error) << c.name;
    EXPECT_EQ(r.preview_error, c.preview_error) << c.name;
  }
}

// Cancels the read's context on its first read and reports what the staging directory held.
class CancellingReader final : public base::Reader {
 public:
  CancellingReader(std::string bytes, base::CancelFunc cancel, const ScopedTempDir& tmp)
      : bytes_(std::move(bytes)), inner_(bytes_), cancel_(std::move(cancel)), tmp_(tmp) {}
  base::Result<size_t> Read(std::span<uint8_t> buf) override {
    seen_ = tmp_.Entries();
    cancel_();
    return inner_.Read(buf.first(std::min<size_t>(buf.size(), 16)));
  }
  const std::vector<std::string>& seen() const { return seen_; }

 private:
  std::string bytes_;
  base::BytesReader inner_;
  base::CancelFunc cancel_;
  const ScopedTempDir& tmp_;
  std::vector<std::string> seen_;
};

TEST_F(LiveImagesTest, CancelledStagedReadStopsAndRemovesItsFile) {
  const std::string jpeg = EncodeJPEG(Quadrants(64, 64));
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  CancellingReader body(jpeg, cancel, tmp_);
  PartContent part{"image/jpeg", "", int64_t(jpeg.size()), &body};
  const PreviewRead r = ReadHistoryImagePreview(ctx, part, 0, false);
  EXPECT_FALSE(r.image);
  EXPECT_EQ(r.preview_error, "读取内容失败。");
  ASSERT_EQ(body.seen().size(), 1u);
  EXPECT_TRUE(body.seen()[0].starts_with("zuvi-image-preview-")) << body.seen()[0];
  // TearDown checks the directory is empty again.
}

}  // namespace
}  // namespace zuvi::desktopui::images
