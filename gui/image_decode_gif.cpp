// GIF frames composed on a canvas the size of the logical screen, honouring each frame's disposal
// and transparent colour, and handed to the sink one by one (the records come from
// gui/gif_records.h).
#include <algorithm>
#include <cstring>
#include <vector>

#include "gui/gif_records.h"
#include "gui/image_decode_internal.h"

namespace zuvi::gui::image_decode {

base::Result<std::shared_ptr<const Image>> DecodeGif(std::span<const uint8_t> bytes,
                                                     const DecodeOptions& options) {
  FrameSink sink(options, "GIF");
  int w = 0, h = 0;
  size_t stride = 0;
  std::vector<uint8_t> canvas;  // transparent, as browsers start
  std::vector<uint8_t> previous;
  // Decoding work in pixels, bounded apart from the frames kept (tiny frames are cheap to keep
  // but each one still costs its decoding).
  int64_t work = 0;
  const int64_t max_work = options.max_pixels * 4;

  GifHooks hooks;
  hooks.screen = [&](int width, int height) -> base::Status {
    ZUVI_RETURN_IF_ERROR(sink.CheckCanvas(width, height));
    ZUVI_RETURN_IF_ERROR(sink.Begin(width, height));
    w = width, h = height;
    stride = size_t(w) * 4;
    canvas.assign(stride * size_t(h), 0);
    return {};
  };
  hooks.frame_size = [&](int fw, int fh) -> base::Status {
    if (int64_t(fw) * fh > 0) ZUVI_RETURN_IF_ERROR(sink.CheckCanvas(fw, fh));
    return {};
  };
  hooks.frame = [&](GifFrame& f) -> base::Result<bool> {
    work += int64_t(f.width) * f.height;
    if (f.disposal == kGifDisposePrevious) previous = canvas;
    for (int row = 0; row < f.height; ++row) {
      const int y = f.top + row;
      if (y < 0 || y >= h) continue;
      uint8_t* out = canvas.data() + size_t(y) * stride;
      const uint8_t* in = f.indices.data() + size_t(row) * size_t(f.width);
      for (int x = 0; x < f.width; ++x) {
        const int cx = f.left + x;
        const size_t index = in[x];
        if (cx < 0 || cx >= w || index >= f.palette.size() || f.palette[index][3] == 0) continue;
        std::memcpy(out + size_t(cx) * 4, f.palette[index].data(), 4);
      }
    }
    ZUVI_ASSIGN_OR_RETURN(bool more,
                          sink.Add(canvas.data(), w, h, stride, FrameSink::Layout::kStraight,
                                   FrameDelayMs(int64_t(f.delay_cs) * 10)));
    if (!more) return false;
    if (work > max_work) {
      sink.StopAnimation();
      return false;
    }
    if (f.disposal == kGifDisposeBackground) {
      // Browsers clear to transparent rather than to the background colour.
      const int x0 = std::clamp(f.left, 0, w), x1 = std::clamp(f.left + f.width, 0, w);
      const int y0 = std::clamp(f.top, 0, h), y1 = std::clamp(f.top + f.height, 0, h);
      for (int y = y0; y < y1; ++y) {
        std::memset(canvas.data() + size_t(y) * stride + size_t(x0) * 4, 0, size_t(x1 - x0) * 4);
      }
    } else if (f.disposal == kGifDisposePrevious) {
      canvas.swap(previous);
    }
    return true;
  };
  base::Result<GifSummary> read = ReadGifRecords(bytes, hooks);
  if (!read) {
    if (read.error().Is(kErrBadGif)) return base::Err(sink.Bad(read.error().message()));
    return base::Err(read.error());
  }
  sink.SetLoopCount(read->plays);
  return sink.Finish();
}

}  // namespace zuvi::gui::image_decode
