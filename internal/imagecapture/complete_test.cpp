#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "internal/imagecapture/image_bytes_test_util.h"
#include "internal/imagecapture/imagecapture.h"

namespace zuvi::imagecapture {
namespace {

using testing::ANIM;
using testing::ANMF;
using testing::Box;
using testing::Bytes;
using testing::Chunk;
using testing::Ftyp;
using testing::GIFHeader;
using testing::GIFImage;
using testing::GIFSubBlocks;
using testing::Handler;
using testing::Meta;
using testing::PieceReader;
using testing::RIFFWebP;
using testing::VP8L;
using testing::VP8X;

Code Check(std::string_view mime, const Bytes& b, size_t chunk = 4096) {
  PieceReader r(b, chunk);
  return ValidateComplete(mime, r, b.ssize());
}

struct Fixture {
  std::string name;
  std::string_view mime;
  Bytes data;
  // Whether every strict prefix must fail: not so where the last box runs to the end of the file.
  bool prefixes_fail = true;
};

std::vector<Fixture> CompleteFiles() {
  Bytes vp8 = Chunk("VP8 ", Bytes().Fill(10, 0x9D));
  return {
      {"gif", "image/gif", testing::GIFFile()},
      {"gif87a without colour tables", "image/gif",
       Bytes().Tag("GIF87a").LE16(3).LE16(2).U8({0, 0, 0}).Add(GIFImage(3, 2)).U8({0x3B})},
      {"gif with local colour table, comment and two frames", "image/gif",
       GIFHeader()
           .Add(Bytes{0x21, 0xFE}.Add(GIFSubBlocks(300)))
           .Add(GIFImage(1, 1, 0x81, 8))
           .Add(Bytes{0x21, 0x01, 0x00})  // an extension with no sub-blocks
           .Add(GIFImage(1, 1, 0, 2, 6000))
           .U8({0x3B})},
      {"webp lossy", "image/webp", RIFFWebP(vp8)},
      {"webp lossless", "image/webp", RIFFWebP(VP8L())},
      {"webp extended still with metadata", "image/webp",
       RIFFWebP(Bytes()
                    .Add(VP8X(0x08, 99, 49))
                    .Add(Chunk("ICCP", Bytes().Fill(3)))
                    .Add(vp8)
                    .Add(Chunk("EXIF", Bytes().Fill(5000))))},
      {"webp animated", "image/webp", testing::AnimatedWebP()},
      {"webp animated frame with alpha", "image/webp",
       RIFFWebP(Bytes()
                    .Add(VP8X(0x12))
                    .Add(ANIM())
                    .Add(ANMF(Bytes().Add(Chunk("ALPH", Bytes().Fill(3))).Add(vp8))))},
      {"webp largest canvas", "image/webp",
       RIFFWebP(Bytes().Add(VP8X(0, 0xFFFF, 0xFFFE)).Add(VP8L()))},
      {"heic", "image/heic", testing::HEICFile()},
      {"heif with image data in idat", "image/heif",
       Ftyp("mif1", {"miaf"}).Add(Meta(Bytes().Add(Handler()).Add(Box("idat", Bytes().Fill(4)))))},
      {"heic with large-size mdat and free box", "image/heic",
       Ftyp("mif1", {"heic"})
           .Add(Box("free", Bytes().Fill(3)))
           .Add(Meta(Handler()))
           .Add(Bytes().BE32(1).Tag("mdat").BE64(16 + 5000).Fill(5000))},
      {"heic with last box to the end", "image/heic",
       Ftyp("heix", {}).Add(Meta(Handler())).Add(Bytes().BE32(0).Tag("mdat").Fill(20)), false},
      {"heif with meta child to the end", "image/heif",
       Ftyp("msf1", {})
           .Add(Box("mdat", Bytes().Fill(1)))
           .Add(Meta(Bytes().Add(Handler()).Add(Bytes().BE32(0).Tag("iloc").Fill(6))))},
  };
}

TEST(ImageCaptureCompleteTest, AcceptsCompleteFiles) {
  for (const Fixture& f : CompleteFiles()) {
    for (size_t chunk : {size_t{1}, size_t{5}, size_t{4096}}) {
      EXPECT_EQ(Check(f.mime, f.data, chunk), Code()) << f.name << " chunk " << chunk;
    }
  }
}

TEST(ImageCaptureCompleteTest, RefusesTruncatedFiles) {
  for (const Fixture& f : CompleteFiles()) {
    SCOPED_TRACE(f.name);
    const std::string& full = f.data.str();
    for (size_t n = 1; n < full.size(); ++n) {
      Bytes prefix = Bytes().Tag(std::string_view(full).substr(0, n));
      // The stream ends before the declared size.
      PieceReader short_stream(prefix);
      ASSERT_EQ(ValidateComplete(f.mime, short_stream, f.data.ssize()), Codes::kInvalidArgument)
          << n;
      // The declared size itself is cut.
      if (f.prefixes_fail) {
        ASSERT_EQ(Check(f.mime, prefix), Codes::kInvalidArgument) << n;
      }
    }
  }
}

TEST(ImageCaptureCompleteTest, RefusesBytesBeyondTheDeclaredSizeAndReadsOneAtMost) {
  for (const Fixture& f : CompleteFiles()) {
    Bytes longer = Bytes().Add(f.data).Fill(10000, 0x3B);
    PieceReader r(longer);
    EXPECT_EQ(ValidateComplete(f.mime, r, f.data.ssize()), Codes::kInvalidArgument) << f.name;
    EXPECT_LE(r.consumed(), f.data.size() + 1) << f.name;
  }
}

TEST(ImageCaptureCompleteTest, ReadErrorIsInvalidArgument) {
  Bytes gif = testing::GIFFile();
  // Fails in place of the end-of-stream the look-ahead expects.
  PieceReader failing(gif, 4096, /*fail_at_end=*/true);
  EXPECT_EQ(ValidateComplete("image/gif", failing, gif.ssize()), Codes::kInvalidArgument);
}

TEST(ImageCaptureCompleteTest, DeclarationIsCheckedBeforeReading) {
  struct Case {
    std::string_view mime;
    int64_t size;
    Code want;
  };
  const Case cases[] = {
      {"image/bmp", 10, Codes::kUnsupported},
      {"image/gif", 0, Codes::kInvalidArgument},
      {"image/webp", -1, Codes::kInvalidArgument},
      {"image/heic", (int64_t{128} << 20) + 1, Codes::kLimitExceeded},
      {"image/png", (int64_t{64} << 20) + 1, Codes::kLimitExceeded},
  };
  Bytes gif = testing::GIFFile();
  for (const Case& c : cases) {
    PieceReader r(gif);
    EXPECT_EQ(ValidateComplete(c.mime, r, c.size), c.want) << c.mime << " " << c.size;
    EXPECT_EQ(r.consumed(), 0u);
  }
}

TEST(ImageCaptureCompleteTest, HeadOnlyFormatsGoThroughValidate) {
  Bytes jpeg = Bytes{0xFF, 0xD8, 0xFF, 0xDB}.Fill(100);
  EXPECT_EQ(Check("image/jpeg", jpeg), Code());
  EXPECT_EQ(Check("image/tiff", jpeg), Codes::kInvalidArgument);
  Bytes tiff = Bytes().Tag("MM").BE16(42).BE32(8).Fill(30);
  EXPECT_EQ(Check("public.tiff", tiff), Code());
}

TEST(ImageCaptureCompleteTest, RefusesMalformedStructures) {
  struct Case {
    std::string name;
    std::string_view mime;
    Bytes data;
  };
  Bytes gce = testing::GIFControlExtension();
  Bytes vp8 = Chunk("VP8 ", Bytes().Fill(10));
  Bytes hdlr = Handler();
  Bytes mdat = Box("mdat", Bytes().Fill(4));
  const Case cases[] = {
      // GIF
      {"gif byte after trailer", "image/gif", testing::GIFFile().U8({0})},
      {"gif without image", "image/gif", GIFHeader().Add(gce).U8({0x3B})},
      {"gif lzw code size 9", "image/gif", GIFHeader().Add(GIFImage(1, 1, 0, 9)).U8({0x3B})},
      {"gif lzw code size 1", "image/gif", GIFHeader().Add(GIFImage(1, 1, 0, 1)).U8({0x3B})},
      {"gif image without data", "image/gif", GIFHeader().Add(GIFImage(1, 1, 0, 2, 0)).U8({0x3B})},
      {"gif image of zero width", "image/gif", GIFHeader().Add(GIFImage(0, 1)).U8({0x3B})},
      {"gif header of zero height", "image/gif", GIFHeader("89a", 1, 0).Add(GIFImage()).U8({0x3B})},
      {"gif version 88a", "image/gif", GIFHeader("88a").Add(GIFImage()).U8({0x3B})},
      {"gif unknown introducer", "image/gif", GIFHeader().Add(GIFImage()).U8({0x00, 0x3B})},
      {"gif without trailer", "image/gif", GIFHeader().Add(GIFImage())},
      {"gif colour table past the end", "image/gif",
       Bytes().Tag("GIF89a").LE16(1).LE16(1).U8({0x87, 0, 0}).Fill(20).U8({0x3B})},
      // WebP
      {"webp riff size one short", "image/webp",
       Bytes().Tag("RIFF").LE32(4 + 18 - 1).Tag("WEBP").Add(Chunk("VP8 ", Bytes().Fill(10)))},
      {"webp not webp", "image/webp", Bytes().Tag("RIFF").LE32(22).Tag("WAVE").Add(vp8)},
      {"webp first chunk anim", "image/webp", RIFFWebP(Bytes().Add(ANIM()).Add(vp8))},
      {"webp first chunk unknown", "image/webp",
       RIFFWebP(Bytes().Add(Chunk("EXIF", Bytes().Fill(2))).Add(vp8))},
      {"webp animated without frames", "image/webp",
       RIFFWebP(Bytes().Add(VP8X(0x02)).Add(ANIM()).Add(vp8))},
      {"webp animated without anim", "image/webp",
       RIFFWebP(Bytes().Add(VP8X(0x02)).Add(ANMF(VP8L())))},
      {"webp anim without animation flag", "image/webp",
       RIFFWebP(Bytes().Add(VP8X(0x00)).Add(ANIM()).Add(VP8L()))},
      {"webp frame in a still image", "image/webp",
       RIFFWebP(Bytes().Add(VP8X(0x00)).Add(ANMF(VP8L())).Add(VP8L()))},
      {"webp anim twice", "image/webp",
       RIFFWebP(Bytes().Add(VP8X(0x02)).Add(ANIM()).Add(ANIM()).Add(ANMF(VP8L())))},
      {"webp anim of wrong size", "image/webp",
       RIFFWebP(Bytes().Add(VP8X(0x02)).Add(Chunk("ANIM", Bytes().Fill(8))).Add(ANMF(VP8L())))},
      // Followed by the four bytes a six-byte ANIM would cover.
      {"webp short anim", "image/webp",
       RIFFWebP(
           Bytes().Add(VP8X(0x02)).Add(Chunk("ANIM", Bytes().Fill(2))).Fill(4).Add(ANMF(VP8L())))},
      {"webp frame without bitstream", "image/webp",
       RIFFWebP(Bytes().Add(VP8X(0x02)).Add(ANIM()).Add(ANMF(Chunk("ALPH", Bytes().Fill(8)))))},
      {"webp frame with empty bitstream", "image/webp",
       RIFFWebP(Bytes().Add(VP8X(0x02)).Add(ANIM()).Add(ANMF(Chunk("VP8L", Bytes()))))},
      {"webp frame too small", "image/webp",
       RIFFWebP(Bytes().Add(VP8X(0x02)).Add(ANIM()).Add(Chunk("ANMF", Bytes().Fill(23))))},
      {"webp frame sub-chunk overruns the frame", "image/webp",
       RIFFWebP(Bytes()
                    .Add(VP8X(0x02))
                    .Add(ANIM())
                    .Add(Chunk("ANMF", Bytes().Fill(16).Tag("VP8L").LE32(20).Fill(4)))
                    .Fill(16))},
      {"webp frame with stray bytes after sub-chunks", "image/webp",
       RIFFWebP(Bytes().Add(VP8X(0x02)).Add(ANIM()).Add(ANMF(Bytes().Add(VP8L()).Fill(4))))},
      {"webp vp8x not first", "image/webp", RIFFWebP(Bytes().Add(vp8).Add(VP8X(0)))},
      {"webp vp8x of wrong size", "image/webp",
       RIFFWebP(Bytes().Add(Chunk("VP8X", Bytes().Fill(12))).Add(vp8))},
      {"webp canvas of 2^32 pixels", "image/webp",
       RIFFWebP(Bytes().Add(VP8X(0, 0xFFFF, 0xFFFF)).Add(vp8))},
      {"webp extended without image data", "image/webp",
       RIFFWebP(Bytes().Add(VP8X(0)).Add(Chunk("EXIF", Bytes().Fill(2))))},
      {"webp empty bitstream", "image/webp", RIFFWebP(Chunk("VP8L", Bytes()))},
      {"webp chunk past the end", "image/webp",
       RIFFWebP(Bytes().Tag("VP8 ").LE32(11).Fill(11))},  // padding byte missing
      {"webp chunk header cut", "image/webp", RIFFWebP(Bytes().Add(vp8).Tag("EXIF"))},
      // HEIF family
      {"heic with avif compatible brand", "image/heic",
       Ftyp("heic", {"avif"}).Add(Meta(hdlr)).Add(mdat)},
      {"heic brands validated as heif", "image/heif", testing::HEICFile()},
      {"heif brands validated as heic", "image/heic", Ftyp("mif1", {}).Add(Meta(hdlr)).Add(mdat)},
      {"heic unknown brands", "image/heic", Ftyp("isom", {"mp41"}).Add(Meta(hdlr)).Add(mdat)},
      {"heic two meta boxes", "image/heic",
       Ftyp("heic", {}).Add(Meta(hdlr)).Add(Meta(hdlr)).Add(mdat)},
      {"heic meta without idat and empty mdat", "image/heic",
       Ftyp("heic", {}).Add(Meta(hdlr)).Add(Box("mdat", Bytes()))},
      {"heic empty idat", "image/heic",
       Ftyp("heic", {}).Add(Meta(Bytes().Add(hdlr).Add(Box("idat", Bytes()))))},
      {"heic without meta", "image/heic", Ftyp("heic", {}).Add(mdat)},
      {"heic ftyp not first", "image/heic",
       Box("free", Bytes()).Add(Ftyp("heic", {})).Add(Meta(hdlr)).Add(mdat)},
      {"heic ftyp payload too short", "image/heic",
       Box("ftyp", Bytes().Tag("heic")).Add(Meta(hdlr)).Add(mdat)},
      // Each followed by the bytes a misaligned reading would take for the rest of its field.
      {"heic ftyp payload not brand aligned", "image/heic",
       Box("ftyp", Bytes().Tag("heic").BE32(0).Fill(2)).Fill(2).Add(Meta(hdlr)).Add(mdat)},
      {"heic meta too short for version", "image/heic",
       Ftyp("heic", {}).Add(Box("meta", Bytes().Fill(3))).Fill(1).Add(mdat)},
      {"heic meta child overruns meta", "image/heic",
       Ftyp("heic", {}).Add(Box("meta", Bytes().BE32(0).BE32(20).Tag("hdlr").Fill(4))).Add(mdat)},
      {"heic meta with stray bytes", "image/heic",
       Ftyp("heic", {}).Add(Meta(Bytes().Add(hdlr).Fill(3))).Add(mdat)},
      {"heic box size below its header", "image/heic",
       Ftyp("heic", {}).Add(Meta(hdlr)).Add(Bytes().BE32(7).Tag("mdat").Fill(4))},
      {"heic large size below its header", "image/heic",
       Ftyp("heic", {}).Add(Meta(hdlr)).Add(Bytes().BE32(1).Tag("mdat").BE64(15).Fill(4))},
      {"heic large size header cut", "image/heic",
       Ftyp("heic", {}).Add(Meta(hdlr)).Add(Bytes().BE32(1).Tag("mdat").Fill(4))},
      {"heic box past the end", "image/heic",
       Ftyp("heic", {}).Add(Meta(hdlr)).Add(Bytes().BE32(13).Tag("mdat").Fill(4))},
      {"heic trailing bytes too short for a box", "image/heic",
       Ftyp("heic", {}).Add(Meta(hdlr)).Add(mdat).Fill(7)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Check(c.mime, c.data), Codes::kInvalidArgument) << c.name;
  }
}

// Produces a HEIC file of any size on the fly: ftyp, meta, then one mdat filling the rest.
class LargeHEICReader final : public base::Reader {
 public:
  explicit LargeHEICReader(int64_t size) : size_(size) {
    head_ = Ftyp("heic", {}).Add(Meta(Handler())).str();
    Bytes mdat_header = Bytes().BE32(1).Tag("mdat").BE64(
        static_cast<uint64_t>(size - static_cast<int64_t>(head_.size())));
    head_ += mdat_header.str();
  }
  base::Result<size_t> Read(std::span<uint8_t> buf) override {
    if (buf.empty()) return 0;
    if (pos_ == size_) return base::Err(base::kErrEOF);
    size_t n =
        static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buf.size()), size_ - pos_));
    std::memset(buf.data(), 0, n);
    if (static_cast<size_t>(pos_) < head_.size()) {
      size_t from_head = std::min(n, head_.size() - static_cast<size_t>(pos_));
      std::memcpy(buf.data(), head_.data() + pos_, from_head);
    }
    pos_ += static_cast<int64_t>(n);
    return n;
  }

 private:
  int64_t size_;
  int64_t pos_ = 0;
  std::string head_;
};

TEST(ImageCaptureCompleteTest, StreamsAFileAtTheSizeLimit) {
  constexpr int64_t kLimit = int64_t{128} << 20;
  LargeHEICReader at_limit(kLimit);
  EXPECT_EQ(ValidateComplete("image/heic", at_limit, kLimit), Code());
  LargeHEICReader above(kLimit + 1);
  EXPECT_EQ(ValidateComplete("image/heic", above, kLimit + 1), Codes::kLimitExceeded);
}

}  // namespace
}  // namespace zuvi::imagecapture
