#include "gui/image_decode.h"

#include <cairo.h>
#include <stb_image_resize.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "base/fs.h"
#include "gui/image_decode_internal.h"

namespace zuvi::gui {
namespace image_decode {

base::Error FrameSink::Bad(std::string_view what) const {
  return base::Error(kErrBadImage, "gui: bad image: " + format_ + ": " + std::string(what));
}

base::Status FrameSink::CheckCanvas(int64_t w, int64_t h) const {
  if (w <= 0 || h <= 0) return base::Err(Bad("no pixels"));
  if (w > options_.max_pixels / h || w > std::numeric_limits<int>::max() / 4) {
    return base::Err(kErrImageTooLarge, "gui: image too large: " + format_ + " " +
                                            std::to_string(w) + "x" + std::to_string(h));
  }
  return {};
}

base::Status FrameSink::Begin(int width, int height) {
  if (width <= 0 || height <= 0) return base::Err(Bad("no pixels"));
  width_ = width;
  height_ = height;
  target_ = TargetRasterSize(width, height, options_);
  return {};
}

base::Result<bool> FrameSink::Add(const uint8_t* pixels, int w, int h, size_t stride, Layout layout,
                                  int32_t delay_ms) {
  if (over_budget_) return false;
  const int tw = target_.w, th = target_.h;
  const int64_t frame_bytes = int64_t(cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, tw)) * th;
  if (int64_t(frames_.size()) >= options_.max_frames || bytes_ + frame_bytes > options_.max_bytes) {
    over_budget_ = true;
    if (frames_.empty()) {
      return base::Err(kErrImageTooLarge, "gui: image too large: " + format_ + " frame of " +
                                              std::to_string(frame_bytes) + " bytes");
    }
    return false;
  }
  const bool premultiplied = layout == Layout::kPremultiplied;
  const uint8_t* src = pixels;
  size_t src_stride = stride;
  if (w != tw || h != th) {
    scaled_.resize(size_t(tw) * size_t(th) * 4);
    // Straight colours are scaled in linear light weighted by alpha; premultiplied ones as stored.
    int ok = stbir_resize_uint8_generic(
        pixels, w, h, int(stride), scaled_.data(), tw, th, tw * 4, 4, 3,
        premultiplied ? STBIR_FLAG_ALPHA_PREMULTIPLIED : 0, STBIR_EDGE_CLAMP, STBIR_FILTER_DEFAULT,
        premultiplied ? STBIR_COLORSPACE_LINEAR : STBIR_COLORSPACE_SRGB, nullptr);
    if (!ok) return base::Err(kErrImageTooLarge, "gui: image too large: cannot scale " + format_);
    src = scaled_.data();
    src_stride = size_t(tw) * 4;
  }
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, tw, th);
  SurfacePtr surface(s);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    return base::Err(kErrImageTooLarge, "gui: image too large: cannot allocate " + format_);
  }
  cairo_surface_flush(s);
  unsigned char* dst = cairo_image_surface_get_data(s);
  const size_t dst_stride = size_t(cairo_image_surface_get_stride(s));
  for (int y = 0; y < th; ++y) {
    const uint8_t* p = src + size_t(y) * src_stride;
    auto* row = reinterpret_cast<uint32_t*>(dst + size_t(y) * dst_stride);
    for (int x = 0; x < tw; ++x, p += 4) {
      uint32_t a = p[3], r = p[0], g = p[1], b = p[2];
      if (premultiplied) {
        // Keep the colours within alpha, which Cairo relies on.
        r = std::min(r, a), g = std::min(g, a), b = std::min(b, a);
      } else if (a != 255) {
        r = (r * a + 127) / 255, g = (g * a + 127) / 255, b = (b * a + 127) / 255;
      }
      // Cairo wants premultiplied native-endian ARGB.
      row[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  cairo_surface_mark_dirty(s);
  frames_.push_back(ImageFrame{std::move(surface), delay_ms});
  bytes_ += frame_bytes;
  return true;
}

int ExifOrientation(std::span<const uint8_t> t) {
  if (t.size() < 8) return 1;
  const bool big = t[0] == 'M' && t[1] == 'M';
  if (!big && !(t[0] == 'I' && t[1] == 'I')) return 1;
  auto u16 = [&](size_t at) -> uint32_t {
    return big ? uint32_t(t[at]) << 8 | t[at + 1] : uint32_t(t[at + 1]) << 8 | t[at];
  };
  auto u32 = [&](size_t at) -> uint32_t {
    return big ? u16(at) << 16 | u16(at + 2) : u16(at + 2) << 16 | u16(at);
  };
  if (u16(2) != 42) return 1;
  const size_t ifd = u32(4);
  if (ifd > t.size() || t.size() - ifd < 2) return 1;
  const size_t count = u16(ifd);
  for (size_t i = 0; i < count; ++i) {
    const size_t e = ifd + 2 + i * 12;
    if (e > t.size() || t.size() - e < 12) return 1;
    if (u16(e) == 0x0112) {
      // A SHORT, stored at the start of the value field.
      uint32_t v = u16(e + 2) == 3 ? u16(e + 8) : 0;
      return v >= 1 && v <= 8 ? int(v) : 1;
    }
  }
  return 1;
}

void Orient(const uint8_t* pixels, int w, int h, int orientation, std::vector<uint8_t>& out) {
  const bool swap = SwapsAxes(orientation);
  const int ow = swap ? h : w, oh = swap ? w : h;
  out.resize(size_t(ow) * size_t(oh) * 4);
  for (int dy = 0; dy < oh; ++dy) {
    uint8_t* row = out.data() + size_t(dy) * size_t(ow) * 4;
    for (int dx = 0; dx < ow; ++dx) {
      int sx = dx, sy = dy;
      switch (orientation) {
        case 2:
          sx = w - 1 - dx;
          break;  // mirrored
        case 3:
          sx = w - 1 - dx, sy = h - 1 - dy;
          break;  // half a turn
        case 4:
          sy = h - 1 - dy;
          break;  // mirrored upside down
        case 5:
          sx = dy, sy = dx;
          break;  // transposed
        case 6:
          sx = dy, sy = h - 1 - dx;
          break;  // a quarter clockwise
        case 7:
          sx = w - 1 - dy, sy = h - 1 - dx;
          break;  // transversed
        case 8:
          sx = w - 1 - dy, sy = dx;
          break;  // a quarter anticlockwise
        default:
          break;
      }
      std::memcpy(row + size_t(dx) * 4, pixels + (size_t(sy) * size_t(w) + size_t(sx)) * 4, 4);
    }
  }
}

base::Result<std::shared_ptr<const Image>> FrameSink::Finish() {
  if (frames_.empty()) return base::Err(Bad("no frame"));
  if (over_budget_) frames_.resize(1);
  return Image::FromFrames(width_, height_, std::move(frames_), loop_count_);
}

}  // namespace image_decode

namespace {

bool StartsWith(std::span<const uint8_t> b, std::string_view s, size_t at = 0) {
  return b.size() >= at + s.size() && std::memcmp(b.data() + at, s.data(), s.size()) == 0;
}

// The ISO base media brands of HEIF and AVIF still images and sequences.
bool HeifBrand(std::span<const uint8_t> b, size_t at) {
  static constexpr std::string_view kBrands[] = {"heic", "heix", "hevc", "hevx", "heim", "heis",
                                                 "hevm", "hevs", "mif1", "msf1", "avif", "avis"};
  for (std::string_view brand : kBrands) {
    if (StartsWith(b, brand, at)) return true;
  }
  return false;
}

}  // namespace

std::string_view ImageFormatName(ImageFormat format) {
  switch (format) {
    case ImageFormat::kPng:
      return "PNG";
    case ImageFormat::kJpeg:
      return "JPEG";
    case ImageFormat::kGif:
      return "GIF";
    case ImageFormat::kWebp:
      return "WebP";
    case ImageFormat::kHeif:
      return "HEIF";
    case ImageFormat::kTiff:
      return "TIFF";
    case ImageFormat::kUnknown:
      break;
  }
  return "unknown";
}

ImageFormat SniffImageFormat(std::span<const uint8_t> b) {
  if (StartsWith(b, "\x89PNG\r\n\x1a\n")) return ImageFormat::kPng;
  if (StartsWith(b, "\xff\xd8\xff")) return ImageFormat::kJpeg;
  if (StartsWith(b, "GIF87a") || StartsWith(b, "GIF89a")) return ImageFormat::kGif;
  if (StartsWith(b, "RIFF") && StartsWith(b, "WEBP", 8)) return ImageFormat::kWebp;
  if (StartsWith(b, std::string_view("II*\0", 4)) || StartsWith(b, std::string_view("MM\0*", 4)) ||
      StartsWith(b, std::string_view("II+\0", 4)) || StartsWith(b, std::string_view("MM\0+", 4))) {
    return ImageFormat::kTiff;
  }
  if (StartsWith(b, "ftyp", 4)) {
    // The major brand, then the compatible brands that follow it in the box.
    size_t box = size_t(b[0]) << 24 | size_t(b[1]) << 16 | size_t(b[2]) << 8 | size_t(b[3]);
    if (HeifBrand(b, 8)) return ImageFormat::kHeif;
    for (size_t at = 16; at + 4 <= std::min(box, b.size()); at += 4) {
      if (HeifBrand(b, at)) return ImageFormat::kHeif;
    }
  }
  return ImageFormat::kUnknown;
}

RasterSize TargetRasterSize(int width, int height, const DecodeOptions& o) {
  if (width <= 0 || height <= 0) return RasterSize{};
  const bool has_w = o.box_width > 0, has_h = o.box_height > 0;
  if ((!has_w && !has_h) || o.fit == ImageFit::kNone) return RasterSize{width, height};
  const double sx = has_w ? double(o.box_width) / width : 1e300;
  const double sy = has_h ? double(o.box_height) / height : 1e300;
  auto scaled = [](int v, double s) {
    s = std::min(1.0, s);
    // Round up so that the raster never falls short of the box (a blurred edge).
    return std::clamp(int(std::ceil(v * s - 1e-6)), 1, v);
  };
  switch (o.fit) {
    case ImageFit::kFill:
      return RasterSize{scaled(width, sx), scaled(height, sy)};
    case ImageFit::kCover: {
      double s = has_w && has_h ? std::max(sx, sy) : std::min(sx, sy);
      return RasterSize{scaled(width, s), scaled(height, s)};
    }
    case ImageFit::kContain:
    case ImageFit::kNone:
      break;
  }
  double s = std::min(sx, sy);
  return RasterSize{scaled(width, s), scaled(height, s)};
}

base::Result<std::shared_ptr<const Image>> DecodeImage(std::span<const uint8_t> bytes,
                                                       const DecodeOptions& options) {
  if (bytes.empty()) return base::Err(kErrBadImage, "gui: bad image: no data");
  try {
    switch (SniffImageFormat(bytes.first(std::min<size_t>(bytes.size(), 64)))) {
      case ImageFormat::kPng:
        return image_decode::DecodePng(bytes, options);
      case ImageFormat::kJpeg:
        return image_decode::DecodeJpeg(bytes, options);
      case ImageFormat::kGif:
        return image_decode::DecodeGif(bytes, options);
      case ImageFormat::kWebp:
        return image_decode::DecodeWebp(bytes, options);
      case ImageFormat::kHeif:
        return image_decode::DecodeHeif(bytes, options);
      case ImageFormat::kTiff:
        return image_decode::DecodeTiff(bytes, options);
      case ImageFormat::kUnknown:
        break;
    }
  } catch (const std::bad_alloc&) {
    return base::Err(kErrImageTooLarge, "gui: image too large: out of memory");
  } catch (const std::length_error&) {
    return base::Err(kErrImageTooLarge, "gui: image too large: out of memory");
  }
  return base::Err(kErrUnsupportedImage,
                   "gui: unsupported image: not PNG, JPEG, GIF, WebP, HEIF or TIFF data");
}

base::Result<std::shared_ptr<const Image>> DecodeImageFile(const std::filesystem::path& path,
                                                           const DecodeOptions& options,
                                                           size_t max_file_bytes) {
  auto bytes = base::ReadFile(path.string(), max_file_bytes);
  if (!bytes) return base::Err(base::Wrap(std::move(bytes).error(), "gui: image file"));
  return DecodeImage(std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()),
                     options);
}

}  // namespace zuvi::gui
