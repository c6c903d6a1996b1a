#include "gui/image_decode.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "base/fs.h"
#include "platform/imagelibs/heif.h"
#include "platform/imagelibs/tiff.h"
#include "platform/imagelibs/tiff_test_util.h"
#include "platform/shared_library.h"

namespace zuvi::gui {
namespace {

// Tests run in the package's directory.
std::vector<uint8_t> Fixture(std::string_view name) {
  std::ifstream in("testdata/images/" + std::string(name), std::ios::binary);
  if (!in) ADD_FAILURE() << "no fixture " << name;
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

// A decoded pixel as Cairo stores it: premultiplied.
struct Argb {
  int a, r, g, b;
};

Argb PixelOf(const Image& image, size_t frame, int x, int y) {
  cairo_surface_t* s = image.Raster(0, 0, frame);
  cairo_surface_flush(s);
  const unsigned char* row =
      cairo_image_surface_get_data(s) + size_t(y) * size_t(cairo_image_surface_get_stride(s));
  uint32_t v = reinterpret_cast<const uint32_t*>(row)[x];
  return Argb{int(v >> 24), int((v >> 16) & 0xff), int((v >> 8) & 0xff), int(v & 0xff)};
}

::testing::AssertionResult Near(Argb got, Argb want, int tolerance) {
  if (std::abs(got.a - want.a) <= tolerance && std::abs(got.r - want.r) <= tolerance &&
      std::abs(got.g - want.g) <= tolerance && std::abs(got.b - want.b) <= tolerance) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "argb(" << got.a << "," << got.r << "," << got.g << "," << got.b << ") want argb("
         << want.a << "," << want.r << "," << want.g << "," << want.b << ") +-" << tolerance;
}

RasterSize RasterOf(const Image& image) {
  cairo_surface_t* s = image.Raster(0, 0);
  return RasterSize{cairo_image_surface_get_width(s), cairo_image_surface_get_height(s)};
}

constexpr Argb kRed{255, 255, 0, 0};
constexpr Argb kBlue{255, 0, 0, 255};
// rgba(200, 100, 50) at alpha 127, premultiplied.
constexpr Argb kHalfBrown{127, 100, 50, 25};

struct Sample {
  int x, y;
  Argb want;
};

struct StillCase {
  const char* file;
  ImageFormat format;
  int w, h;
  int tolerance;
  std::vector<Sample> samples;
};

const std::vector<StillCase>& Stills() {
  // The photo fixtures are red on the left half and blue on the right; the rgba ones opaque red
  // on the left and half-transparent brown on the right.
  static const std::vector<StillCase> cases = {
      {"rgba.png", ImageFormat::kPng, 8, 6, 1, {{0, 0, kRed}, {7, 5, kHalfBrown}}},
      {"photo.jpg", ImageFormat::kJpeg, 16, 8, 12, {{2, 4, kRed}, {13, 4, kBlue}}},
      {"progressive.jpg", ImageFormat::kJpeg, 16, 8, 12, {{2, 4, kRed}, {13, 4, kBlue}}},
      {"cmyk.jpg", ImageFormat::kJpeg, 16, 8, 24, {{2, 4, kRed}, {13, 4, kBlue}}},
      {"lossless.webp", ImageFormat::kWebp, 8, 6, 1, {{0, 0, kRed}, {7, 5, kHalfBrown}}},
      {"lossy.webp", ImageFormat::kWebp, 16, 8, 16, {{2, 4, kRed}, {13, 4, kBlue}}},
      {"photo.heic", ImageFormat::kHeif, 16, 8, 24, {{2, 4, kRed}, {13, 4, kBlue}}},
      {"photo.avif", ImageFormat::kHeif, 16, 8, 24, {{2, 4, kRed}, {13, 4, kBlue}}},
      {"rgba.tif", ImageFormat::kTiff, 8, 6, 1, {{0, 0, kRed}, {7, 5, kHalfBrown}}},
      // Rows alternate red and blue, stored in the four interlace passes.
      {"interlaced.gif",
       ImageFormat::kGif,
       8,
       8,
       0,
       {{0, 0, kRed}, {0, 1, kBlue}, {3, 2, kRed}, {3, 5, kBlue}, {7, 6, kRed}, {7, 7, kBlue}}},
  };
  return cases;
}

TEST(ImageDecodeTest, DecodesEveryFormat) {
  for (const StillCase& c : Stills()) {
    SCOPED_TRACE(c.file);
    std::vector<uint8_t> bytes = Fixture(c.file);
    EXPECT_EQ(SniffImageFormat(bytes), c.format);
    auto image = DecodeImage(bytes);
    ASSERT_TRUE(image) << image.error().message();
    EXPECT_EQ((*image)->width(), c.w);
    EXPECT_EQ((*image)->height(), c.h);
    EXPECT_EQ((*image)->frame_count(), 1u);
    EXPECT_EQ(RasterOf(**image), (RasterSize{c.w, c.h}));
    for (const Sample& s : c.samples) {
      EXPECT_TRUE(Near(PixelOf(**image, 0, s.x, s.y), s.want, c.tolerance))
          << "at " << s.x << "," << s.y;
    }
  }
}

namespace tiffs = platform::imagelibs::testing;

// The TIFF test picture in layout.
std::vector<uint8_t> PictureTiff(const tiffs::TiffLayout& layout) {
  const std::string path = ::testing::TempDir() + base::UniqueName("zuvi-gui-tiff-") + ".tif";
  EXPECT_TRUE(tiffs::WritePicture(path, layout));
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  return bytes;
}

// The test picture in every sample layout, 8 and 16 bits, pixel by pixel as Cairo keeps it:
// premultiplied, so straight alpha, premultiplied alpha and grey's alpha all come out alike.
TEST(ImageDecodeTest, TiffSampleLayouts) {
  for (const tiffs::PictureFile& f : tiffs::PictureFiles()) {
    SCOPED_TRACE(f.name);
    auto image = DecodeImage(PictureTiff(f.layout));
    if (!image) {
      ADD_FAILURE() << image.error().message();
      continue;
    }
    if (RasterOf(**image) != RasterSize{tiffs::kPictureWidth, tiffs::kPictureHeight}) {
      ADD_FAILURE() << "raster " << RasterOf(**image).w << "x" << RasterOf(**image).h;
      continue;
    }
    int wrong = 0;
    for (int y = 0; y < tiffs::kPictureHeight; ++y) {
      for (int x = 0; x < tiffs::kPictureWidth; ++x) {
        const std::array<uint8_t, 4> c = tiffs::PictureWant(f.layout, x, y);
        auto times_alpha = [a = c[3]](uint8_t v) { return (v * a + 127) / 255; };
        const Argb want{c[3], times_alpha(c[0]), times_alpha(c[1]), times_alpha(c[2])};
        ::testing::AssertionResult near = Near(PixelOf(**image, 0, x, y), want, 1);
        if (!near && wrong++ < 3) ADD_FAILURE() << "at " << x << "," << y << ": " << near.message();
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// The codec libraries opened at a picture's first decode: without one, its pictures fail as
// unsupported with the library named, every other format still decodes, and the pictures decode
// again once it can be opened.
TEST(ImageDecodeTest, AMissingCodecLibraryLeavesItsFormatUnsupported) {
  struct Case {
    const char* library;
    std::vector<const char*> files;
  };
  const Case cases[] = {
      {platform::imagelibs::HeifLibraryName(), {"photo.heic", "photo.avif"}},
      {platform::imagelibs::TiffLibraryName(), {"rgba.tif"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    {
      platform::testing::ScopedMissingLibrary missing(c.library);
      for (const char* file : c.files) {
        SCOPED_TRACE(file);
        auto image = DecodeImage(Fixture(file));
        ASSERT_FALSE(image);
        EXPECT_TRUE(image.error().Is(kErrUnsupportedImage)) << image.error().message();
        EXPECT_NE(image.error().message().find(std::string("cannot load ") + c.library),
                  std::string::npos)
            << image.error().message();
      }
      auto png = DecodeImage(Fixture("rgba.png"));
      EXPECT_TRUE(png) << png.error().message();
    }
    for (const char* file : c.files) {
      auto image = DecodeImage(Fixture(file));
      EXPECT_TRUE(image) << file << ": " << image.error().message();
    }
  }
}

TEST(ImageDecodeTest, SniffsTheLeadingBytes) {
  struct Case {
    std::string_view bytes;
    ImageFormat want;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"\x89PNG\r\n\x1a\n"sv, ImageFormat::kPng},
      {"\xff\xd8\xff\xe0"sv, ImageFormat::kJpeg},
      {"GIF87a"sv, ImageFormat::kGif},
      {"RIFF\0\0\0\0WEBPVP8 "sv, ImageFormat::kWebp},
      {"RIFF\0\0\0\0WAVEfmt "sv, ImageFormat::kUnknown},
      {"MM\0*"sv, ImageFormat::kTiff},
      {"II+\0"sv, ImageFormat::kTiff},
      {"\0\0\0\x18"
       "ftypheic\0\0\0\0mif1"sv,
       ImageFormat::kHeif},
      // A brand only among the compatible ones.
      {"\0\0\0\x18"
       "ftypMiHE\0\0\0\0mif1"sv,
       ImageFormat::kHeif},
      {"\0\0\0\x14"
       "ftypisom\0\0\0\0mp41"sv,
       ImageFormat::kUnknown},
      {"GIF8"sv, ImageFormat::kUnknown},
      {""sv, ImageFormat::kUnknown},
  };
  for (const Case& c : cases) {
    auto head = std::span(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
    EXPECT_EQ(SniffImageFormat(head), c.want) << ImageFormatName(c.want);
  }
}

TEST(ImageDecodeTest, GifFramesFollowDisposalAndDelays) {
  // Frame 1 red (kept), 2 a green square at the bottom right (restored to the previous
  // picture after), 3 a yellow square top left (cleared to transparent after), 4 a white dot.
  auto image = DecodeImage(Fixture("anim.gif"));
  ASSERT_TRUE(image) << image.error().message();
  const Image& gif = **image;
  ASSERT_EQ(gif.frame_count(), 4u);
  EXPECT_EQ(gif.FrameDelay(0), 100);
  EXPECT_EQ(gif.FrameDelay(1), 200);
  EXPECT_EQ(gif.FrameDelay(2), 300);
  EXPECT_EQ(gif.FrameDelay(3), 400);
  EXPECT_EQ(gif.loop_count(), 3);  // the file repeats twice after the first showing
  constexpr Argb kGreen{255, 0, 255, 0}, kYellow{255, 255, 255, 0}, kWhite{255, 255, 255, 255};
  constexpr Argb kClear{0, 0, 0, 0};
  struct Case {
    size_t frame;
    Sample sample;
  };
  const Case cases[] = {
      {0, {0, 0, kRed}},    {0, {7, 7, kRed}}, {1, {6, 6, kGreen}}, {1, {1, 1, kRed}},
      {2, {1, 1, kYellow}}, {2, {6, 6, kRed}}, {3, {0, 0, kClear}}, {3, {2, 2, kWhite}},
      {3, {3, 3, kWhite}},  {3, {6, 6, kRed}}, {3, {3, 1, kClear}},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(Near(PixelOf(gif, c.frame, c.sample.x, c.sample.y), c.sample.want, 0))
        << "frame " << c.frame << " at " << c.sample.x << "," << c.sample.y;
  }
}

// The JPEG with an EXIF block giving the orientation, right after the start marker.
std::vector<uint8_t> WithOrientation(std::vector<uint8_t> jpeg, uint8_t orientation,
                                     bool big_endian) {
  std::vector<uint8_t> tiff =
      big_endian ? std::vector<uint8_t>{'M', 'M', 0, 42, 0, 0, 0,           8, 0, 1, 0x01, 0x12, 0,
                                        3,   0,   0, 0,  1, 0, orientation, 0, 0, 0, 0,    0,    0}
                 : std::vector<uint8_t>{'I', 'I', 42, 0, 8, 0,           0, 0, 1, 0, 0x12, 0x01, 3,
                                        0,   1,   0,  0, 0, orientation, 0, 0, 0, 0, 0,    0,    0};
  std::vector<uint8_t> app1 = {0xff, 0xe1, 0, uint8_t(2 + 6 + tiff.size()), 'E', 'x', 'i',
                               'f',  0,    0};
  app1.insert(app1.end(), tiff.begin(), tiff.end());
  jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
  return jpeg;
}

TEST(ImageDecodeTest, JpegIsTurnedUprightByItsOrientation) {
  // The fixture's quadrants: red, blue over green, yellow.
  constexpr Argb kGreen{255, 0, 255, 0}, kYellow{255, 255, 255, 0};
  struct Case {
    uint8_t orientation;
    Argb tl, tr, bl, br;
  };
  const Case cases[] = {
      {1, kRed, kBlue, kGreen, kYellow}, {2, kBlue, kRed, kYellow, kGreen},
      {3, kYellow, kGreen, kBlue, kRed}, {4, kGreen, kYellow, kRed, kBlue},
      {5, kRed, kGreen, kBlue, kYellow}, {6, kGreen, kRed, kYellow, kBlue},
      {7, kYellow, kBlue, kGreen, kRed}, {8, kBlue, kYellow, kRed, kGreen},
      {9, kRed, kBlue, kGreen, kYellow},  // out of range: as stored
  };
  const std::vector<uint8_t> jpeg = Fixture("quadrants.jpg");
  for (const Case& c : cases) {
    for (bool big_endian : {true, false}) {
      SCOPED_TRACE(::testing::Message()
                   << "orientation " << int(c.orientation) << (big_endian ? " MM" : " II"));
      auto image = DecodeImage(WithOrientation(jpeg, c.orientation, big_endian));
      ASSERT_TRUE(image) << image.error().message();
      const bool swap = c.orientation >= 5 && c.orientation <= 8;
      const int w = swap ? 8 : 16, h = swap ? 16 : 8;
      ASSERT_EQ((*image)->width(), w);
      ASSERT_EQ((*image)->height(), h);
      EXPECT_TRUE(Near(PixelOf(**image, 0, w / 4, h / 4), c.tl, 40));
      EXPECT_TRUE(Near(PixelOf(**image, 0, w * 3 / 4, h / 4), c.tr, 40));
      EXPECT_TRUE(Near(PixelOf(**image, 0, w / 4, h * 3 / 4), c.bl, 40));
      EXPECT_TRUE(Near(PixelOf(**image, 0, w * 3 / 4, h * 3 / 4), c.br, 40));
    }
  }
  // Turned a quarter and scaled for a box at the same time.
  DecodeOptions o;
  o.box_width = 4;
  o.box_height = 8;
  auto turned = DecodeImage(WithOrientation(jpeg, 6, true), o);
  ASSERT_TRUE(turned);
  EXPECT_EQ(RasterOf(**turned), (RasterSize{4, 8}));
  EXPECT_TRUE(Near(PixelOf(**turned, 0, 1, 1), kGreen, 60));
}

TEST(ImageDecodeTest, AnimatedWebpKeepsItsFrames) {
  auto image = DecodeImage(Fixture("anim.webp"));
  ASSERT_TRUE(image) << image.error().message();
  ASSERT_EQ((*image)->frame_count(), 2u);
  EXPECT_EQ((*image)->FrameDelay(0), 100);
  EXPECT_EQ((*image)->FrameDelay(1), 200);
  EXPECT_EQ((*image)->loop_count(), 0);
  EXPECT_TRUE(Near(PixelOf(**image, 0, 4, 4), kRed, 2));
  EXPECT_TRUE(Near(PixelOf(**image, 1, 4, 4), kBlue, 2));
}

TEST(ImageDecodeTest, TargetSizeFitsTheBoxWithoutEnlarging) {
  struct Case {
    int w, h, box_w, box_h;
    ImageFit fit;
    RasterSize want;
  };
  const Case cases[] = {
      {4000, 3000, 200, 200, ImageFit::kContain, {200, 150}},
      {4000, 3000, 200, 200, ImageFit::kCover, {267, 200}},
      {4000, 3000, 200, 100, ImageFit::kFill, {200, 100}},
      {4000, 3000, 200, 200, ImageFit::kNone, {4000, 3000}},
      {4000, 3000, 0, 0, ImageFit::kContain, {4000, 3000}},
      {4000, 3000, 400, 0, ImageFit::kCover, {400, 300}},  // one side given
      {40, 30, 400, 400, ImageFit::kCover, {40, 30}},      // never enlarged
      {40, 30, 400, 10, ImageFit::kFill, {40, 10}},
      {10000, 1, 10, 10, ImageFit::kContain, {10, 1}},  // never below one pixel
  };
  for (const Case& c : cases) {
    DecodeOptions o;
    o.box_width = c.box_w;
    o.box_height = c.box_h;
    o.fit = c.fit;
    RasterSize got = TargetRasterSize(c.w, c.h, o);
    EXPECT_EQ(got, c.want) << c.w << "x" << c.h << " in " << c.box_w << "x" << c.box_h << " fit "
                           << int(c.fit) << ": " << got.w << "x" << got.h;
  }
}

TEST(ImageDecodeTest, ScalesDownToTheBoxAndKeepsItsOwnSize) {
  for (const char* file :
       {"photo.jpg", "rgba.png", "photo.heic", "anim.gif", "lossy.webp", "anim.webp", "rgba.tif"}) {
    SCOPED_TRACE(file);
    DecodeOptions o;
    o.box_width = 4;
    o.box_height = 4;
    auto image = DecodeImage(Fixture(file), o);
    ASSERT_TRUE(image) << image.error().message();
    RasterSize full{(*image)->width(), (*image)->height()};
    EXPECT_EQ(RasterOf(**image), TargetRasterSize(full.w, full.h, o));
    EXPECT_LE(RasterOf(**image).w, 4);
  }
  // The scaled photo is still red on the left and blue on the right.
  DecodeOptions o;
  o.box_width = 8;
  o.box_height = 8;
  auto photo = DecodeImage(Fixture("photo.jpg"), o);
  ASSERT_TRUE(photo);
  EXPECT_EQ(RasterOf(**photo), (RasterSize{8, 4}));
  EXPECT_TRUE(Near(PixelOf(**photo, 0, 0, 2), kRed, 16));
  EXPECT_TRUE(Near(PixelOf(**photo, 0, 7, 2), kBlue, 16));
}

TEST(ImageDecodeTest, LimitsRefuseOrStillTheAnimation) {
  DecodeOptions small;
  small.max_pixels = 40;  // the 8x8 canvas is 64
  for (const char* file :
       {"anim.gif", "rgba.png", "photo.jpg", "lossless.webp", "photo.heic", "rgba.tif"}) {
    auto image = DecodeImage(Fixture(file), small);
    ASSERT_FALSE(image) << file;
    EXPECT_TRUE(image.error().Is(kErrImageTooLarge)) << file << ": " << image.error().message();
  }
  DecodeOptions two_frames;
  two_frames.max_frames = 2;
  DecodeOptions few_bytes;
  few_bytes.max_bytes = 8 * 8 * 4 * 2;  // two frames of the 8x8 canvas
  for (const DecodeOptions& o : {two_frames, few_bytes}) {
    for (const char* file : {"anim.gif", "anim.webp"}) {
      auto image = DecodeImage(Fixture(file), o);
      ASSERT_TRUE(image) << file << ": " << image.error().message();
      EXPECT_EQ((*image)->frame_count(), std::string(file) == "anim.gif" ? 1u : 2u) << file;
    }
  }
}

TEST(ImageDecodeTest, HostileSizesFailBeforeAllocating) {
  // A GIF whose screen claims 65535 x 65535, and one whose frame does.
  std::vector<uint8_t> screen = Fixture("anim.gif");
  ASSERT_GT(screen.size(), 13u);
  screen[6] = screen[7] = screen[8] = screen[9] = 0xff;
  std::vector<uint8_t> frame = Fixture("interlaced.gif");
  size_t desc = 0;
  for (size_t i = 13; i < frame.size(); ++i) {
    if (frame[i] == ',') {
      desc = i;
      break;
    }
  }
  ASSERT_GT(desc, 0u);
  frame[desc + 5] = frame[desc + 6] = frame[desc + 7] = frame[desc + 8] = 0xff;
  for (const auto& bytes : {screen, frame}) {
    auto image = DecodeImage(bytes);
    ASSERT_FALSE(image);
    EXPECT_TRUE(image.error().Is(kErrImageTooLarge)) << image.error().message();
  }
}

TEST(ImageDecodeTest, NamesWhatIsWrongWithTheInput) {
  struct Case {
    std::vector<uint8_t> bytes;
    const base::ErrorKind& kind;
    std::string_view text;
  };
  std::vector<uint8_t> png = Fixture("rgba.png");
  png.resize(png.size() / 2);
  std::vector<uint8_t> jpeg = Fixture("photo.jpg");
  jpeg.resize(jpeg.size() - 20);
  const std::string text = "plain text, not a picture";
  const Case cases[] = {
      {{}, kErrBadImage, "no data"},
      {std::vector<uint8_t>(text.begin(), text.end()), kErrUnsupportedImage, "not PNG"},
      {png, kErrBadImage, "PNG: "},
      {jpeg, kErrBadImage, "JPEG: Premature end"},
  };
  for (const Case& c : cases) {
    auto image = DecodeImage(c.bytes);
    ASSERT_FALSE(image) << c.text;
    EXPECT_TRUE(image.error().Is(c.kind)) << image.error().message();
    EXPECT_NE(image.error().message().find(c.text), std::string::npos) << image.error().message();
  }
  auto missing = DecodeImageFile("testdata/images/none.png");
  EXPECT_FALSE(missing);
  auto file = DecodeImageFile("testdata/images/rgba.png");
  EXPECT_TRUE(file) << file.error().message();
}

// A small corpus of damaged files: every fixture cut short at many points and with bytes
// overwritten. Nothing may crash (the sanitizers watch); a cut in the first half fails with a
// decoding error, except a GIF cut between two records, which (like the many files that end
// without their trailer) shows the frames before the cut.
TEST(ImageDecodeTest, DamagedInputFailsCleanly) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> corpus;
  for (const StillCase& c : Stills()) corpus.emplace_back(c.file, Fixture(c.file));
  for (const char* file : {"anim.gif", "anim.webp"}) corpus.emplace_back(file, Fixture(file));
  corpus.emplace_back("oriented.jpg", WithOrientation(Fixture("quadrants.jpg"), 6, true));
  for (const tiffs::PictureFile& f : tiffs::PictureFiles()) {
    if (f.layout.alpha) corpus.emplace_back(f.name, PictureTiff(f.layout));
  }
  std::mt19937 rng(20261215);
  auto decoding_error = [](const base::Error& e) {
    return e.Is(kErrBadImage) || e.Is(kErrUnsupportedImage) || e.Is(kErrImageTooLarge);
  };
  for (const auto& [file, whole] : corpus) {
    SCOPED_TRACE(file);
    ASSERT_GT(whole.size(), 8u);
    const size_t whole_frames = (*DecodeImage(whole))->frame_count();
    const bool gif = SniffImageFormat(whole) == ImageFormat::kGif;
    for (size_t cut = 0; cut < whole.size(); cut += std::max<size_t>(1, whole.size() / 40)) {
      auto image = DecodeImage(std::span(whole).first(cut));
      if (gif && image) {
        // Fewer frames, or all of them when only the trailer is missing.
        EXPECT_TRUE((*image)->frame_count() < whole_frames || cut + 1 == whole.size())
            << "cut at " << cut;
      } else if (cut < whole.size() / 2) {
        ASSERT_FALSE(image) << "cut at " << cut;
        EXPECT_TRUE(decoding_error(image.error())) << image.error().message();
      } else if (!image) {
        EXPECT_TRUE(decoding_error(image.error())) << image.error().message();
      }
    }
    for (int round = 0; round < 60; ++round) {
      std::vector<uint8_t> bytes = whole;
      int changes = 1 + int(rng() % 4);
      for (int k = 0; k < changes; ++k) {
        // Past the magic, so that each codec sees the damage.
        size_t at = 4 + rng() % (bytes.size() - 4);
        bytes[at] = uint8_t(rng());
      }
      auto image = DecodeImage(bytes);
      if (!image) {
        EXPECT_TRUE(decoding_error(image.error())) << image.error().message();
      }
    }
  }
}

}  // namespace
}  // namespace zuvi::gui
