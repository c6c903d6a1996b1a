// Writes TIFF files for tests and benchmarks: grey or RGB, 8 or 16 bits per sample, with or
// without alpha, in strips or tiles, one plane or one plane per sample. Also the small pictures
// that the TIFF decoders' tests read in every such layout. Links libtiff itself (its writing
// functions are not in TiffApi).
#pragma once

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zuvi::platform::imagelibs::testing {

// How WriteSampleTIFF lays its samples out.
struct TiffLayout {
  int channels = 3;  // 1: grey (black at 0), 3: RGB
  int bits = 8;      // 8 or 16 per sample
  // The kind of the alpha sample after the colours (EXTRASAMPLE_*), if there is one.
  std::optional<uint16_t> alpha{};
  bool planar = false;          // one plane per sample
  bool big_endian = false;      // the file's byte order
  uint32_t rows_per_strip = 0;  // 0: one strip
  uint32_t tile = 0;            // above 0: tiles of tile x tile pixels instead of strips
  uint16_t compression = COMPRESSION_NONE;
};

// The samples of the pixel at (x, y): the colours then the alpha, each of the layout's depth.
using TiffPixel = std::function<std::array<uint16_t, 4>(int x, int y)>;

// A w x h TIFF at path. False when libtiff refused a step.
inline bool WriteSampleTIFF(const std::string& path, int w, int h, const TiffLayout& layout,
                            const TiffPixel& pixel) {
  TIFF* t = TIFFOpen(path.c_str(), layout.big_endian ? "wb" : "wl");
  if (t == nullptr) return false;
  const int samples = layout.channels + (layout.alpha ? 1 : 0);
  const int planes = layout.planar ? samples : 1;
  const int per_pixel = layout.planar ? 1 : samples;  // samples of a pixel in one plane
  const size_t bytes = size_t(layout.bits / 8);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(w));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(h));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(layout.bits));
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(samples));
  if (layout.alpha) TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t(1), &*layout.alpha);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
               layout.channels == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG,
               layout.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, layout.compression);
  // The block of bw x bh pixels at (x0, y0) of plane p, zero outside the image.
  std::vector<uint8_t> block;
  auto fill = [&](int x0, int y0, int bw, int bh, int p) {
    block.assign(size_t(bw) * size_t(bh) * size_t(per_pixel) * bytes, 0);
    for (int y = y0; y < std::min(y0 + bh, h); ++y) {
      for (int x = x0; x < std::min(x0 + bw, w); ++x) {
        const std::array<uint16_t, 4> s = pixel(x, y);
        for (int k = 0; k < per_pixel; ++k) {
          const uint16_t v = s[size_t(p + k)];
          uint8_t* out =
              block.data() +
              ((size_t(y - y0) * size_t(bw) + size_t(x - x0)) * size_t(per_pixel) + size_t(k)) *
                  bytes;
          // libtiff takes samples in the machine's byte order.
          if (bytes == 1) {
            *out = uint8_t(v);
          } else {
            std::memcpy(out, &v, 2);
          }
        }
      }
    }
  };
  bool ok = true;
  if (layout.tile == 0) {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP,
                 layout.rows_per_strip == 0 ? uint32_t(h) : layout.rows_per_strip);
    for (int p = 0; p < planes; ++p) {
      for (int y = 0; y < h; ++y) {
        fill(0, y, w, 1, p);
        ok = ok && TIFFWriteScanline(t, block.data(), uint32_t(y), uint16_t(p)) == 1;
      }
    }
  } else {
    const int tile = int(layout.tile);
    TIFFSetField(t, TIFFTAG_TILEWIDTH, layout.tile);
    TIFFSetField(t, TIFFTAG_TILELENGTH, layout.tile);
    for (int p = 0; p < planes; ++p) {
      for (int ty = 0; ty < h; ty += tile) {
        for (int tx = 0; tx < w; tx += tile) {
          fill(tx, ty, tile, tile, p);
          ok =
              ok && TIFFWriteTile(t, block.data(), uint32_t(tx), uint32_t(ty), 0, uint16_t(p)) >= 0;
        }
      }
    }
  }
  TIFFClose(t);
  return ok;
}

// The test picture: 21 x 19 pixels (so 16-pixel tiles and 3-row strips are cut by its edges),
// a different colour at every pixel under alphas from clear through faint to opaque, as straight
// 8-bit R, G, B, A. Grey takes the red.
inline constexpr int kPictureWidth = 21;
inline constexpr int kPictureHeight = 19;
inline std::array<uint8_t, 4> PictureColour(int x, int y) {
  static constexpr uint8_t kAlphas[] = {0, 1, 3, 7, 16, 64, 127, 128, 254, 255};
  return {uint8_t(40 + x * 9), uint8_t(250 - y * 11), uint8_t((x * 37 + y * 53) % 256),
          kAlphas[size_t(x + y) % std::size(kAlphas)]};
}

