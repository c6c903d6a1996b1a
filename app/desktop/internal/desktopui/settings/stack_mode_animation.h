// The two short animations of the floating stack's display modes, as decoded GIF records: paletted
// frames with their rectangles, delays and disposal methods, composited by the preview player.
//
// Thread safety: a decoded animation is immutable; LoadStackModeAnimation may be called from any
// thread (the first call decodes both under a once-guard).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zuvi::desktopui::settings {

inline const base::ErrorKind kErrBadAnimation{"settings: bad animation"};

// Disposal methods of a frame, as the GIF format numbers them.
inline constexpr int kDisposeNone = 1;        // leave the frame in place
inline constexpr int kDisposeBackground = 2;  // clear its rectangle
inline constexpr int kDisposePrevious = 3;    // restore the canvas from before it

struct AnimationFrame {
  int left = 0, top = 0, width = 0, height = 0;  // in the logical screen; may reach outside it
  // Straight-alpha RGBA per colour index; the transparent index has alpha 0.
  std::vector<std::array<uint8_t, 4>> palette;
  std::vector<uint8_t> indices;  // width * height, row after row (deinterlaced)
  int delay_cs = 0;              // hundredths of a second as stored
  int disposal = 0;              // 0 when the frame names none
};

struct DecodedAnimation {
  int width = 0, height = 0;  // the logical screen
  std::vector<AnimationFrame> frames;
};

// Decodes a GIF record by record. Fails on a damaged file, a screen or frame larger than
// 4096 x 4096, or more than 1024 frames.
base::Result<DecodedAnimation> DecodeAnimation(std::span<const uint8_t> gif);

// The embedded animation of "cue" when mode is exactly "cue", else that of "cursor"; nullptr when
// it did not decode.
const DecodedAnimation* LoadStackModeAnimation(std::string_view mode);

// The embedded GIF files.
std::span<const uint8_t> StackModeGif(std::string_view mode);

}  // namespace zuvi::desktopui::settings
