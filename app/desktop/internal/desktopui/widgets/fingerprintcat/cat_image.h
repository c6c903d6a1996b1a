// The pixel cat as pictures: straight-alpha RGBA at any whole scale with a one-cell empty margin,
// the shared scale-1 bitmap of each cat, copies with one body region highlighted, and the
// fingerprint's verification QR code with the cat set in its centre.
//
// The bitmaps are 22 x 20 pixels and meant to be shown enlarged: draw them on an element with
// Pixelated() so the cells stay sharp.
//
// Thread safety: CatBitmap may be called from any thread (one mutex guards its cache); the rest
// are pure functions.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "internal/identity/identity.h"

namespace zuvi::gui {
class Image;
}

namespace zuvi::desktopui::fingerprintcat {

// Straight-alpha RGBA pixels, row after row.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};

// The regions a highlight can pick, in the order of the first five features.
enum class CatRegion { kEars = 0, kEyes = 1, kMouth = 2, kTail = 3, kAccessory = 4 };
inline constexpr int kCatRegionCount = 5;

// (22 * scale) x (20 * scale) pixels; a scale below 1 draws at 1.
RgbaImage RenderCatImage(const identity::CatFeatures& f, int scale);
// The same image for every call with equal features, made once for the life of the process.
std::shared_ptr<const gui::Image> CatBitmap(const identity::CatFeatures& f);
// A new scale-1 bitmap with the region at full strength and every other pixel at a third of its
// alpha.
RgbaImage HighlightedCatImage(const identity::CatFeatures& f, CatRegion region);
std::shared_ptr<const gui::Image> HighlightedCatBitmap(const identity::CatFeatures& f,
                                                       CatRegion region);

// What the verification QR code of a fingerprint holds: the prefix and the normalised digits; none
// for a fingerprint that does not normalise.
std::optional<std::string> FingerprintQRPayload(std::string_view fingerprint);
// The verification QR code (level H, at least 512 px) with a white 66 x 60 box in its centre
// holding the cat at scale 3; none for a fingerprint that does not normalise.
std::optional<RgbaImage> FingerprintQRImage(std::string_view fingerprint,
                                            const identity::CatFeatures& f);

std::shared_ptr<const gui::Image> ToBitmap(const RgbaImage& image);

}  // namespace zuvi::desktopui::fingerprintcat
