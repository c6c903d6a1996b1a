// GIF records through giflib, one record at a time (never DGifSlurp, which allocates whatever the
// file claims), kept as they are stored: the player does the compositing.
#include "app/desktop/internal/desktopui/settings/stack_mode_animation.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/desktop/internal/desktopui/settings/stack_mode_gif_data.h"

namespace zuvi::desktopui::settings {
namespace {

constexpr int kMaxSide = 4096;
constexpr size_t kMaxFrames = 1024;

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

base::Error Bad(const std::string& what) {
  return base::Error(kErrBadAnimation, "settings: bad animation: " + what);
}

std::string GifError(int code) {
  const char* text = GifErrorString(code);
  return text ? text : "error " + std::to_string(code);
}

std::vector<std::array<uint8_t, 4>> PaletteOf(const ColorMapObject& map, int transparent) {
  std::vector<std::array<uint8_t, 4>> out(size_t(std::max(map.ColorCount, 0)));
  for (size_t i = 0; i < out.size(); ++i) {
    const GifColorType& c = map.Colors[i];
    out[i] = {c.Red, c.Green, c.Blue, uint8_t(int(i) == transparent ? 0 : 255)};
  }
  return out;
}

}  // namespace

base::Result<DecodedAnimation> DecodeAnimation(std::span<const uint8_t> bytes) {
  GifReader reader{bytes};
  int open_err = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, ReadGif, &open_err));
  if (!gif) return base::Err(Bad(GifError(open_err)));
  auto bad = [&] { return base::Err(Bad(GifError(gif->Error))); };
  DecodedAnimation anim;
  anim.width = gif->SWidth;
  anim.height = gif->SHeight;
  if (anim.width < 0 || anim.height < 0 || anim.width > kMaxSide || anim.height > kMaxSide) {
    return base::Err(Bad("a logical screen out of range"));
  }
  const GraphicsControlBlock kNoControl{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
  GraphicsControlBlock control = kNoControl;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) {
      // Many files end without the trailer byte; that loses nothing.
      if (!anim.frames.empty() && reader.pos >= bytes.size()) break;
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
      while (ext) {
        if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR) return bad();
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (anim.frames.size() >= kMaxFrames) return base::Err(Bad("too many frames"));
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return bad();
    const GifImageDesc& d = gif->Image;
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (!map || !map->Colors) return base::Err(Bad("a frame without a colour table"));
    if (d.Width < 0 || d.Height < 0 || d.Width > kMaxSide || d.Height > kMaxSide) {
      return base::Err(Bad("a frame out of range"));
    }
    AnimationFrame f;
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
    anim.frames.push_back(std::move(f));
    control = kNoControl;
  }
  return anim;
}

std::span<const uint8_t> StackModeGif(std::string_view mode) {
  if (mode == "cue") return kStackModeCueGif;
  return kStackModeCursorGif;
}

const DecodedAnimation* LoadStackModeAnimation(std::string_view mode) {
  static std::once_flag once;
  static std::map<std::string, DecodedAnimation, std::less<>> decoded;
  std::call_once(once, [] {
    for (std::string_view m : {"cursor", "cue"}) {
      base::Result<DecodedAnimation> a = DecodeAnimation(StackModeGif(m));
      if (a) decoded.emplace(std::string(m), std::move(*a));
    }
  });
  auto it = decoded.find(mode == "cue" ? "cue" : "cursor");
  return it == decoded.end() ? nullptr : &it->second;
}

}  // namespace zuvi::desktopui::settings
