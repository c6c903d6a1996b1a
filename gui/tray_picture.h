// Pictures for the system tray: the copy glyph drawn in one colour, and the built-in picture
// styles (each a 64 x 64 RGBA picture, kept as PNG) scaled into a square canvas. Everything comes
// out as PNG bytes, ready for a tray host; callers never touch Cairo.
//
//   gui::TrayCanvas c{32, 32, 32, {27, 27, 27, 255}};
//   base::Result<std::vector<uint8_t>> png = gui::RenderTrayGlyph(c);
//   auto art = gui::TrayPictureArtwork("cat");            // the style's 64 x 64 PNG
//   png = gui::RenderTrayPicture(c, *art);
//
// Thread safety: every function may be called from any thread; the built-in artwork is drawn once,
// on first use, under a lock.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zuvi::gui {

struct TrayRgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;  // straight (non-premultiplied)
};

struct TrayCanvas {
  int canvas = 0;  // the square canvas's side in pixels
  int glyph = 0;   // the glyph's side
  int image = 0;   // the side a picture is scaled to
  TrayRgba color;  // the glyph's colour
};

// A decoded picture: straight-alpha RGBA, row after row.
struct RgbaPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};

// The copy glyph (24-unit view box) at glyph x glyph in the canvas colour, centred on a
// transparent canvas.
base::Result<std::vector<uint8_t>> RenderTrayGlyph(const TrayCanvas& spec);

// The picture in picture_png scaled as a whole (Catmull-Rom) to image x image, centred on a
// transparent canvas. A picture that does not decode is an error.
base::Result<std::vector<uint8_t>> RenderTrayPicture(const TrayCanvas& spec,
                                                     std::span<const uint8_t> picture_png);

// The built-in 64 x 64 PNG of a picture style; empty for a name that is not one of them.
std::span<const uint8_t> TrayPictureArtwork(std::string_view style);
// The picture styles, in a fixed order.
const std::vector<std::string>& TrayPictureStyles();

base::Result<RgbaPicture> DecodePngRgba(std::span<const uint8_t> png);
base::Result<std::vector<uint8_t>> EncodePngRgba(const RgbaPicture& picture);

}  // namespace zuvi::gui
