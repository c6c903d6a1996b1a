// The TIFF images whose alpha libtiff's RGBA interface gets wrong, read sample by sample instead.
// That interface premultiplies straight (unassociated) alpha, which loses the colour under a
// faint alpha, takes grey's straight alpha as premultiplied, and drops the alpha of 16-bit grey.
// Read here: upright, black-is-zero grey or RGB of 8 or 16 unsigned bits per sample, in strips or
// tiles, one plane or one plane per sample, with straight alpha, or 16-bit grey with
// premultiplied alpha. Everything else (palette, CMYK, YCbCr, white-is-zero, below 8 bits,
// turned or flipped, premultiplied alpha that libtiff reads right) is left to libtiff.
//
// Thread safety: the functions keep no state of their own; a TIFF handle is used by one thread at
// a time.
#pragma once

#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/error.h"
#include "platform/imagelibs/tiff.h"

namespace zuvi::platform::imagelibs {

// How the samples of an image read by ReadTiffSamples are stored.
struct TiffSampleLayout {
  uint16_t bits = 8;           // 8 or 16
  uint16_t samples = 2;        // per pixel, extra samples included
  uint16_t colours = 1;        // 1 (grey, black at 0) or 3 (RGB); the alpha follows them
  bool separate = false;       // one plane per sample
  bool premultiplied = false;  // the colours are stored multiplied by the alpha
};

// The layout of the current directory's image when ReadTiffSamples is to read it, or nullopt
// when libtiff's RGBA interface reads it right.
std::optional<TiffSampleLayout> TiffSamplesLayout(const TiffApi& tiff, TIFF* tif);

// The width x height image of layout into rgba as straight 8-bit R, G, B, A, rows width * 4
// bytes apart (rgba holds width * height * 4 bytes). The strips or tiles held at once take at
// most max_block_bytes. Fails, with what went wrong ("cannot decode the image", "invalid tile
// size", "tiles too large", ...), when libtiff cannot read a block or the file's blocks do not
// fit the image; the caller names libtiff's own message first when its handler kept one.
base::Status ReadTiffSamples(const TiffApi& tiff, TIFF* tif, const TiffSampleLayout& layout,
                             uint32_t width, uint32_t height, size_t max_block_bytes,
                             std::span<uint8_t> rgba);

}  // namespace zuvi::platform::imagelibs
