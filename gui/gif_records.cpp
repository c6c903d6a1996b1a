#include "gui/gif_records.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace zuvi::gui {
namespace {

struct Reader {
  std::span<const uint8_t> bytes;
  size_t pos = 0;
};

int Read(GifFileType* gif, GifByteType* buf, int len) {
  auto* r = static_cast<Reader*>(gif->UserData);
  size_t n = std::min(size_t(std::max(len, 0)), r->bytes.size() - r->pos);
  std::memcpy(buf, r->bytes.data() + r->pos, n);
  r->pos += n;
  return int(n);
}

struct Closer {
  void operator()(GifFileType* gif) const {
    int err = 0;
    DGifCloseFile(gif, &err);
  }
};

base::Error Bad(int code) {
  const char* text = GifErrorString(code);
  return base::Error(kErrBadGif, text ? text : "error " + std::to_string(code));
}

std::vector<std::array<uint8_t, 4>> PaletteOf(const ColorMapObject& map, int transparent) {
  std::vector<std::array<uint8_t, 4>> out(size_t(std::max(map.ColorCount, 0)));
  for (size_t i = 0; i < out.size(); ++i) {
    const GifColorType& c = map.Colors[i];
    out[i] = {c.Red, c.Green, c.Blue, uint8_t(int(i) == transparent ? 0 : 255)};
  }
  return out;
}

// The repeat count of a looping application extension's sub-block, as plays.
int PlaysOf(const GifByteType* sub) {
  // The count is of repeats after the first showing; 0 repeats forever.
  const int repeats = sub[2] | sub[3] << 8;
  return repeats == 0 ? 0 : repeats + 1;
}

}  // namespace

base::Result<GifSummary> ReadGifRecords(std::span<const uint8_t> bytes, const GifHooks& hooks) {
  Reader reader{bytes};
  int open_err = 0;
  std::unique_ptr<GifFileType, Closer> gif(DGifOpen(&reader, Read, &open_err));
  if (!gif) return base::Err(Bad(open_err));
  auto bad = [&] { return base::Err(Bad(gif->Error)); };
  if (hooks.screen) ZUVI_RETURN_IF_ERROR(hooks.screen(gif->SWidth, gif->SHeight));

  GifSummary summary;
  const GraphicsControlBlock kNoControl{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
  GraphicsControlBlock control = kNoControl;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) {
      // Many files end without the trailer byte; that loses nothing.
      if (summary.frames > 0 && reader.pos >= bytes.size()) break;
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
          summary.plays = PlaysOf(ext);
          looping = false;
        }
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;

    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return bad();
    const GifImageDesc& d = gif->Image;
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (!map || !map->Colors)
      return base::Err(base::Error(kErrBadGif, "a frame without a colour table"));
    if (d.Width < 0 || d.Height < 0) {
      return base::Err(base::Error(kErrBadGif, "a frame of negative size"));
    }
    if (hooks.frame_size) ZUVI_RETURN_IF_ERROR(hooks.frame_size(d.Width, d.Height));
    GifFrame f;
    f.left = d.Left;
    f.top = d.Top;
    f.width = d.Width;
    f.height = d.Height;
    f.palette = PaletteOf(*map, control.TransparentColor);
    f.delay_cs = control.DelayTime;
    f.disposal = control.DisposalMode;
    f.indices.resize(size_t(f.width) * size_t(f.height));
    auto row_at = [&](int row) { return f.indices.data() + size_t(row) * size_t(f.width); };
    if (d.Interlace) {
      static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (int row = kStart[pass]; row < f.height; row += kStep[pass]) {
          if (DGifGetLine(gif.get(), row_at(row), f.width) == GIF_ERROR) return bad();
        }
      }
    } else {
      for (int row = 0; row < f.height; ++row) {
        if (DGifGetLine(gif.get(), row_at(row), f.width) == GIF_ERROR) return bad();
      }
    }
    ++summary.frames;
    control = kNoControl;
    if (!hooks.frame) continue;
    ZUVI_ASSIGN_OR_RETURN(bool more, hooks.frame(f));
    if (!more) break;
  }
  return summary;
}

}  // namespace zuvi::gui
