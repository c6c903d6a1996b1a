// Test fixtures: pictures made by the libraries' own encoders, written to a temporary directory.
#pragma once

#include <cstddef>
#include <cstdio>

#include <gif_lib.h>
#include <jpeglib.h>
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/fs.h"
#include "internal/imagepreview/imagepreview.h"
#include "internal/imagepreview/rgba_tiff_util.h"

namespace zuvi::imagepreview::testing {

using RGBA = std::array<uint8_t, 4>;

inline constexpr RGBA kRed{255, 0, 0, 255};
inline constexpr RGBA kGreen{0, 255, 0, 255};
inline constexpr RGBA kBlue{0, 0, 255, 255};
inline constexpr RGBA kWhite{255, 255, 255, 255};
inline constexpr RGBA kClear{0, 0, 0, 0};

inline Image Solid(int w, int h, RGBA c) {
  Image img;
  img.width = w;
  img.height = h;
  img.rgba.resize(size_t(w) * size_t(h) * 4);
  for (size_t i = 0; i < img.rgba.size(); i += 4) std::memcpy(&img.rgba[i], c.data(), 4);
  return img;
}

// Four quadrants: top left red, top right green, bottom left blue, bottom right white.
inline Image Quadrants(int w, int h) {
  Image img = Solid(w, h, kWhite);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const RGBA& c = y < h / 2 ? (x < w / 2 ? kRed : kGreen) : (x < w / 2 ? kBlue : kWhite);
      std::memcpy(img.Pixel(x, y), c.data(), 4);
    }
  }
  return img;
}

inline RGBA At(const Image& img, int x, int y) {
  RGBA c;
  std::memcpy(c.data(), img.Pixel(x, y), 4);
  return c;
}

// True when every channel is within tolerance (lossy codecs move colours a little).
inline bool Near(RGBA a, RGBA b, int tolerance = 24) {
  for (int i = 0; i < 4; ++i) {
    if (std::abs(int(a[i]) - int(b[i])) > tolerance) return false;
  }
  return true;
}

class TempDir {
 public:
  TempDir() : path_(::testing::TempDir() + base::UniqueName("zuvi-imagepreview-")) {
    EXPECT_TRUE(base::MkdirAll(path_));
  }
  ~TempDir() { (void)base::RemoveAll(path_); }
  const std::string& path() const { return path_; }
  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::string p = path_ + "/" + name;
    EXPECT_TRUE(base::AtomicReplace(p, bytes));
    return p;
  }

 private:
  std::string path_;
};

// A JPEG of img (alpha dropped); orientation > 0 adds an EXIF segment with that orientation.
// progressive writes it in several scans.
inline std::string EncodeJPEG(const Image& img, int orientation = 0, bool progressive = false) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(img.width);
  c.image_height = static_cast<JDIMENSION>(img.height);
  c.input_components = 4;
  c.in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  if (orientation > 0) {
    // "Exif\0\0", a little-endian TIFF header and one IFD holding the orientation.
    const uint8_t exif[] = {'E', 'x',  'i',  'f', 0,
                            0,   'I',  'I',  42,  0,
                            8,   0,    0,    0,   1,
                            0,   0x12, 0x01, 3,   0,
                            1,   0,    0,    0,   uint8_t(orientation),
                            0,   0,    0,    0,   0,
                            0,   0};
    jpeg_write_marker(&c, JPEG_APP0 + 1, exif, sizeof exif);
  }
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(img.Pixel(0, static_cast<int>(c.next_scanline)));
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string bytes(reinterpret_cast<char*>(out), size);
  free(out);
  return bytes;
}

// The JPEG start-of-frame size fields patched in place, for headers announcing any size.
inline std::string WithJPEGSize(std::string jpeg, int w, int h) {
  for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (uint8_t(jpeg[i]) == 0xFF &&
        (uint8_t(jpeg[i + 1]) == 0xC0 || uint8_t(jpeg[i + 1]) == 0xC2)) {
      jpeg[i + 5] = char(h >> 8), jpeg[i + 6] = char(h & 0xFF);
      jpeg[i + 7] = char(w >> 8), jpeg[i + 8] = char(w & 0xFF);
      return jpeg;
    }
  }
  ADD_FAILURE() << "no start of frame";
  return jpeg;
}

inline std::string EncodePNG(const Image& img) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), n);
      },
      nullptr);
  png_set_IHDR(png, info, png_uint_32(img.width), png_uint_32(img.height), 8, PNG_COLOR_TYPE_RGBA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < img.height; ++y) png_write_row(png, img.Pixel(0, y));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// A TIFF of w x h in one colour, gray or RGB, 8 or 16 bits per sample, written at path.
