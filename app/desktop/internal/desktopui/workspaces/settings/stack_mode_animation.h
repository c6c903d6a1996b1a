// The two short animations of the floating stack's display modes, as decoded GIF records: paletted
// frames with their rectangles, delays and disposal methods, composited by the preview player.
//
// Thread safety: a decoded animation is immutable; LoadStackModeAnimation may be called from any
// thread (the first call decodes both under a once-guard).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "gui/gif_records.h"

namespace zuvi::desktopui::settings {

inline const base::ErrorKind kErrBadAnimation{"settings: bad animation"};

// Disposal methods of a frame, as the GIF format numbers them.
inline constexpr int kDisposeNone = gui::kGifDisposeNone;
inline constexpr int kDisposeBackground = gui::kGifDisposeBackground;
inline constexpr int kDisposePrevious = gui::kGifDisposePrevious;

// One frame as stored: its rectangle, palette, indices, delay and disposal.
using AnimationFrame = gui::GifFrame;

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
