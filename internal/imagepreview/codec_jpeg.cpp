// JPEG through libjpeg-turbo, read through the budgeted source. libjpeg reports fatal errors by a
// callback that must not return, so each decode runs in one plain frame with a setjmp point and
// keeps everything with a destructor outside it.
// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>
#include <memory>
#include <optional>

#include "internal/imagepreview/codec_internal.h"

namespace zuvi::imagepreview {
namespace {

constexpr size_t kChunk = 16 << 10;

struct JpegState {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr jerr;
  jpeg_source_mgr src;
  jpeg_progress_mgr progress;
  std::jmp_buf jump;
  Source* source = nullptr;
  uint8_t buf[kChunk];
  // Set once every scanline is in: then the end of the file may stand for the end marker.
  bool pixels_done = false;
  std::optional<base::Error> error;  // why the decode stopped
};

JpegState* StateOf(j_common_ptr c) { return static_cast<JpegState*>(c->client_data); }

[[noreturn]] void Fail(JpegState* s) { std::longjmp(s->jump, 1); }

void OnError(j_common_ptr c) {
  JpegState* s = StateOf(c);
  char msg[JMSG_LENGTH_MAX];
  (*c->err->format_message)(c, msg);
  s->error = internal::CodecError("jpeg", msg);
  Fail(s);
}

void OnMessage(j_common_ptr, int) {}

// A progressive file may hold any number of scans, each of which costs a pass over the whole
// image; real encoders write a dozen or so.
constexpr int kMaxScans = 256;

void OnProgress(j_common_ptr c) {
  auto* d = reinterpret_cast<j_decompress_ptr>(c);
  if (d->input_scan_number > kMaxScans) {
    JpegState* s = StateOf(c);
    s->error = internal::CodecError("jpeg", "too many scans");
    Fail(s);
  }
}

void InitSource(j_decompress_ptr) {}

// Refills the buffer; false when the read failed (s->error says why).
bool Refill(JpegState* s) {
  auto n = s->source->Read(s->buf);
  if (n) {
    s->src.next_input_byte = s->buf;
    s->src.bytes_in_buffer = *n;
    return true;
  }
  if (n.error().Is(base::kErrEOF)) {
    if (!s->pixels_done) {
      s->error = internal::CodecError("jpeg", "unexpected end of data");
      return false;
    }
    static const uint8_t kEOI[] = {0xFF, JPEG_EOI};
    s->src.next_input_byte = kEOI;
    s->src.bytes_in_buffer = sizeof kEOI;
    return true;
  }
  s->error = std::move(n).error();
  return false;
}

boolean FillInput(j_decompress_ptr c) {
  JpegState* s = StateOf(reinterpret_cast<j_common_ptr>(c));
  if (!Refill(s)) Fail(s);
  return TRUE;
}

void SkipInput(j_decompress_ptr c, long count) {
  if (count <= 0) return;
  JpegState* s = StateOf(reinterpret_cast<j_common_ptr>(c));
  size_t left = static_cast<size_t>(count);
  while (left > s->src.bytes_in_buffer) {
    left -= s->src.bytes_in_buffer;
    s->src.bytes_in_buffer = 0;
    if (!Refill(s)) Fail(s);
  }
  s->src.next_input_byte += left;
  s->src.bytes_in_buffer -= left;
}

void TermSource(j_decompress_ptr) {}

void Setup(JpegState* s, Source& source) {
  s->source = &source;
  s->cinfo.err = jpeg_std_error(&s->jerr);
  s->jerr.error_exit = OnError;
  s->jerr.emit_message = OnMessage;
  s->cinfo.client_data = s;
  s->progress.progress_monitor = OnProgress;
  s->src.init_source = InitSource;
  s->src.fill_input_buffer = FillInput;
  s->src.skip_input_data = SkipInput;
  s->src.resync_to_restart = jpeg_resync_to_restart;
  s->src.term_source = TermSource;
  s->src.next_input_byte = nullptr;
  s->src.bytes_in_buffer = 0;
}

ColorModel ModelOf(J_COLOR_SPACE space) {
  switch (space) {
    case JCS_GRAYSCALE:
      return ColorModel::kGray;
    case JCS_YCbCr:
      return ColorModel::kYCbCr;
    case JCS_RGB:
      return ColorModel::kRGB;
    case JCS_CMYK:
    case JCS_YCCK:
      return ColorModel::kCMYK;
    default:
      return ColorModel::kOther;
  }
}

// Runs in a frame of its own: nothing here has a destructor that longjmp would skip.
bool ReadHeaderIn(JpegState* s, Header* out) {
  if (setjmp(s->jump) != 0) {
    jpeg_destroy_decompress(&s->cinfo);
    return false;
  }
  jpeg_create_decompress(&s->cinfo);
  s->cinfo.src = &s->src;
  jpeg_read_header(&s->cinfo, TRUE);
  out->model = ModelOf(s->cinfo.jpeg_color_space);
  out->width = s->cinfo.image_width;
  out->height = s->cinfo.image_height;
  jpeg_destroy_decompress(&s->cinfo);
  return true;
}

// Sizes img for the image, in a frame of its own so that nothing with a destructor lives in the
// setjmp frame; false (s->error set) beyond the limits.
bool Allocate(JpegState* s, Image* img, int64_t w, int64_t h) {
  auto made = internal::NewImage(w, h);
  if (!made) {
    s->error = std::move(made).error();
    return false;
  }
  *img = std::move(*made);
  return true;
}

// Decodes into img and reports the EXIF orientation. Runs in a frame of its own like
// ReadHeaderIn; false on failure (s->error says why).
bool DecodeIn(JpegState* s, Image* img, int* orientation) {
  if (setjmp(s->jump) != 0) {
    jpeg_destroy_decompress(&s->cinfo);
    return false;
  }
  jpeg_create_decompress(&s->cinfo);
  s->cinfo.src = &s->src;
  s->cinfo.progress = &s->progress;
  jpeg_save_markers(&s->cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&s->cinfo, TRUE);
  for (jpeg_saved_marker_ptr m = s->cinfo.marker_list; m != nullptr; m = m->next) {
    if (m->marker != JPEG_APP0 + 1) continue;
    const int o = internal::ExifOrientation({m->data, m->data_length});
    if (o != 1) {
      *orientation = o;
      break;
    }
  }
  const bool cmyk = s->cinfo.jpeg_color_space == JCS_CMYK || s->cinfo.jpeg_color_space == JCS_YCCK;
  s->cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  if (!Allocate(s, img, s->cinfo.image_width, s->cinfo.image_height)) {
    jpeg_destroy_decompress(&s->cinfo);
    return false;
  }
  jpeg_start_decompress(&s->cinfo);
  if (static_cast<int>(s->cinfo.output_width) != img->width ||
      static_cast<int>(s->cinfo.output_height) != img->height || s->cinfo.output_components != 4) {
    s->error = internal::CodecError("jpeg", "output size differs from the header");
    jpeg_destroy_decompress(&s->cinfo);
    return false;
  }
  while (s->cinfo.output_scanline < s->cinfo.output_height) {
    JSAMPROW row = img->Pixel(0, static_cast<int>(s->cinfo.output_scanline));
    jpeg_read_scanlines(&s->cinfo, &row, 1);
  }
  s->pixels_done = true;
  // Adobe writes CMYK inverted, which is what libjpeg hands out; undo it into RGB.
  if (cmyk) {
    const bool inverted = s->cinfo.saw_Adobe_marker;
    for (size_t i = 0; i < img->rgba.size(); i += 4) {
      uint8_t* p = img->rgba.data() + i;
      int c = p[0], m = p[1], y = p[2], k = p[3];
      if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
      p[0] = static_cast<uint8_t>(c * k / 255);
      p[1] = static_cast<uint8_t>(m * k / 255);
      p[2] = static_cast<uint8_t>(y * k / 255);
      p[3] = 255;
    }
  }
  jpeg_finish_decompress(&s->cinfo);
  jpeg_destroy_decompress(&s->cinfo);
  return true;
}

base::Result<Header> ReadHeader(Source& source) {
  auto s = std::make_unique<JpegState>();
  Setup(s.get(), source);
  Header h;
  if (!ReadHeaderIn(s.get(), &h)) return base::Err(std::move(*s->error));
  return h;
}

base::Result<Image> DecodeJPEG(Source& source) {
  Image img;
  auto s = std::make_unique<JpegState>();
  Setup(s.get(), source);
  int orientation = 1;
  if (!DecodeIn(s.get(), &img, &orientation)) return base::Err(std::move(*s->error));
  return internal::Orient(std::move(img), orientation);
}

}  // namespace

const Codec& JPEGCodec() {
  static const Codec codec{ReadHeader, DecodeJPEG};
  return codec;
}

}  // namespace zuvi::imagepreview
