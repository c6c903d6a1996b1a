#include "platform/imagelibs/tiff_samples.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <vector>

namespace zuvi::platform::imagelibs {
namespace {

// Sample v of type T (uint8_t or uint16_t) as 8 bits, rounded; 16-bit samples through a table,
// which is quicker than the arithmetic.
template <typename T>
uint8_t To8(uint32_t v) {
  if constexpr (sizeof(T) == 1) {
    return static_cast<uint8_t>(v);
  } else {
    static const std::array<uint8_t, 65536> kTable = [] {
      std::array<uint8_t, 65536> t{};
      for (uint32_t i = 0; i < t.size(); ++i) {
        t[i] = static_cast<uint8_t>((i * 255 + 32767) / 65535);
      }
      return t;
    }();
    return kTable[v];
  }
}

// Colour sample v under alpha a (both of type T) as straight 8 bits.
template <typename T, bool kPremultiplied>
uint8_t Colour(uint32_t v, uint32_t a) {
  if constexpr (kPremultiplied) {
    constexpr uint32_t kMax = std::numeric_limits<T>::max();
    v = a == 0 ? 0 : std::min(kMax, (v * kMax + a / 2) / a);
  }
  return To8<T>(v);
}

// A strip or tile: bw x bh pixels at (x0, y0) of the image, which may end before the block does.
struct Block {
  uint32_t x0, y0, bw, bh;
};

// The pixels of block b from its samples (one vector per plane read) into rgba, a width-pixel
// wide image, as straight 8-bit RGBA.
template <typename T, bool kPremultiplied>
void CopyBlock(const std::vector<std::vector<T>>& planes, const TiffSampleLayout& l, const Block& b,
               uint32_t width, uint32_t height, std::span<uint8_t> rgba) {
  // Where the first pixel's red, green, blue and alpha samples are, and how far apart the
  // samples of one channel are; grey gives all three colours from its one sample.
  const size_t step = l.separate ? 1 : l.samples;
  std::array<const T*, 4> first{};
  for (uint16_t c = 0; c < 4; ++c) {
    const uint16_t k = c == 3 ? l.colours : (l.colours == 1 ? 0 : c);
    first[c] = l.separate ? planes[k].data() : planes[0].data() + k;
  }
  const uint32_t x_end = std::min(b.x0 + b.bw, width);
  const uint32_t y_end = std::min(b.y0 + b.bh, height);
  const bool grey = l.colours == 1;
  // 8-bit RGBA with straight alpha, the commonest translucent TIFF, is already what rgba holds.
  const bool as_is = sizeof(T) == 1 && !kPremultiplied && !l.separate && !grey && l.samples == 4;
  for (uint32_t y = b.y0; y < y_end; ++y) {
    uint8_t* out = rgba.data() + (size_t(y) * width + b.x0) * 4;
    size_t i = size_t(y - b.y0) * b.bw * step;
    if (as_is) {
      std::memcpy(out, first[0] + i, size_t(x_end - b.x0) * 4);
      continue;
    }
    for (uint32_t x = b.x0; x < x_end; ++x, out += 4, i += step) {
      const uint32_t a = first[3][i];
      if (grey) {
        out[0] = out[1] = out[2] = Colour<T, kPremultiplied>(first[0][i], a);
      } else {
        for (size_t c = 0; c < 3; ++c) out[c] = Colour<T, kPremultiplied>(first[c][i], a);
      }
      out[3] = To8<T>(a);
    }
  }
}

template <typename T>
base::Status ReadBlocks(const TiffApi& tiff, TIFF* tif, const TiffSampleLayout& l, uint32_t width,
                        uint32_t height, size_t max_block_bytes, std::span<uint8_t> rgba) {
  const bool tiled = tiff.TIFFIsTiled(tif) != 0;
  uint32_t bw = width, bh = height;
  if (tiled) {
    tiff.TIFFGetField(tif, TIFFTAG_TILEWIDTH, &bw);
    tiff.TIFFGetField(tif, TIFFTAG_TILELENGTH, &bh);
  } else {
    tiff.TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &bh);
    bh = std::clamp<uint32_t>(bh, 1, height);
  }
  const tmsize_t block_size = tiled ? tiff.TIFFTileSize(tif) : tiff.TIFFStripSize(tif);
  const size_t pixel_bytes = size_t(l.separate ? 1 : l.samples) * sizeof(T);
  const uint16_t planes = l.separate ? l.colours + 1 : 1;
  if (bw == 0 || bh == 0 || block_size <= 0 ||
      uint64_t(bw) * bh > static_cast<uint64_t>(block_size) / pixel_bytes) {
    return base::Err(tiled ? "invalid tile size" : "invalid strip size");
  }
  if (static_cast<uint64_t>(block_size) > max_block_bytes / planes) {
    return base::Err(tiled ? "tiles too large" : "strips too large");
  }
  // Samples of T, which libtiff hands out in the machine's byte order.
  std::vector<std::vector<T>> blocks(
      planes, std::vector<T>((static_cast<size_t>(block_size) + sizeof(T) - 1) / sizeof(T)));
  for (uint32_t y = 0; y < height; y += bh) {
    // The rows of this block inside the image; a strip holds only those.
    const size_t rows = std::min(bh, height - y);
    for (uint32_t x = 0; x < width; x += bw) {
      for (uint16_t p = 0; p < planes; ++p) {
        void* block = blocks[p].data();
        const tmsize_t n = tiled
                               ? tiff.TIFFReadEncodedTile(
                                     tif, tiff.TIFFComputeTile(tif, x, y, 0, p), block, block_size)
                               : tiff.TIFFReadEncodedStrip(tif, tiff.TIFFComputeStrip(tif, y, p),
                                                           block, block_size);
        if (n < 0 || static_cast<size_t>(n) < rows * bw * pixel_bytes) {
          return base::Err("cannot decode the image");
        }
      }
      const Block b{x, y, bw, bh};
      if (l.premultiplied) {
        CopyBlock<T, true>(blocks, l, b, width, height, rgba);
      } else {
        CopyBlock<T, false>(blocks, l, b, width, height, rgba);
      }
    }
  }
  return {};
}

}  // namespace

