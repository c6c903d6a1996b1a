// Writes translucent 8-bit RGBA TIFF files for tests and benchmarks.
#pragma once

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "internal/imagepreview/imagepreview.h"

namespace zuvi::imagepreview::testing {

// img as an 8-bit RGBA TIFF at path, its alpha of kind extra (EXTRASAMPLE_UNASSALPHA: straight,
// EXTRASAMPLE_ASSOCALPHA: the colours are taken as premultiplied), in strips of two rows or, with
// tile above 0, in tiles of tile x tile pixels. False when libtiff refused a step.
inline bool WriteRGBATIFF(const std::string& path, const Image& img, uint16_t extra,
                          uint32_t tile = 0) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (t == nullptr) return false;
  bool ok = true;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(img.width));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(img.height));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(4));
  TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t(1), &extra);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  if (tile == 0) {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(2));
    for (int y = 0; y < img.height; ++y) {
      std::vector<uint8_t> row(img.Pixel(0, y), img.Pixel(0, y) + size_t(img.width) * 4);
      ok = ok && TIFFWriteScanline(t, row.data(), uint32_t(y), 0) == 1;
    }
  } else {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, tile);
    TIFFSetField(t, TIFFTAG_TILELENGTH, tile);
    std::vector<uint8_t> block(size_t(tile) * tile * 4);
    for (uint32_t ty = 0; ty < uint32_t(img.height); ty += tile) {
      for (uint32_t tx = 0; tx < uint32_t(img.width); tx += tile) {
        std::fill(block.begin(), block.end(), uint8_t{0});
        for (uint32_t y = ty; y < std::min(ty + tile, uint32_t(img.height)); ++y) {
          for (uint32_t x = tx; x < std::min(tx + tile, uint32_t(img.width)); ++x) {
            const uint8_t* p = img.Pixel(int(x), int(y));
            std::copy(p, p + 4, block.data() + (size_t(y - ty) * tile + (x - tx)) * 4);
          }
        }
        ok = ok && TIFFWriteTile(t, block.data(), tx, ty, 0, 0) >= 0;
      }
    }
  }
  TIFFClose(t);
  return ok;
}

}  // namespace zuvi::imagepreview::testing
