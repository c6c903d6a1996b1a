// GIF through giflib, record by record (never DGifSlurp, which allocates whatever the file
// claims). Frames are composed on a canvas the size of the logical screen, honouring each frame's
// disposal and transparent colour, and handed to the sink one by one.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "gui/image_decode_internal.h"

namespace zuvi::gui::image_decode {
namespace {

struct GifReader {
  std::span<const uint8_t> bytes;
  size_t pos = 0;
};

int ReadGif(GifFileType* gif, GifByteType* buf, int len) {
  auto* r = static_cast<GifReader*>(gif->UserData);
  size_t n = std::min(size_t(std::max(len, 0)), r->bytes.size() - r->pos);
  std::memcpy(buf, r->bytes.data() + r->pos, n);
  r->pos += n;
  return int(n);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int err = 0;
    DGifCloseFile(gif, &err);
  }
};

std::string GifError(int code) {
  const char* text = GifErrorString(code);
  return text ? text : "error " + std::to_string(code);
}

}  // namespace

base::Result<std::shared_ptr<const Image>> DecodeGif(std::span<const uint8_t> bytes,
                                                     const DecodeOptions& options) {
  FrameSink sink(options, "GIF");
  GifReader reader{bytes};
  int open_err = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, ReadGif, &open_err));
  if (!gif) return base::Err(sink.Bad(GifError(open_err)));
  auto bad = [&] { return base::Err(sink.Bad(GifError(gif->Error))); };

  const int w = gif->SWidth, h = gif->SHeight;
  ZUVI_RETURN_IF_ERROR(sink.CheckCanvas(w, h));
  ZUVI_RETURN_IF_ERROR(sink.Begin(w, h));
  const size_t stride = size_t(w) * 4;
  std::vector<uint8_t> canvas(stride * size_t(h), 0);  // transparent, as browsers start
  std::vector<uint8_t> previous;
  std::vector<GifPixelType> line;
  const GraphicsControlBlock kNoControl{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
  GraphicsControlBlock control = kNoControl;
  int plays = 1;  // without a loop extension an animation plays once
  // Decoding work in pixels, bounded apart from the frames kept (tiny frames are cheap to keep
  // but each one still costs its decoding).
  int64_t work = 0;
  const int64_t max_work = options.max_pixels * 4;

  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) {
      // Many files end without the trailer byte; that loses nothing.
      if (sink.frames() > 0 && reader.pos >= bytes.size()) break;
      return bad();
    }
    if (type == TERMINATE_RECORD_TYPE) break;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif.get(), &code, &ext) == GIF_ERROR) return bad();
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] == 4) {
        DGifExtensionToGCB(ext[0], ext + 1, &control);
      }
      bool looping = code == APPLICATION_EXT_FUNC_CODE && ext && ext[0] == 11 &&
                     (std::memcmp(ext + 1, "NETSCAPE2.0", 11) == 0 ||
                      std::memcmp(ext + 1, "ANIMEXTS1.0", 11) == 0);
      while (ext) {
        if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR) return bad();
        if (looping && ext && ext[0] >= 3 && ext[1] == 1) {
          // The count is of repeats after the first showing; 0 repeats forever.
          int repeats = ext[2] | ext[3] << 8;
          plays = repeats == 0 ? 0 : repeats + 1;
          looping = false;
        }
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;

    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return bad();
    const GifImageDesc& d = gif->Image;
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (!map || !map->Colors) return base::Err(sink.Bad("a frame without a colour table"));
    const int fw = d.Width, fh = d.Height;
    if (fw < 0 || fh < 0) return base::Err(sink.Bad("a frame of negative size"));
    if (int64_t(fw) * fh > 0) ZUVI_RETURN_IF_ERROR(sink.CheckCanvas(fw, fh));
    work += int64_t(fw) * fh;
    if (control.DisposalMode == DISPOSE_PREVIOUS) previous = canvas;
    line.resize(size_t(fw));
    auto draw_row = [&](int row) {
      const int y = d.Top + row;
      if (y < 0 || y >= h) return;
      uint8_t* out = canvas.data() + size_t(y) * stride;
      for (int x = 0; x < fw; ++x) {
        const int cx = d.Left + x, index = line[size_t(x)];
        if (cx < 0 || cx >= w || index == control.TransparentColor || index >= map->ColorCount) {
          continue;
        }
        const GifColorType& c = map->Colors[index];
        uint8_t* p = out + size_t(cx) * 4;
        p[0] = c.Red, p[1] = c.Green, p[2] = c.Blue, p[3] = 255;
      }
    };
    if (d.Interlace) {
      static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (int row = kStart[pass]; row < fh; row += kStep[pass]) {
          if (DGifGetLine(gif.get(), line.data(), fw) == GIF_ERROR) return bad();
          draw_row(row);
        }
      }
    } else {
      for (int row = 0; row < fh; ++row) {
        if (DGifGetLine(gif.get(), line.data(), fw) == GIF_ERROR) return bad();
        draw_row(row);
      }
    }
    ZUVI_ASSIGN_OR_RETURN(bool more,
                          sink.Add(canvas.data(), w, h, stride, FrameSink::Layout::kStraight,
                                   FrameDelayMs(int64_t(control.DelayTime) * 10)));
    if (!more) break;
    if (work > max_work) {
      sink.StopAnimation();
      break;
    }
    if (control.DisposalMode == DISPOSE_BACKGROUND) {
      // Browsers clear to transparent rather than to the background colour.
      const int x0 = std::clamp(d.Left, 0, w), x1 = std::clamp(d.Left + fw, 0, w);
      const int y0 = std::clamp(d.Top, 0, h), y1 = std::clamp(d.Top + fh, 0, h);
      for (int y = y0; y < y1; ++y) {
        std::memset(canvas.data() + size_t(y) * stride + size_t(x0) * 4, 0, size_t(x1 - x0) * 4);
      }
    } else if (control.DisposalMode == DISPOSE_PREVIOUS) {
      canvas.swap(previous);
    }
    control = kNoControl;
  }
  sink.SetLoopCount(plays);
  return sink.Finish();
}

}  // namespace zuvi::gui::image_decode