inline void WriteTIFF(const std::string& path, int w, int h, bool gray, int bits, RGBA c) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(t, nullptr);
  const int samples = gray ? 1 : 3;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(w));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(h));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(bits));
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(samples));
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, gray ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(h));
  const size_t bytes = size_t(bits / 8);
  std::vector<uint8_t> row(size_t(w) * samples * bytes);
  for (int x = 0; x < w; ++x) {
    for (int s = 0; s < samples; ++s) {
      const uint8_t v = c[size_t(s)];
      for (size_t b = 0; b < bytes; ++b) row[(size_t(x) * samples + s) * bytes + b] = v;
    }
  }
  for (int y = 0; y < h; ++y) ASSERT_EQ(TIFFWriteScanline(t, row.data(), uint32_t(y), 0), 1);
  TIFFClose(t);
}

struct GifFrame {
  int left = 0, top = 0, width = 0, height = 0;
  uint8_t index = 0;  // every pixel of the frame
};

// A GIF of screen w x h with a four-colour table (red, green, blue, white), index 3 marked
// transparent in every frame when transparent_white is set.
inline std::string EncodeGIF(int w, int h, const std::vector<GifFrame>& frames,
                             bool transparent_white = false) {
  std::string out;
  int err = 0;
  GifFileType* g = EGifOpen(
      &out,
      [](GifFileType* f, const GifByteType* data, int n) {
        static_cast<std::string*>(f->UserData)
            ->append(reinterpret_cast<const char*>(data), size_t(n));
        return n;
      },
      &err);
  GifColorType colors[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  ColorMapObject* map = GifMakeMapObject(4, colors);
  EGifSetGifVersion(g, true);
  EGifPutScreenDesc(g, w, h, 2, 0, map);
  for (const GifFrame& f : frames) {
    GraphicsControlBlock gcb{};
    gcb.DelayTime = 10;
    gcb.TransparentColor = transparent_white ? 3 : NO_TRANSPARENT_COLOR;
    GifByteType ext[4];
    const size_t n = EGifGCBToExtension(&gcb, ext);
    EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, int(n), ext);
    EGifPutImageDesc(g, f.left, f.top, f.width, f.height, false, nullptr);
    std::vector<GifPixelType> line(size_t(f.width), f.index);
    for (int y = 0; y < f.height; ++y) EGifPutLine(g, line.data(), f.width);
  }
  EGifCloseFile(g, &err);
  GifFreeMapObject(map);
  return out;
}

inline std::string EncodeWebP(const Image& img) {
  uint8_t* out = nullptr;
  const size_t n =
      WebPEncodeLosslessRGBA(img.rgba.data(), img.width, img.height, img.width * 4, &out);
  std::string bytes(reinterpret_cast<char*>(out), n);
  WebPFree(out);
  return bytes;
}

inline std::string EncodeAnimatedWebP(const std::vector<Image>& frames) {
  WebPAnimEncoderOptions opts;
  WebPAnimEncoderOptionsInit(&opts);
  WebPAnimEncoder* enc = WebPAnimEncoderNew(frames[0].width, frames[0].height, &opts);
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  int timestamp = 0;
  for (const Image& f : frames) {
    WebPPicture pic;
    WebPPictureInit(&pic);
    pic.use_argb = 1;
    pic.width = f.width;
    pic.height = f.height;
    WebPPictureImportRGBA(&pic, f.rgba.data(), f.width * 4);
    WebPAnimEncoderAdd(enc, &pic, timestamp, &config);
    WebPPictureFree(&pic);
    timestamp += 100;
  }
  WebPAnimEncoderAdd(enc, nullptr, timestamp, nullptr);
  WebPData data;
  WebPDataInit(&data);
  WebPAnimEncoderAssemble(enc, &data);
  std::string bytes(reinterpret_cast<const char*>(data.bytes), data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(enc);
  return bytes;
}

// A HEIC of img, or empty when this libheif has no HEVC encoder.
inline std::string EncodeHEIC(const Image& img) {
  if (!heif_have_encoder_for_format(heif_compression_HEVC)) return {};
  heif_context* ctx = heif_context_alloc();
  heif_encoder* enc = nullptr;
  heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &enc);
  heif_encoder_set_lossy_quality(enc, 90);
  heif_image* image = nullptr;
  heif_image_create(img.width, img.height, heif_colorspace_RGB, heif_chroma_interleaved_RGB,
                    &image);
  heif_image_add_plane(image, heif_channel_interleaved, img.width, img.height, 8);
  int stride = 0;
  uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) std::memcpy(plane + y * stride + x * 3, img.Pixel(x, y), 3);
  }
  heif_context_encode_image(ctx, image, enc, nullptr, nullptr);
  std::string out;
  heif_writer writer{1, [](heif_context*, const void* data, size_t size, void* user) {
                       static_cast<std::string*>(user)->append(static_cast<const char*>(data),
                                                               size);
                       return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
                     }};
  heif_context_write(ctx, &writer, &out);
  heif_image_release(image);
  heif_encoder_release(enc);
  heif_context_free(ctx);
  return out;
}

}  // namespace zuvi::imagepreview::testing
