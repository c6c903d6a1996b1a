// Random image bytes under every image type: sniffing the head and proving an image whole never
// crash or hang, read no more than the declared size and one byte, and accept only what a
// second walk over the same bytes read in other pieces accepts too.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/fuzz.h"
#include "internal/imagecapture/image_bytes_test_util.h"
#include "internal/imagecapture/imagecapture.h"

namespace zuvi::imagecapture {
namespace {

namespace fuzz = base::fuzz;

// Counts what it hands out.
class CountingReader final : public base::Reader {
 public:
  explicit CountingReader(base::Reader& r) : r_(r) {}
  base::Result<size_t> Read(std::span<uint8_t> buf) override {
    auto n = r_.Read(buf);
    if (n) read += *n;
    return n;
  }
  size_t read = 0;

 private:
  base::Reader& r_;
};

TEST(ImageFuzz, SniffingAndCompletenessSurvive) {
  using testing::Bytes;
  const std::vector<std::string> corpus = {
      testing::GIFFile().str(),
      testing::RIFFWebP(testing::VP8L()).str(),
      testing::AnimatedWebP().str(),
      testing::HEICFile().str(),
      Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}.BE32(13).Tag("IHDR").Fill(17).str(),
      Bytes{0xFF, 0xD8, 0xFF, 0xE0}.Fill(20).U8({0xFF, 0xD9}).str(),
      Bytes().Tag("II*").U8({0}).LE32(8).Fill(16).str(),
  };
  constexpr std::string_view kTypes[] = {"image/gif", "image/webp", "image/heic", "image/heif",
                                         "image/png", "image/jpeg", "image/tiff"};
  fuzz::Options opt;
  opt.iterations = 4000;
  opt.dictionary = {"GIF89a",
                    "RIFF",
                    "WEBP",
                    "VP8X",
                    "ANMF",
                    "ftyp",
                    "meta",
                    "iloc",
                    "mdat",
                    "idat",
                    std::string("\xff\xff\xff\xff", 4),
                    std::string("\0\0\0\1", 4)};
  fuzz::Run(corpus, opt, [&](std::string_view in) {
    const std::span<const uint8_t> bytes = base::AsBytes(in);
    (void)HeaderMIME(bytes.first(std::min<size_t>(bytes.size(), 4096)),
                     static_cast<int64_t>(bytes.size()));
    for (std::string_view mime : kTypes) {
      // A declared size that is right, short and long.
      for (int64_t size : {static_cast<int64_t>(in.size()), static_cast<int64_t>(in.size() / 2),
                           static_cast<int64_t>(in.size()) + 7}) {
        testing::PieceReader whole(bytes, 4096);
        CountingReader counted(whole);
        const Code code = ValidateComplete(mime, counted, size);
        EXPECT_LE(counted.read, static_cast<size_t>(size) + 1) << mime;
        testing::PieceReader bytewise(bytes, 1);
        EXPECT_EQ(ValidateComplete(mime, bytewise, size), code)
            << mime << " size " << size << ": " << fuzz::CurrentInput();
        testing::PieceReader head(bytes, 4096);
        (void)Validate(mime, head, size);
      }
    }
  });
}

}  // namespace
}  // namespace zuvi::imagecapture
