#include "app/desktop/internal/desktopui/widgets/fingerprintcat/cat_image.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "app/desktop/internal/desktopui/widgets/fingerprintcat/cat_grid.h"
#include "app/desktop/internal/desktopui/widgets/qrcode/qrcode.h"
#include "gui/image.h"

namespace zuvi::desktopui::fingerprintcat {
namespace {

using identity::CatFeatures;

constexpr std::string_view kFingerprintQRPrefix = "zuvi-fp:v1:";
constexpr int kQRSizePx = 512;
constexpr int kQRCatScale = 3;

struct CellRect {
  int x0, y0, x1, y1;  // cells, half-open
};
constexpr CellRect kRegions[kCatRegionCount] = {
    {0, 0, 20, 4},    // ears
    {5, 6, 15, 9},    // eyes
    {7, 9, 13, 12},   // mouth
    {15, 4, 20, 18},  // tail
    {5, 12, 15, 17},  // accessory
};

struct FeaturesLess {
  bool operator()(const CatFeatures& a, const CatFeatures& b) const {
    return std::tie(a.ears, a.eyes, a.mouth, a.tail, a.accessory, a.coat) <
           std::tie(b.ears, b.eyes, b.mouth, b.tail, b.accessory, b.coat);
  }
};

uint8_t* PixelAt(RgbaImage& img, int x, int y) {
  return &img.rgba[(static_cast<size_t>(y) * img.width + x) * 4];
}

// Source-over of straight-alpha src onto dst with its top-left corner at (ox, oy), clipped.
void Composite(RgbaImage& dst, const RgbaImage& src, int ox, int oy) {
  for (int y = 0; y < src.height; ++y) {
    for (int x = 0; x < src.width; ++x) {
      int dx = ox + x, dy = oy + y;
      if (dx < 0 || dy < 0 || dx >= dst.width || dy >= dst.height) continue;
      const uint8_t* s = &src.rgba[(static_cast<size_t>(y) * src.width + x) * 4];
      uint8_t* d = PixelAt(dst, dx, dy);
      int sa = s[3];
      if (sa == 0) continue;
      int da = d[3];
      int out_a = sa + da * (255 - sa) / 255;
      for (int ch = 0; ch < 3; ++ch) {
        int num = s[ch] * sa * 255 + d[ch] * da * (255 - sa);
        d[ch] = static_cast<uint8_t>(out_a == 0 ? 0 : (num / (out_a * 255)));
      }
      d[3] = static_cast<uint8_t>(out_a);
    }
  }
}

}  // namespace

RgbaImage RenderCatImage(const CatFeatures& f, int scale) {
  const int n = std::max(scale, 1);
  RgbaImage img{(kCatColumns + 2) * n, (kCatRows + 2) * n, {}};
  img.rgba.assign(static_cast<size_t>(img.width) * img.height * 4, 0);
  const CatGrid grid = RenderCatGrid(f);
  for (int r = 0; r < kCatRows; ++r) {
    for (int c = 0; c < kCatColumns; ++c) {
      std::optional<gui::Color> color = CatPaletteColor(grid[r][c]);
      if (!color) continue;
      for (int y = (r + 1) * n; y < (r + 2) * n; ++y) {
        for (int x = (c + 1) * n; x < (c + 2) * n; ++x) {
          uint8_t* p = PixelAt(img, x, y);
          p[0] = color->r;
          p[1] = color->g;
          p[2] = color->b;
          p[3] = 255;
        }
      }
    }
  }
  return img;
}

std::shared_ptr<const gui::Image> ToBitmap(const RgbaImage& image) {
  auto made = gui::Image::FromRgba(image.width, image.height, image.rgba);
  return made.has_value() ? *made : nullptr;
}

std::shared_ptr<const gui::Image> CatBitmap(const CatFeatures& f) {
  // At most 8192 distinct cats of 22 x 20 pixels: kept for the life of the process.
  static std::mutex mu;
  static std::map<CatFeatures, std::shared_ptr<const gui::Image>, FeaturesLess> cache;
  std::lock_guard lock(mu);
  auto it = cache.find(f);
  if (it != cache.end()) return it->second;
  std::shared_ptr<const gui::Image> bitmap = ToBitmap(RenderCatImage(f, 1));
  if (bitmap) cache.emplace(f, bitmap);
  return bitmap;
}

RgbaImage HighlightedCatImage(const CatFeatures& f, CatRegion region) {
  RgbaImage img = RenderCatImage(f, 1);
  const CellRect& r = kRegions[std::clamp(static_cast<int>(region), 0, kCatRegionCount - 1)];
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      bool kept = x >= r.x0 + 1 && x < r.x1 + 1 && y >= r.y0 + 1 && y < r.y1 + 1;
      if (!kept) PixelAt(img, x, y)[3] /= 3;
    }
  }
  return img;
}

std::shared_ptr<const gui::Image> HighlightedCatBitmap(const CatFeatures& f, CatRegion region) {
  return ToBitmap(HighlightedCatImage(f, region));
}

std::optional<std::string> FingerprintQRPayload(std::string_view fingerprint) {
  base::Result<std::string> normal = identity::NormalizeFingerprint(fingerprint);
  if (!normal.has_value()) return std::nullopt;
  return std::string(kFingerprintQRPrefix) + *normal;
}

std::optional<RgbaImage> FingerprintQRImage(std::string_view fingerprint, const CatFeatures& f) {
  std::optional<std::string> payload = FingerprintQRPayload(fingerprint);
  if (!payload) return std::nullopt;
  std::optional<qrcode::Matrix> matrix = qrcode::Encode(*payload, qrcode::Level::kH);
  if (!matrix || matrix->side <= 0) return std::nullopt;
  qrcode::Pixels qr = qrcode::RenderMatrix(*matrix, kQRSizePx);
  RgbaImage out{qr.side_px, qr.side_px, std::move(qr.rgba)};
  RgbaImage cat = RenderCatImage(f, kQRCatScale);
  const int ox = (out.width - cat.width) / 2, oy = (out.height - cat.height) / 2;
  for (int y = oy; y < oy + cat.height; ++y) {
    for (int x = ox; x < ox + cat.width; ++x) {
      uint8_t* p = PixelAt(out, x, y);
      p[0] = p[1] = p[2] = p[3] = 255;
    }
  }
  Composite(out, cat, ox, oy);
  return out;
}

}  // namespace zuvi::desktopui::fingerprintcat