std::optional<TiffSampleLayout> TiffSamplesLayout(const TiffApi& tiff, TIFF* tif) {
  uint16_t bits = 0, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, extra_count = 0;
  uint16_t orientation = ORIENTATION_TOPLEFT, format = SAMPLEFORMAT_UINT;
  uint16_t* extra = nullptr;
  tiff.TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  tiff.TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  tiff.TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  tiff.TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  tiff.TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  tiff.TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
  if (tiff.TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) != 1 ||
      (photometric != PHOTOMETRIC_RGB && photometric != PHOTOMETRIC_MINISBLACK) ||
      (bits != 8 && bits != 16) || format != SAMPLEFORMAT_UINT ||
      orientation != ORIENTATION_TOPLEFT || extra_count == 0 || extra == nullptr) {
    return std::nullopt;
  }
  TiffSampleLayout l;
  l.bits = bits;
  l.samples = samples;
  l.colours = photometric == PHOTOMETRIC_RGB ? 3 : 1;
  l.separate = planar == PLANARCONFIG_SEPARATE;
  l.premultiplied = extra[0] == EXTRASAMPLE_ASSOCALPHA;
  const bool straight = extra[0] == EXTRASAMPLE_UNASSALPHA;
  const bool grey16 = l.colours == 1 && bits == 16;
  if (samples <= l.colours || !(straight || (l.premultiplied && grey16))) return std::nullopt;
  return l;
}

base::Status ReadTiffSamples(const TiffApi& tiff, TIFF* tif, const TiffSampleLayout& layout,
                             uint32_t width, uint32_t height, size_t max_block_bytes,
                             std::span<uint8_t> rgba) {
  if (width == 0 || height == 0 || rgba.size() / 4 / width < height) {
    return base::Err("the image does not fit its pixels");
  }
  return layout.bits == 8
             ? ReadBlocks<uint8_t>(tiff, tif, layout, width, height, max_block_bytes, rgba)
             : ReadBlocks<uint16_t>(tiff, tif, layout, width, height, max_block_bytes, rgba);
}

}  // namespace zuvi::platform::imagelibs
