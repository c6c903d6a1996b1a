// PNG encoding through libpng into a capped buffer. libpng reports fatal errors by longjmp, so the
// encoding runs in one plain frame and keeps everything with a destructor outside it.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <optional>
#include <vector>

#include "internal/imagepreview/codec_internal.h"
#include "internal/imagepreview/imagepreview.h"

namespace zuvi::imagepreview {
namespace {

struct EncodeState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<uint8_t> out;
  size_t max_bytes = 0;
  std::vector<png_bytep> rows;
  std::optional<base::Error> error;
};

void OnError(png_structp png, png_const_charp msg) {
  auto* s = static_cast<EncodeState*>(png_get_error_ptr(png));
  if (!s->error) s->error = internal::CodecError("png", msg);
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// Appends unless that would pass the cap, which ends the encoding.
void WriteData(png_structp png, png_bytep data, size_t length) {
  auto* s = static_cast<EncodeState*>(png_get_io_ptr(png));
  if (length > s->max_bytes - s->out.size()) {
    s->error = base::Error(kErrEncodedTooLarge);
    png_longjmp(png, 1);
  }
  s->out.insert(s->out.end(), data, data + length);
}

void Flush(png_structp) {}

// With opaque, the rows' alpha bytes are stripped on the way (an RGB image).
bool WriteIn(EncodeState* s, int width, int height, bool opaque) {
  if (setjmp(png_jmpbuf(s->png)) != 0) return false;
  png_set_write_fn(s->png, s, WriteData, Flush);
  png_set_IHDR(s->png, s->info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
               8, opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(s->png, s->info);
  if (opaque) png_set_filler(s->png, 0, PNG_FILLER_AFTER);
  png_write_image(s->png, s->rows.data());
  png_write_end(s->png, nullptr);
  return true;
}

bool Opaque(const Image& image) {
  for (size_t i = 3; i < image.rgba.size(); i += 4) {
    if (image.rgba[i] != 0xFF) return false;
  }
  return true;
}

}  // namespace

base::Result<std::vector<uint8_t>> EncodePNG(const Image& image, int64_t max_bytes) {
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() != size_t(image.width) * size_t(image.height) * 4) {
    return base::Err(internal::CodecError("png", "invalid image"));
  }
  EncodeState s;
  s.max_bytes = static_cast<size_t>(std::max<int64_t>(max_bytes, 0));
  const bool opaque = Opaque(image);
  s.rows.resize(size_t(image.height));
  for (int y = 0; y < image.height; ++y) {
    s.rows[size_t(y)] = const_cast<uint8_t*>(image.Pixel(0, y));
  }

  s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s, OnError, OnWarning);
  if (s.png != nullptr) s.info = png_create_info_struct(s.png);
  if (s.info == nullptr) {
    png_destroy_write_struct(&s.png, nullptr);
    return base::Err(internal::CodecError("png", "out of memory"));
  }
  const bool ok = WriteIn(&s, image.width, image.height, opaque);
  png_destroy_write_struct(&s.png, &s.info);
  if (!ok) {
    return base::Err(s.error ? std::move(*s.error) : internal::CodecError("png", "cannot encode"));
  }
  return std::move(s.out);
}

}  // namespace zuvi::imagepreview
