// BMP through stb_image, read from memory: the file header for the size, then the pixels.
#include <stb_image.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "app/desktop/internal/desktopui/live/images/live_image_formats.h"

namespace zuvi::desktopui::images {
namespace {

using imagepreview::ColorModel;
using imagepreview::Header;
using imagepreview::Image;
using imagepreview::Source;

// The file header and the largest info header BMP has.
constexpr int64_t kHeadBytes = 14 + 124;

base::Error Bad(std::string_view what) { return base::Error("bmp: " + std::string(what)); }

bool HasSignature(std::span<const uint8_t> b) {
  return b.size() >= 2 && b[0] == 'B' && b[1] == 'M';
}

base::Result<Header> Info(std::span<const uint8_t> bytes) {
  if (!HasSignature(bytes)) return base::Err(Bad("not a BMP file"));
  int w = 0, h = 0, comp = 0;
  if (stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &comp) == 0) {
    return base::Err(Bad("cannot read the header"));
  }
  return Header{comp == 4 ? ColorModel::kRGBA : ColorModel::kRGB, w, h};
}

base::Result<Header> ReadHeader(Source& source) {
  std::vector<uint8_t> head(static_cast<size_t>(std::min(source.size(), kHeadBytes)));
  ZUVI_RETURN_IF_ERROR(source.ReadFullAt(head, 0));
  return Info(head);
}

struct StbFree {
  void operator()(stbi_uc* p) const { stbi_image_free(p); }
};

base::Result<Image> Decode(Source& source) {
  if (source.size() > INT32_MAX) return base::Err(Bad("file too large"));
  std::vector<uint8_t> data(static_cast<size_t>(source.size()));
  ZUVI_RETURN_IF_ERROR(source.ReadFullAt(data, 0));
  ZUVI_ASSIGN_OR_RETURN(const Header head, Info(data));
  if (!imagepreview::WithinLimits(head.width, head.height)) {
    return base::Err(imagepreview::kErrDecodedTooLarge);
  }
  int w = 0, h = 0, comp = 0;
  std::unique_ptr<stbi_uc, StbFree> pixels(
      stbi_load_from_memory(data.data(), static_cast<int>(data.size()), &w, &h, &comp, 4));
  if (!pixels)
    return base::Err(Bad(stbi_failure_reason() ? stbi_failure_reason() : "cannot decode"));
  Image img;
  img.width = w;
  img.height = h;
  img.rgba.assign(pixels.get(), pixels.get() + size_t(w) * size_t(h) * 4);
  return img;
}

}  // namespace

const imagepreview::Codec& BMPCodec() {
  static const imagepreview::Codec codec{ReadHeader, Decode};
  return codec;
}

}  // namespace zuvi::desktopui::images
