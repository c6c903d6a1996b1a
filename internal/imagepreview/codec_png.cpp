// PNG through libpng, read through the budgeted source. libpng reports fatal errors by longjmp, so
// each read runs in one plain frame and keeps everything with a destructor outside it.
#include <png.h>

#include <csetjmp>
#include <memory>
#include <optional>
#include <vector>

#include "internal/imagepreview/codec_internal.h"

namespace zuvi::imagepreview {
namespace {

struct PngState {
  Source* source = nullptr;
  std::vector<png_bytep> rows;
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::optional<base::Error> error;
};

void OnError(png_structp png, png_const_charp msg) {
  auto* s = static_cast<PngState*>(png_get_error_ptr(png));
  if (!s->error) s->error = internal::CodecError("png", msg);
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// Fills the request in full; false with s->error set when it cannot.
bool ReadFull(PngState* s, png_bytep data, size_t length) {
  auto st = s->source->ReadFullAt({data, length}, s->source->offset());
  if (!st) {
    s->error = st.error().Is(base::kErrUnexpectedEOF)
                   ? internal::CodecError("png", "unexpected end of data")
                   : std::move(st).error();
    return false;
  }
  (void)s->source->Seek(s->source->offset() + static_cast<int64_t>(length));
  return true;
}

void ReadData(png_structp png, png_bytep data, size_t length) {
  auto* s = static_cast<PngState*>(png_get_io_ptr(png));
  if (!ReadFull(s, data, length)) png_longjmp(png, 1);
}

// Sizes img and its row pointers, in a frame of its own so that nothing with a destructor lives
// in the setjmp frame; false (s->error set) beyond the limits.
bool Allocate(PngState* s, Image* img, int64_t w, int64_t h) {
  auto made = internal::NewImage(w, h);
  if (!made) {
    s->error = std::move(made).error();
    return false;
  }
  *img = std::move(*made);
  s->rows.resize(static_cast<size_t>(img->height));
  for (int y = 0; y < img->height; ++y) s->rows[size_t(y)] = img->Pixel(0, y);
  return true;
}

// Reads the header and, with img, sets up the transforms to 8-bit RGBA and reads the pixels.
bool ReadIn(PngState* s, Header* header, Image* img) {
  if (setjmp(png_jmpbuf(s->png)) != 0) return false;
  png_set_read_fn(s->png, s, ReadData);
  // The dimension limits are checked by the caller, with the preview's own message.
  png_set_user_limits(s->png, 1u << 20, 1u << 20);
  png_read_info(s->png, s->info);
  const png_uint_32 w = png_get_image_width(s->png, s->info);
  const png_uint_32 h = png_get_image_height(s->png, s->info);
  const int color = png_get_color_type(s->png, s->info);
  const int depth = png_get_bit_depth(s->png, s->info);
  header->width = w;
  header->height = h;
  switch (color) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      header->model = depth == 16 ? ColorModel::kGray16 : ColorModel::kGray;
      break;
    case PNG_COLOR_TYPE_PALETTE:
      header->model = ColorModel::kPaletted;
      break;
    case PNG_COLOR_TYPE_RGB:
      header->model = depth == 16 ? ColorModel::kNRGBA16 : ColorModel::kRGB;
      break;
    default:
      header->model = depth == 16 ? ColorModel::kNRGBA16 : ColorModel::kRGBA;
      break;
  }
  if (img == nullptr) return true;
  if (!Allocate(s, img, w, h)) return false;
  png_set_expand(s->png);
  png_set_scale_16(s->png);
  png_set_gray_to_rgb(s->png);
  png_set_add_alpha(s->png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(s->png);
  png_read_update_info(s->png, s->info);
  if (png_get_rowbytes(s->png, s->info) != size_t(w) * 4) {
    s->error = internal::CodecError("png", "unexpected row layout");
    return false;
  }
  png_read_image(s->png, s->rows.data());
  return true;
}

struct Reader {
  PngState state;
  explicit Reader(Source& source) {
    state.source = &source;
    state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, OnError, OnWarning);
    if (state.png != nullptr) state.info = png_create_info_struct(state.png);
  }
  ~Reader() { png_destroy_read_struct(&state.png, &state.info, nullptr); }
  base::Error Failure() {
    return state.error ? std::move(*state.error) : internal::CodecError("png", "cannot decode");
  }
};

base::Result<Header> ReadHeader(Source& source) {
  Reader r(source);
  if (r.state.info == nullptr) return base::Err(internal::CodecError("png", "out of memory"));
  Header h;
  if (!ReadIn(&r.state, &h, nullptr)) return base::Err(r.Failure());
  return h;
}

base::Result<Image> DecodePNG(Source& source) {
  Reader r(source);
  if (r.state.info == nullptr) return base::Err(internal::CodecError("png", "out of memory"));
  Header h;
  Image img;
  if (!ReadIn(&r.state, &h, &img)) return base::Err(r.Failure());
  return img;
}

}  // namespace

const Codec& PNGCodec() {
  static const Codec codec{ReadHeader, DecodePNG};
  return codec;
}

}  // namespace zuvi::imagepreview
