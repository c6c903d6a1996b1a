// A GIF read record by record through giflib (never DGifSlurp, which allocates whatever the file
// claims): the logical screen, then each frame as it is stored, paletted and deinterlaced, with
// its delay and disposal. Decoders that composite (the image decoder, an animation player) build
// on it.
//
// Input is untrusted: a damaged or cut-off file gives kErrBadGif, whose message says what was
// wrong; the hooks see every size before anything of that size is allocated and may refuse it.
//
// Thread safety: ReadGifRecords keeps no state and may run on many threads at once.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/error.h"

namespace zuvi::gui {

inline const base::ErrorKind kErrBadGif{"gui: bad gif"};

// Disposal methods, as the format numbers them (0: the frame names none).
inline constexpr int kGifDisposeNone = 1;        // leave the frame in place
inline constexpr int kGifDisposeBackground = 2;  // clear its rectangle
inline constexpr int kGifDisposePrevious = 3;    // restore the canvas from before it

struct GifFrame {
  int left = 0, top = 0, width = 0, height = 0;  // in the logical screen; may reach outside it
  // Straight-alpha RGBA per colour index; the transparent index has alpha 0.
  std::vector<std::array<uint8_t, 4>> palette;
  std::vector<uint8_t> indices;  // width * height, row after row
  int delay_cs = 0;              // hundredths of a second as stored
  int disposal = 0;
};

struct GifHooks {
  // The logical screen's size, before any frame.
  std::function<base::Status(int width, int height)> screen;
  // A frame's size, before its pixels are read.
  std::function<base::Status(int width, int height)> frame_size;
  // Each frame in turn (the hook may move its vectors out); false ends the read early.
  std::function<base::Result<bool>(GifFrame& frame)> frame;
};

struct GifSummary {
  int frames = 0;  // frames handed to the hook
  int plays = 1;   // of the animation: 0 forever; 1 without a loop extension
};

// Fails with what a hook returned, or kErrBadGif; a file that ends without its trailer after a
// frame is read to that point.
base::Result<GifSummary> ReadGifRecords(std::span<const uint8_t> gif, const GifHooks& hooks);

}  // namespace zuvi::gui