// One way of storing the test picture.
struct PictureFile {
  const char* name;
  TiffLayout layout;
};

// The test picture at path in layout, its colours premultiplied when the layout's alpha says so.
// A 16-bit sample of an 8-bit value v is v * 257 moved by 85 toward the middle, so that its two
// bytes differ and it still rounds to v: a reader of one byte, or of the wrong byte order, shows.
inline bool WritePicture(const std::string& path, const TiffLayout& layout) {
  const bool premultiplied = layout.alpha == EXTRASAMPLE_ASSOCALPHA;
  const uint32_t max = layout.bits == 16 ? 65535 : 255;
  auto wide = [&layout](uint8_t v) -> uint32_t {
    if (layout.bits == 8) return v;
    return v < 128 ? v * 257u + 85 : v * 257u - 85;
  };
  return WriteSampleTIFF(path, kPictureWidth, kPictureHeight, layout, [&](int x, int y) {
    const std::array<uint8_t, 4> c = PictureColour(x, y);
    const uint32_t a = layout.alpha ? wide(c[3]) : max;
    std::array<uint16_t, 4> s{};
    for (int k = 0; k < layout.channels; ++k) {
      const uint32_t v = wide(c[size_t(k)]);
      s[size_t(k)] = uint16_t(premultiplied ? (v * a + max / 2) / max : v);
    }
    s[size_t(layout.channels)] = uint16_t(a);
    return s;
  });
}

// The pixel at (x, y) of the test picture as a decoder of layout shows it: straight R, G, B, A.
inline std::array<uint8_t, 4> PictureWant(const TiffLayout& layout, int x, int y) {
  std::array<uint8_t, 4> c = PictureColour(x, y);
  if (layout.channels == 1) c[1] = c[2] = c[0];
  if (!layout.alpha) c[3] = 255;
  return c;
}

// The layouts the decoders' tests read the test picture in.
inline const std::vector<PictureFile>& PictureFiles() {
  static const std::vector<PictureFile> files = {
      {"grey", {.channels = 1}},
      {"grey, straight alpha", {.channels = 1, .alpha = EXTRASAMPLE_UNASSALPHA}},
      {"grey, premultiplied alpha", {.channels = 1, .alpha = EXTRASAMPLE_ASSOCALPHA}},
      {"grey, straight alpha in LZW planes of tiles",
       {.channels = 1,
        .alpha = EXTRASAMPLE_UNASSALPHA,
        .planar = true,
        .tile = 16,
        .compression = COMPRESSION_LZW}},
      {"RGB", {.channels = 3}},
      {"RGBA straight, LZW strips of 3 rows",
       {.channels = 3,
        .alpha = EXTRASAMPLE_UNASSALPHA,
        .rows_per_strip = 3,
        .compression = COMPRESSION_LZW}},
      {"RGBA straight in tiles", {.channels = 3, .alpha = EXTRASAMPLE_UNASSALPHA, .tile = 16}},
      {"RGBA straight in planes",
       {.channels = 3, .alpha = EXTRASAMPLE_UNASSALPHA, .planar = true, .rows_per_strip = 3}},
      {"RGBA premultiplied", {.channels = 3, .alpha = EXTRASAMPLE_ASSOCALPHA}},
      {"16-bit grey", {.channels = 1, .bits = 16, .big_endian = true}},
      {"16-bit grey, straight alpha", {.channels = 1, .bits = 16, .alpha = EXTRASAMPLE_UNASSALPHA}},
      {"16-bit grey, premultiplied alpha, big-endian tiles",
       {.channels = 1,
        .bits = 16,
        .alpha = EXTRASAMPLE_ASSOCALPHA,
        .big_endian = true,
        .tile = 16}},
      {"16-bit RGB", {.channels = 3, .bits = 16}},
      {"16-bit RGBA straight, big-endian LZW",
       {.channels = 3,
        .bits = 16,
        .alpha = EXTRASAMPLE_UNASSALPHA,
        .big_endian = true,
        .rows_per_strip = 3,
        .compression = COMPRESSION_LZW}},
      {"16-bit RGBA straight in planes of tiles",
       {.channels = 3, .bits = 16, .alpha = EXTRASAMPLE_UNASSALPHA, .planar = true, .tile = 16}},
      {"16-bit RGBA premultiplied", {.channels = 3, .bits = 16, .alpha = EXTRASAMPLE_ASSOCALPHA}},
  };
  return files;
}

}  // namespace zuvi::platform::imagelibs::testing
