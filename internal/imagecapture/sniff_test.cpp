#include <gtest/gtest.h>
#include <png.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "internal/imagecapture/image_bytes_test_util.h"
#include "internal/imagecapture/imagecapture.h"

namespace zuvi::imagecapture {
namespace {

using testing::Bytes;
using testing::PieceReader;

Bytes PNGHead(uint32_t w = 1, uint32_t h = 1) {
  return Bytes{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}.BE32(13).Tag("IHDR").BE32(w).BE32(h);
}

Bytes HEIFHead(std::string_view major, std::initializer_list<std::string_view> compatible) {
  return testing::Ftyp(major, compatible);
}

// A real 2x1 RGB PNG from the system codec, so the sniffing is checked against an encoder's output
// and not only against our own reading of the format.
std::string EncodedPNG() {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), n);
      },
      nullptr);
  png_set_IHDR(png, info, 2, 1, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_byte row[6] = {255, 0, 0, 0, 0, 255};
  png_write_row(png, row);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

TEST(ImageCaptureHeaderTest, Table) {
  struct Case {
    std::string name;
    Bytes head;
    int64_t size;  // 0: the head's own length
    std::string_view want;
  };
  const std::string png = EncodedPNG();
  const Case cases[] = {
      {"encoded png", Bytes().Tag(png), 0, "image/png"},
      {"png head", PNGHead(), 0, "image/png"},
      {"png zero width", PNGHead(0, 1), 0, ""},
      {"png zero height", PNGHead(1, 0), 0, ""},
      {"png short", Bytes().Tag(PNGHead().str().substr(0, 23)), 0, ""},
      {"png other first chunk", Bytes().Tag(std::string(PNGHead().str()).replace(12, 4, "IDAT")), 0,
       ""},
      {"jpeg", Bytes{0xFF, 0xD8, 0xFF, 0xE0}, 0, "image/jpeg"},
      {"jpeg zero fourth byte", Bytes{0xFF, 0xD8, 0xFF, 0x00}, 0, ""},
      {"jpeg short", Bytes{0xFF, 0xD8, 0xFF}, 0, ""},
      {"tiff little endian", Bytes().Tag("II").LE16(42).LE32(8), 10, "image/tiff"},
      {"tiff big endian", Bytes().Tag("MM").BE16(42).BE32(8), 10, "image/tiff"},
      {"tiff directory past the end", Bytes().Tag("II").LE16(42).LE32(8), 9, ""},
      {"tiff with a negative declared size", Bytes().Tag("II").LE16(42).LE32(8), INT64_MIN, ""},
      {"bigtiff with a negative declared size", Bytes().Tag("II").LE16(43).LE16(8).LE16(0).LE64(16),
       INT64_MIN, ""},
      {"webp with a negative declared size", testing::RIFFWebP(testing::VP8L()), INT64_MIN, ""},
      {"tiff directory inside the header", Bytes().Tag("MM").BE16(42).BE32(7), 100, ""},
      {"tiff wrong byte order for version", Bytes().Tag("II").BE16(42).LE32(8), 100, ""},
      {"tiff other version", Bytes().Tag("II").LE16(44).LE32(8), 100, ""},
      {"bigtiff", Bytes().Tag("II").LE16(43).LE16(8).LE16(0).LE64(16), 24, "image/tiff"},
      {"bigtiff big endian", Bytes().Tag("MM").BE16(43).BE16(8).BE16(0).BE64(16), 24, "image/tiff"},
      {"bigtiff declared too small", Bytes().Tag("II").LE16(43).LE16(8).LE16(0).LE64(16), 23, ""},
      {"bigtiff directory past the end", Bytes().Tag("II").LE16(43).LE16(8).LE16(0).LE64(17), 24,
       ""},
      {"bigtiff offset size not 8", Bytes().Tag("II").LE16(43).LE16(4).LE16(0).LE64(16), 24, ""},
      {"bigtiff head short", Bytes().Tag("II").LE16(43).LE16(8).LE16(0).LE32(16), 24, ""},
      {"gif87a", testing::GIFHeader("87a"), 0, "image/gif"},
      {"gif89a", testing::GIFFile(), 0, "image/gif"},
      {"gif zero width", testing::GIFHeader("89a", 0, 1), 0, ""},
      {"gif other version", testing::GIFHeader("88a"), 0, ""},
      {"webp", testing::RIFFWebP(testing::VP8L()), 0, "image/webp"},
      {"webp extended", testing::AnimatedWebP(), 0, "image/webp"},
      {"webp riff size differs", testing::RIFFWebP(testing::VP8L()), 100, ""},
      {"webp other first chunk", testing::RIFFWebP(testing::ANIM()), 0, ""},
      {"heic major", HEIFHead("heic", {}), 0, "image/heic"},
      {"heic by compatible brand", HEIFHead("mif1", {"miaf", "hevx"}), 0, "image/heic"},
      {"heic with avif compatible", HEIFHead("heic", {"avif"}), 0, "image/heic"},
      {"heif", HEIFHead("mif1", {"miaf"}), 0, "image/heif"},
      {"heif msf1", HEIFHead("msf1", {}), 0, "image/heif"},
      {"avif major", HEIFHead("avif", {"mif1", "heic"}), 0, ""},
      {"avis major", HEIFHead("avis", {"msf1"}), 0, ""},
      {"unknown brands", HEIFHead("isom", {"mp41"}), 0, ""},
      {"ftyp longer than the head", Bytes().BE32(20).Tag("ftyp").Tag("heic").BE32(0), 20, ""},
      {"ftyp longer than declared", HEIFHead("heic", {"mif1"}), 19, ""},
      {"ftyp size not brand aligned", Bytes().BE32(18).Tag("ftyp").Tag("heic").BE32(0).Fill(2), 0,
       ""},
      {"ftyp size below 16", Bytes().BE32(12).Tag("ftyp").Tag("heic").BE32(0), 0, ""},
      {"empty", Bytes(), 0, ""},
  };
  for (const Case& c : cases) {
    int64_t size = c.size ? c.size : c.head.ssize();
    EXPECT_EQ(HeaderMIME(c.head.span(), size), c.want) << c.name;
  }
}

TEST(ImageCaptureValidateTest, Table) {
  struct Case {
    std::string name;
    std::string_view mime;
    Bytes data;
    std::optional<int64_t> size;  // default: the data's own length
    Code want;
  };
  const Bytes jpeg = Bytes{0xFF, 0xD8, 0xFF, 0xE0}.Fill(4092);
  const Case cases[] = {
      {"png", "image/png", Bytes().Tag(EncodedPNG()), {}, {}},
      {"mime with parameters", "Image/X-PNG; a=b", PNGHead(), {}, {}},
      {"unsupported type", "image/bmp", PNGHead(), {}, Codes::kUnsupported},
      {"png above 64 MiB", "image/png", PNGHead(), (int64_t{64} << 20) + 1, Codes::kLimitExceeded},
      // Only the head is read, so a large declared size passes when the limit allows it.
      {"jpeg of 64 MiB plus one", "image/jpeg", jpeg, (int64_t{64} << 20) + 1, {}},
      {"jpeg above 128 MiB", "image/jpeg", jpeg, (int64_t{128} << 20) + 1, Codes::kLimitExceeded},
      {"zero size", "image/png", PNGHead(), 0, Codes::kInvalidArgument},
      {"negative size", "image/png", PNGHead(), -5, Codes::kInvalidArgument},
      {"short read", "image/jpeg", Bytes{0xFF, 0xD8, 0xFF, 0xE0}, 5, Codes::kInvalidArgument},
      {"type differs from the bytes", "image/jpeg", PNGHead(), {}, Codes::kInvalidArgument},
      {"unrecognised head", "image/png", PNGHead(0, 0), {}, Codes::kInvalidArgument},
      {"tiff sized by the declaration",
       "image/tiff",
       Bytes().Tag("II").LE16(42).LE32(8).Fill(2),
       {},
       {}},
      // HEIC and HEIF are only sniffed here; completeness is ValidateComplete's.
      {"heif head", "image/heif", HEIFHead("mif1", {}), {}, {}},
  };
  for (const Case& c : cases) {
    int64_t size = c.size.value_or(c.data.ssize());
    PieceReader r(c.data);
    EXPECT_EQ(Validate(c.mime, r, size), c.want) << c.name;
  }
}

TEST(ImageCaptureValidateTest, ReadsExactlyTheHead) {
  Bytes big = PNGHead().Fill(10000);
  for (int64_t size : {int64_t{24}, int64_t{4096}, int64_t{10000}}) {
    PieceReader r(big, 7);
    EXPECT_EQ(Validate("image/png", r, size), Code());
    EXPECT_EQ(r.consumed(), static_cast<size_t>(std::min<int64_t>(size, 4096))) << size;
  }
}

TEST(ImageCaptureValidateTest, NothingIsReadBeforeTheDeclarationIsChecked) {
  const Bytes head = PNGHead();
  for (int64_t size : {int64_t{0}, (int64_t{64} << 20) + 1}) {
    PieceReader r(head);
    EXPECT_FALSE(Validate("image/png", r, size).empty());
    EXPECT_EQ(r.consumed(), 0u);
  }
}

TEST(ImageCaptureValidateTest, ReadErrorIsInvalidArgument) {
  Bytes head = PNGHead();
  PieceReader r(head, 4096, /*fail_at_end=*/true);
  EXPECT_EQ(Validate("image/png", r, 100), Codes::kInvalidArgument);
}

}  // namespace
}  // namespace zuvi::imagecapture
