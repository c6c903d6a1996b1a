// Random image bytes through every codec: decoding never crashes, hangs or reads past its budget,
// and whatever succeeds is a well-formed preview within the limits. Inputs are mutants of small
// valid files of every type; the sniffed type's codec runs first, then all the others.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fuzz.h"
#include "internal/imagecapture/imagecapture.h"
#include "internal/imagepreview/encoders_test_util.h"
#include "internal/imagepreview/imagepreview.h"
#include "platform/imagelibs/tiff_test_util.h"

namespace zuvi::imagepreview {
namespace {

namespace fuzz = base::fuzz;

TEST(ImagePreviewFuzz, DecodersSurviveMutatedFiles) {
  const Image src = testing::Quadrants(16, 8);
  std::vector<std::string> corpus = {
      testing::EncodeJPEG(src),
      testing::EncodeJPEG(src, 6, true),
      testing::EncodePNG(src),
      testing::EncodeGIF(16, 8, {{0, 0, 8, 8, 0}, {4, 2, 8, 4, 1}}, true),
      testing::EncodeWebP(src),
      testing::EncodeAnimatedWebP({src, testing::Solid(16, 8, testing::kBlue)}),
  };
  testing::TempDir dir;
  const std::string tiff_path = dir.path() + "/seed.tif";
  testing::WriteTIFF(tiff_path, 16, 8, false, 8, testing::kGreen);
  auto tiff = base::ReadFile(tiff_path, 1 << 20);
  ASSERT_TRUE(tiff);
  corpus.push_back(*tiff);
  // Translucent TIFFs, which are read sample by sample rather than by libtiff's RGBA interface.
  namespace tiffs = platform::imagelibs::testing;
  const tiffs::TiffLayout translucent_layouts[] = {
      {.channels = 1,
       .alpha = EXTRASAMPLE_UNASSALPHA,
       .planar = true,
       .tile = 16,
       .compression = COMPRESSION_LZW},
      {.channels = 3, .alpha = EXTRASAMPLE_UNASSALPHA, .rows_per_strip = 3},
  };
  for (const tiffs::TiffLayout& layout : translucent_layouts) {
    ASSERT_TRUE(tiffs::WritePicture(tiff_path, layout));
    auto translucent = base::ReadFile(tiff_path, 1 << 20);
    ASSERT_TRUE(translucent);
    corpus.push_back(*translucent);
  }
  if (std::string heic = testing::EncodeHEIC(testing::Quadrants(16, 16)); !heic.empty()) {
    corpus.push_back(std::move(heic));
  }

  const Codec* const all[] = {&JPEGCodec(), &TIFFCodec(), &PNGCodec(),
                              &GIFCodec(),  &WebPCodec(), &HEIFCodec()};
  const std::string path = dir.path() + "/input";
  auto out = base::File::Open(path, base::OpenMode::kReadWrite | base::OpenMode::kCreate);
  ASSERT_TRUE(out);
  const base::Context ctx = base::Context::Background();

  fuzz::Options opt;
  opt.iterations = 600;
  opt.max_size = 1 << 14;
  opt.dictionary = {"\xff\xd8\xff", "\xff\xc0", "\xff\xda", "Exif",
                    "IHDR",         "IDAT",     "GIF89a",   "NETSCAPE2.0",
                    "RIFF",         "WEBP",     "VP8X",     "ANMF",
                    "ftyp",         "meta",     "II*",      std::string("\xff\xff\xff\x7f", 4)};
  int64_t decoded = 0;
  const int64_t runs = fuzz::Run(corpus, opt, [&](std::string_view in) {
    ASSERT_TRUE(out->Truncate(0));
    ASSERT_TRUE(out->Seek(0, base::SeekFrom::kStart));
    ASSERT_TRUE(out->Write(base::AsBytes(in)));
    const Codec* sniffed = CodecFor(imagecapture::HeaderMIME(base::AsBytes(in.substr(0, 4096)),
                                                             static_cast<int64_t>(in.size())));
    std::vector<const Codec*> order;
    if (sniffed != nullptr) order.push_back(sniffed);
    for (const Codec* c : all) {
      if (c != sniffed) order.push_back(c);
    }
    for (const Codec* codec : order) {
      auto r = DecodeWith(ctx, *out, 16, codec->header, codec->decode);
      if (!r) {
        EXPECT_FALSE(r.error().message().empty());
        continue;
      }
      ++decoded;
      EXPECT_TRUE(WithinLimits(r->width, r->height));
      EXPECT_LE(std::max(r->image.width, r->image.height), 16);
      EXPECT_GE(std::min(r->image.width, r->image.height), 1);
      EXPECT_EQ(r->image.rgba.size(), size_t(r->image.width) * size_t(r->image.height) * 4);
    }
  });
  // Every valid seed decodes at least with its own codec (a coverage-guided run decodes in a
  // process of its own and counts nothing here).
  if (runs > 0) {
    EXPECT_GE(decoded, static_cast<int64_t>(corpus.size()));
  }
}

}  // namespace
}  // namespace zuvi::imagepreview
