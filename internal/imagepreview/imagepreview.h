// Image previews: an image file turned into a small RGBA picture of a given longest edge, with hard
// limits on the file's size, on the bytes the decoders may read and on the image's dimensions.
//
// Decode covers JPEG and TIFF. DecodeWith takes the caller's own header reader and decoder; the
// codecs below (PNG, GIF, WebP, HEIF and the two Decode uses) are the ones the main window hands
// it for the other types. Every byte a header reader or decoder reads goes through one Source whose
// read budget is twice the file size plus 1 MiB, re-reads included, so a hostile file cannot make
// a decoder spin over it. The header is checked before any pixel is decoded.
//
// Thread safety: the functions keep no state and may be called from any thread at once. A Source
// and the file under it are used by the calling thread only, for the duration of the call.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/fs.h"
#include "base/io.h"

namespace zuvi::imagepreview {

// Limits.
inline constexpr int kMaxEdge = 1024;
inline constexpr int64_t kMaxFileBytes = int64_t{128} << 20;
inline constexpr int kMaxSide = 8192;
inline constexpr int64_t kMaxPixels = 20'000'000;
inline constexpr int64_t kBudgetSlack = int64_t{1} << 20;

// True when width and height are each 1..kMaxSide and width <= kMaxPixels / height.
bool WithinLimits(int64_t width, int64_t height);

// An 8-bit RGBA picture with straight (not premultiplied) alpha, rows top to bottom, each
// width * 4 bytes.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;

  uint8_t* Pixel(int x, int y) { return rgba.data() + (size_t(y) * size_t(width) + size_t(x)) * 4; }
  const uint8_t* Pixel(int x, int y) const {
    return rgba.data() + (size_t(y) * size_t(width) + size_t(x)) * 4;
  }
};

// How an image stores its colours, as its header announces them.
enum class ColorModel {
  kGray,
  kGray16,
  kRGB,
  kRGBA,
  kRGBA16,   // 16 bits per channel, premultiplied alpha
  kNRGBA16,  // 16 bits per channel, straight alpha
  kYCbCr,
  kCMYK,
  kPaletted,
  kOther,
};

struct Header {
  ColorModel model = ColorModel::kOther;
  int64_t width = 0;
  int64_t height = 0;
};

// The budgeted, random-access view of the file that header readers and decoders read. Read reads
// on from the current offset; ReadAt leaves the offset alone. Reads past the end are cut short at
// the file's size (ReadAt and Read give kErrEOF at the end); a read the budget cannot cover fails
// with kErrReadBudget without reading, and an ended context fails every read with its error.
class Source final : public base::Reader {
 public:
  Source(const base::Context& ctx, const base::File& file, int64_t size, int64_t budget);
  // The same over bytes in memory, which must outlive the source.
  Source(const base::Context& ctx, std::span<const uint8_t> bytes, int64_t budget);

  base::Result<size_t> Read(std::span<uint8_t> buf) override;
  base::Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t offset);
  // Reads exactly buf.size() bytes at offset (kErrUnexpectedEOF when the file ends before).
  base::Status ReadFullAt(std::span<uint8_t> buf, int64_t offset);
  // Moves the offset to 0..size().
  base::Status Seek(int64_t offset);
  int64_t offset() const { return offset_; }
  int64_t size() const { return size_; }
  int64_t remaining() const { return remaining_; }

 private:
  const base::Context& ctx_;
  const base::File* file_ = nullptr;  // null: bytes_
  std::span<const uint8_t> bytes_;
  int64_t size_;
  int64_t remaining_;
  int64_t offset_ = 0;
};

inline const base::ErrorKind kErrReadBudget{"image preview read budget exceeded"};
inline const base::ErrorKind kErrInvalidEdge{"invalid image preview edge"};
inline const base::ErrorKind kErrInvalidSource{"invalid image preview source"};
inline const base::ErrorKind kErrHeaderTooLarge{"image dimensions exceed preview limits"};
inline const base::ErrorKind kErrDecodedTooLarge{"decoded image dimensions exceed preview limits"};
inline const base::ErrorKind kErrUnsupportedFormat{"unsupported image preview format"};
inline const base::ErrorKind kErrTIFFDepth{"unsupported TIFF preview color depth"};

using HeaderReader = std::function<base::Result<Header>(Source&)>;
using Decoder = std::function<base::Result<Image>(Source&)>;

// A header reader with its decoder. Each decoder also refuses an image beyond WithinLimits before
// allocating its pixels, whatever the header reader said.
struct Codec {
  HeaderReader header;
  Decoder decode;
};

// JPEG through libjpeg-turbo; the decoded picture is turned upright by the EXIF orientation, so
// its width and height are swapped from the header's for orientations 5 to 8.
const Codec& JPEGCodec();
// TIFF through libtiff: TiffPreviewConfig and a decoder for 8-bit colour models.
const Codec& TIFFCodec();
// PNG through libpng (an animated PNG gives its default image).
const Codec& PNGCodec();
// GIF through giflib: the first frame on the logical screen.
const Codec& GIFCodec();
// WebP through libwebp: a still image, or the first frame of an animation on its canvas.
const Codec& WebPCodec();
// HEIC and HEIF through libheif: the primary image.
const Codec& HEIFCodec();

// The codec for an image type name ("image/png", "IMAGE/JPG", ...: any name the capture rules
// map to a canonical type), or nullptr for a type none of them reads.
const Codec* CodecFor(std::string_view mime);

// The TIFF header reader: libtiff's header parse (its error passed through); a 16-bit gray or
// 16-bit RGB(A) image fails with kErrTIFFDepth.
base::Result<Header> TiffPreviewConfig(Source& source);

struct Preview {
  Image image;    // at most edge pixels on its longer side, never larger than the decoded image
  int width = 0;  // the decoded image's size, not the preview's
  int height = 0;
};

// Decodes file with header and decode and scales it to edge (1..kMaxEdge). The file must be a
// regular, non-empty file of at most kMaxFileBytes. Errors: the kinds above, or the file status,
// header reader, decoder and context errors as they are.
base::Result<Preview> DecodeWith(const base::Context& ctx, const base::File& file, int edge,
                                 const HeaderReader& header, const Decoder& decode);

// DecodeWith with JPEGCodec for "image/jpeg" and TIFFCodec for "image/tiff" (and the names that
// canonicalise to them); any other type fails with kErrUnsupportedFormat.
base::Result<Preview> Decode(const base::Context& ctx, const base::File& file,
                             std::string_view mime, int edge);

// The picture as a PNG with libpng's default compression: 8-bit RGB when every pixel is opaque,
// else 8-bit RGBA. Fails with kErrEncodedTooLarge, without keeping more, as soon as the encoding
// would exceed max_bytes, and with "png: ..." when libpng fails.
inline const base::ErrorKind kErrEncodedTooLarge{"encoded image exceeds its size limit"};
base::Result<std::vector<uint8_t>> EncodePNG(const Image& image, int64_t max_bytes);

// The size of the preview of a width x height image for edge: scaled so that the longer side is
// edge when it is longer than edge (each side at least 1), else unchanged.
struct Size {
  int width = 0;
  int height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};
Size PreviewSize(int width, int height, int edge);

// Scales src onto a new image of size with approximate bilinear interpolation (each target pixel
// from the 2 x 2 nearest source pixels, weighted by their alpha) and no blending.
Image Scale(const Image& src, Size size);

}  // namespace zuvi::imagepreview
