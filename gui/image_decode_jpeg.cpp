// JPEG through libjpeg-turbo, scaled by the DCT while decoding when the picture is shown smaller,
// and turned upright by its EXIF orientation (cameras store the sensor's rows as they came).
// libjpeg reports errors by jumping out of the library: the jump lands in Run, whose frame holds
// no C++ object, and everything with a destructor lives in the caller.
#include <csetjmp>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include <cstring>
#include <utility>
#include <vector>

#include "gui/image_decode_internal.h"

namespace zuvi::gui::image_decode {
namespace {

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void OnError(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  std::longjmp(e->jump, 1);
}

// Warnings are ignored (damaged but readable data still shows), except the end of the data
// arriving early: a truncated file is an error, not a picture with a grey bottom.
void OnMessage(j_common_ptr cinfo, int level) {
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) OnError(cinfo);
}

struct JpegJob {
  jpeg_decompress_struct cinfo;
  JpegError err;
  std::span<const uint8_t> bytes;
  FrameSink* sink = nullptr;
  const DecodeOptions* options = nullptr;
  std::vector<uint8_t> pixels;  // RGBA, sized by Run
  std::vector<uint8_t> cmyk;    // one row of CMYK input
  int out_w = 0, out_h = 0;
  int orientation = 1;
  base::Status status;  // set by Run for failures that are not libjpeg's
};

// Returns false when libjpeg failed (job.err.message) or job.status holds an error.
bool Run(JpegJob& job) {
  jpeg_decompress_struct& cinfo = job.cinfo;
  if (setjmp(job.err.jump)) return false;
  jpeg_mem_src(&cinfo, job.bytes.data(), static_cast<unsigned long>(job.bytes.size()));
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xffff);
  jpeg_read_header(&cinfo, TRUE);
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
    static constexpr uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
    if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 && std::memcmp(m->data, kExif, 6) == 0) {
      job.orientation = ExifOrientation(std::span<const uint8_t>(m->data + 6, m->data_length - 6));
      break;
    }
  }
  const bool swap = SwapsAxes(job.orientation);
  // Bounds what progressive files keep in memory for the whole picture.
  cinfo.mem->max_memory_to_use = static_cast<long>(job.options->max_pixels * 4);
  job.status = job.sink->Begin(int(swap ? cinfo.image_height : cinfo.image_width),
                               int(swap ? cinfo.image_width : cinfo.image_height));
  if (!job.status) return false;
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  // The smallest DCT scale n/8 that still gives at least the raster size (as stored: before the
  // picture is turned).
  RasterSize target = job.sink->target();
  if (swap) target = RasterSize{target.h, target.w};
  for (unsigned n = 1; n <= 8; ++n) {
    cinfo.scale_num = n;
    cinfo.scale_denom = 8;
    jpeg_calc_output_dimensions(&cinfo);
    if (int(cinfo.output_width) >= target.w && int(cinfo.output_height) >= target.h) break;
  }
  job.status = job.sink->CheckCanvas(cinfo.output_width, cinfo.output_height);
  if (!job.status) return false;
  job.out_w = int(cinfo.output_width);
  job.out_h = int(cinfo.output_height);
  const size_t stride = size_t(job.out_w) * 4;
  job.pixels.resize(stride * size_t(job.out_h));
  if (cmyk) job.cmyk.resize(size_t(job.out_w) * 4);
  jpeg_start_decompress(&cinfo);
  // Adobe files store CMYK inverted.
  const bool inverted = cinfo.saw_Adobe_marker;
  while (cinfo.output_scanline < cinfo.output_height) {
    uint8_t* row = job.pixels.data() + size_t(cinfo.output_scanline) * stride;
    JSAMPROW rows[1] = {cmyk ? job.cmyk.data() : row};
    if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) break;
    if (cmyk) {
      for (int x = 0; x < job.out_w; ++x) {
        const uint8_t* p = &job.cmyk[size_t(x) * 4];
        unsigned c = p[0], m = p[1], y = p[2], k = p[3];
        if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        row[x * 4 + 0] = uint8_t((c * k + 127) / 255);
        row[x * 4 + 1] = uint8_t((m * k + 127) / 255);
        row[x * 4 + 2] = uint8_t((y * k + 127) / 255);
        row[x * 4 + 3] = 255;
      }
    }
  }
  jpeg_finish_decompress(&cinfo);
  return true;
}

}  // namespace

base::Result<std::shared_ptr<const Image>> DecodeJpeg(std::span<const uint8_t> bytes,
                                                      const DecodeOptions& options) {
  FrameSink sink(options, "JPEG");
  auto job = std::make_unique<JpegJob>();
  job->bytes = bytes;
  job->sink = &sink;
  job->options = &options;
  job->cinfo.err = jpeg_std_error(&job->err.mgr);
  job->err.mgr.error_exit = OnError;
  job->err.mgr.emit_message = OnMessage;
  job->err.message[0] = '\0';
  jpeg_create_decompress(&job->cinfo);
  bool ok = false;
  try {
    ok = Run(*job);
  } catch (...) {  // an allocation of ours; libjpeg's own memory goes with the decompressor
    jpeg_destroy_decompress(&job->cinfo);
    throw;
  }
  jpeg_destroy_decompress(&job->cinfo);
  if (!job->status) return base::Err(std::move(job->status).error());
  if (!ok) return base::Err(sink.Bad(job->err.message));
  const uint8_t* pixels = job->pixels.data();
  int w = job->out_w, h = job->out_h;
  std::vector<uint8_t> upright;
  if (job->orientation != 1) {
    Orient(pixels, w, h, job->orientation, upright);
    pixels = upright.data();
    if (SwapsAxes(job->orientation)) std::swap(w, h);
  }
  ZUVI_RETURN_IF_ERROR(sink.Add(pixels, w, h, size_t(w) * 4, FrameSink::Layout::kStraight, 0));
  return sink.Finish();
}

}  // namespace zuvi::gui::image_decode
