// WebP through libwebp: stills with the plain decoder, animations with the demuxer's animation
// decoder, which composes every frame on the canvas for us.
#include <webp/decode.h>
#include <webp/demux.h>

#include <memory>
#include <vector>

#include "gui/image_decode_internal.h"

namespace zuvi::gui::image_decode {
namespace {

const char* StatusText(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_STATUS_INVALID_PARAM:
      return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
      return "corrupt data";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "unsupported feature";
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "truncated data";
    default:
      return "cannot decode";
  }
}

struct AnimDecoderDeleter {
  void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};

base::Result<std::shared_ptr<const Image>> DecodeAnimation(std::span<const uint8_t> bytes,
                                                           FrameSink& sink) {
  WebPAnimDecoderOptions opts;
  if (!WebPAnimDecoderOptionsInit(&opts)) return base::Err(sink.Bad("library version"));
  opts.color_mode = MODE_RGBA;
  opts.use_threads = 0;
  WebPData data{bytes.data(), bytes.size()};
  std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> dec(WebPAnimDecoderNew(&data, &opts));
  if (!dec) return base::Err(sink.Bad("corrupt or truncated animation"));
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(dec.get(), &info)) return base::Err(sink.Bad("no animation info"));
  const int w = int(info.canvas_width), h = int(info.canvas_height);
  ZUVI_RETURN_IF_ERROR(sink.Begin(w, h));
  int prev_ms = 0;
  while (WebPAnimDecoderHasMoreFrames(dec.get())) {
    uint8_t* buf = nullptr;
    int timestamp = 0;  // when the frame ends
    if (!WebPAnimDecoderGetNext(dec.get(), &buf, &timestamp)) {
      return base::Err(sink.Bad("corrupt frame"));
    }
    ZUVI_ASSIGN_OR_RETURN(bool more,
                          sink.Add(buf, w, h, size_t(w) * 4, FrameSink::Layout::kStraight,
                                   FrameDelayMs(int64_t(timestamp) - prev_ms)));
    prev_ms = timestamp;
    if (!more) break;
  }
  sink.SetLoopCount(int(std::min<uint32_t>(info.loop_count, INT32_MAX)));
  return sink.Finish();
}

}  // namespace

base::Result<std::shared_ptr<const Image>> DecodeWebp(std::span<const uint8_t> bytes,
                                                      const DecodeOptions& options) {
  FrameSink sink(options, "WebP");
  WebPBitstreamFeatures features;
  VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
  if (status != VP8_STATUS_OK) return base::Err(sink.Bad(StatusText(status)));
  // For an animation these are the canvas's; the decoders allocate a canvas of this size.
  ZUVI_RETURN_IF_ERROR(sink.CheckCanvas(features.width, features.height));
  if (features.has_animation) return DecodeAnimation(bytes, sink);

  ZUVI_RETURN_IF_ERROR(sink.Begin(features.width, features.height));
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return base::Err(sink.Bad("library version"));
  // A still is scaled by the decoder itself, never held at full size.
  const RasterSize out = sink.target();
  if (out.w != features.width || out.h != features.height) {
    config.options.use_scaling = 1;
    config.options.scaled_width = out.w;
    config.options.scaled_height = out.h;
  }
  const size_t stride = size_t(out.w) * 4;
  std::vector<uint8_t> pixels(stride * size_t(out.h));
  config.output.colorspace = MODE_RGBA;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = pixels.data();
  config.output.u.RGBA.stride = int(stride);
  config.output.u.RGBA.size = pixels.size();
  status = WebPDecode(bytes.data(), bytes.size(), &config);
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) return base::Err(sink.Bad(StatusText(status)));
  ZUVI_RETURN_IF_ERROR(
      sink.Add(pixels.data(), out.w, out.h, stride, FrameSink::Layout::kStraight, 0));
  return sink.Finish();
}

}  // namespace zuvi::gui::image_decode
