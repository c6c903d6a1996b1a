// The budgeted source, the checks around a decode and the scaling to the preview's size.
#include <algorithm>
#include <cmath>

#include "internal/imagecapture/imagecapture.h"
#include "internal/imagepreview/imagepreview.h"

namespace zuvi::imagepreview {

bool WithinLimits(int64_t width, int64_t height) {
  return width >= 1 && width <= kMaxSide && height >= 1 && height <= kMaxSide &&
         width <= kMaxPixels / height;
}

Source::Source(const base::Context& ctx, const base::File& file, int64_t size, int64_t budget)
    : ctx_(ctx), file_(&file), size_(size), remaining_(budget) {}

Source::Source(const base::Context& ctx, std::span<const uint8_t> bytes, int64_t budget)
    : ctx_(ctx), bytes_(bytes), size_(static_cast<int64_t>(bytes.size())), remaining_(budget) {}

base::Result<size_t> Source::ReadAt(std::span<uint8_t> buf, int64_t offset) {
  if (ctx_.Done()) return base::Err(ctx_.Err().error());
  if (offset < 0) return base::Err("image preview read at a negative offset");
  if (offset >= size_) return base::Err(base::kErrEOF);
  if (buf.empty()) return 0;
  const int64_t want = std::min<int64_t>(static_cast<int64_t>(buf.size()), size_ - offset);
  if (want > remaining_) return base::Err(kErrReadBudget);
  if (file_ == nullptr) {
    std::copy_n(bytes_.begin() + offset, want, buf.begin());
    remaining_ -= want;
    return static_cast<size_t>(want);
  }
  auto n = file_->ReadAt(buf.first(static_cast<size_t>(want)), offset);
  if (!n) return n;
  remaining_ -= static_cast<int64_t>(*n);
  return n;
}

base::Result<size_t> Source::Read(std::span<uint8_t> buf) {
  auto n = ReadAt(buf, offset_);
  if (n) offset_ += static_cast<int64_t>(*n);
  return n;
}

base::Status Source::ReadFullAt(std::span<uint8_t> buf, int64_t offset) {
  size_t done = 0;
  while (done < buf.size()) {
    auto n = ReadAt(buf.subspan(done), offset + static_cast<int64_t>(done));
    if (!n) {
      if (n.error().Is(base::kErrEOF)) return base::Err(base::kErrUnexpectedEOF);
      return base::Err(std::move(n).error());
    }
    done += *n;
  }
  return {};
}

base::Status Source::Seek(int64_t offset) {
  if (offset < 0 || offset > size_) return base::Err("image preview seek out of range");
  offset_ = offset;
  return {};
}

Size PreviewSize(int width, int height, int edge) {
  const int longer = std::max(width, height);
  if (edge >= longer) return {width, height};
  const int64_t w = int64_t{width} * edge / longer;
  const int64_t h = int64_t{height} * edge / longer;
  return {static_cast<int>(std::max<int64_t>(w, 1)), static_cast<int>(std::max<int64_t>(h, 1))};
}

Image Scale(const Image& src, Size size) {
  Image dst;
  dst.width = size.width;
  dst.height = size.height;
  dst.rgba.assign(size_t(size.width) * size_t(size.height) * 4, 0);
  if (src.width == size.width && src.height == size.height) {
    dst.rgba = src.rgba;
    return dst;
  }
  const double sx_scale = double(src.width) / size.width;
  const double sy_scale = double(src.height) / size.height;
  for (int y = 0; y < size.height; ++y) {
    const double fy = std::clamp((y + 0.5) * sy_scale - 0.5, 0.0, double(src.height - 1));
    const int y0 = static_cast<int>(fy);
    const int y1 = std::min(y0 + 1, src.height - 1);
    const double wy = fy - y0;
    for (int x = 0; x < size.width; ++x) {
      const double fx = std::clamp((x + 0.5) * sx_scale - 0.5, 0.0, double(src.width - 1));
      const int x0 = static_cast<int>(fx);
      const int x1 = std::min(x0 + 1, src.width - 1);
      const double wx = fx - x0;
      const uint8_t* p[4] = {src.Pixel(x0, y0), src.Pixel(x1, y0), src.Pixel(x0, y1),
                             src.Pixel(x1, y1)};
      const double w[4] = {(1 - wx) * (1 - wy), wx * (1 - wy), (1 - wx) * wy, wx * wy};
      // Colours are averaged weighted by alpha, so transparent pixels lend no colour.
      double alpha = 0, rgb[3] = {0, 0, 0};
      for (int i = 0; i < 4; ++i) {
        const double a = w[i] * p[i][3];
        alpha += a;
        for (int c = 0; c < 3; ++c) rgb[c] += a * p[i][c];
      }
      uint8_t* out = dst.Pixel(x, y);
      if (alpha > 0) {
        for (int c = 0; c < 3; ++c) {
          out[c] = static_cast<uint8_t>(std::clamp(std::lround(rgb[c] / alpha), 0L, 255L));
        }
      }
      out[3] = static_cast<uint8_t>(std::clamp(std::lround(alpha), 0L, 255L));
    }
  }
  return dst;
}

base::Result<Preview> DecodeWith(const base::Context& ctx, const base::File& file, int edge,
                                 const HeaderReader& header, const Decoder& decode) {
  if (edge < 1 || edge > kMaxEdge) return base::Err(kErrInvalidEdge);
  ZUVI_ASSIGN_OR_RETURN(const base::FileInfo info, file.Stat());
  if (!info.IsRegular() || info.size <= 0 || info.size > kMaxFileBytes) {
    return base::Err(kErrInvalidSource);
  }
  Source source(ctx, file, info.size, info.size * 2 + kBudgetSlack);
  ZUVI_ASSIGN_OR_RETURN(const Header head, header(source));
  if (!WithinLimits(head.width, head.height)) return base::Err(kErrHeaderTooLarge);
  ZUVI_RETURN_IF_ERROR(source.Seek(0));
  ZUVI_ASSIGN_OR_RETURN(Image decoded, decode(source));
  if (ctx.Done()) return base::Err(ctx.Err().error());
  if (!WithinLimits(decoded.width, decoded.height)) return base::Err(kErrDecodedTooLarge);
  if (decoded.rgba.size() != size_t(decoded.width) * size_t(decoded.height) * 4) {
    return base::Err("image preview decoder returned a malformed image");
  }
  Preview out;
  out.width = decoded.width;
  out.height = decoded.height;
  out.image = Scale(decoded, PreviewSize(decoded.width, decoded.height, edge));
  return out;
}

base::Result<Preview> Decode(const base::Context& ctx, const base::File& file,
                             std::string_view mime, int edge) {
  const std::string_view canonical = imagecapture::CanonicalMIME(mime);
  const Codec* codec = canonical == "image/jpeg"   ? &JPEGCodec()
                       : canonical == "image/tiff" ? &TIFFCodec()
                                                   : nullptr;
  if (codec == nullptr) return base::Err(kErrUnsupportedFormat);
  return DecodeWith(ctx, file, edge, codec->header, codec->decode);
}

const Codec* CodecFor(std::string_view mime) {
  const std::string_view canonical = imagecapture::CanonicalMIME(mime);
  if (canonical == "image/jpeg") return &JPEGCodec();
  if (canonical == "image/tiff") return &TIFFCodec();
  if (canonical == "image/png") return &PNGCodec();
  if (canonical == "image/gif") return &GIFCodec();
  if (canonical == "image/webp") return &WebPCodec();
  if (canonical == "image/heic" || canonical == "image/heif") return &HEIFCodec();
  return nullptr;
}

}  // namespace zuvi::imagepreview
