// GIF through giflib, read through the budgeted source: the logical screen's size as the header,
// and the first frame drawn on a transparent screen as the picture (later frames are never read).
#include <gif_lib.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "internal/imagepreview/codec_internal.h"

namespace zuvi::imagepreview {
namespace {

struct GifIO {
  Source* source;
  std::optional<base::Error> read_error;
};

int ReadProc(GifFileType* gif, GifByteType* buf, int size) {
  auto* io = static_cast<GifIO*>(gif->UserData);
  int done = 0;
  while (done < size) {
    auto n = io->source->Read({buf + done, static_cast<size_t>(size - done)});
    if (!n) {
      if (!n.error().Is(base::kErrEOF) && !io->read_error) io->read_error = std::move(n).error();
      break;
    }
    done += static_cast<int>(*n);
  }
  return done;
}

struct Closer {
  void operator()(GifFileType* g) const {
    int err = 0;
    DGifCloseFile(g, &err);
  }
};

base::Error Failure(const GifIO& io, int code) {
  if (io.read_error) return *io.read_error;
  const char* text = GifErrorString(code);
  return internal::CodecError("gif", text != nullptr ? text : "cannot decode");
}

base::Result<std::unique_ptr<GifFileType, Closer>> Open(GifIO& io) {
  int err = 0;
  std::unique_ptr<GifFileType, Closer> gif(DGifOpen(&io, ReadProc, &err));
  if (!gif) return base::Err(Failure(io, err));
  return gif;
}

base::Result<Header> ReadHeader(Source& source) {
  GifIO io{&source, std::nullopt};
  ZUVI_ASSIGN_OR_RETURN(auto gif, Open(io));
  return Header{ColorModel::kPaletted, gif->SWidth, gif->SHeight};
}

base::Result<Image> DecodeGIF(Source& source) {
  GifIO io{&source, std::nullopt};
  ZUVI_ASSIGN_OR_RETURN(auto gif, Open(io));
  ZUVI_ASSIGN_OR_RETURN(Image img, internal::NewImage(gif->SWidth, gif->SHeight));
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif.get(), &type) != GIF_OK) return base::Err(Failure(io, gif->Error));
    if (type == TERMINATE_RECORD_TYPE) {
      return base::Err(internal::CodecError("gif", "no image in the file"));
    }
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif.get(), &code, &ext) != GIF_OK) {
        return base::Err(Failure(io, gif->Error));
      }
      if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr && ext[0] >= 4) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) {
          transparent = gcb.TransparentColor;
        }
      }
      while (ext != nullptr) {
        if (DGifGetExtensionNext(gif.get(), &ext) != GIF_OK) {
          return base::Err(Failure(io, gif->Error));
        }
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) != GIF_OK) return base::Err(Failure(io, gif->Error));
    break;
  }
  const GifImageDesc& desc = gif->Image;
  const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
  if (map == nullptr) return base::Err(internal::CodecError("gif", "no colour table"));
  // A frame may be larger than the screen, but every one of its pixels is decoded: it is held
  // to the same limits as the screen, so that a small file cannot make us decode billions.
  if (!WithinLimits(desc.Width, desc.Height)) {
    return base::Err(internal::CodecError("gif", "frame size beyond the preview limits"));
  }
  std::vector<GifPixelType> line(static_cast<size_t>(desc.Width));
  // Interlaced frames arrive in four passes: every 8th row from 0, every 8th from 4, every 4th
  // from 2, every 2nd from 1.
  static constexpr int kStart[] = {0, 4, 2, 1};
  static constexpr int kStep[] = {8, 8, 4, 2};
  const int passes = desc.Interlace ? 4 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    const int start = desc.Interlace ? kStart[pass] : 0;
    const int step = desc.Interlace ? kStep[pass] : 1;
    for (int row = start; row < desc.Height; row += step) {
      if (DGifGetLine(gif.get(), line.data(), desc.Width) != GIF_OK) {
        return base::Err(Failure(io, gif->Error));
      }
      const int y = desc.Top + row;
      if (y < 0 || y >= img.height) continue;
      for (int col = 0; col < desc.Width; ++col) {
        const int x = desc.Left + col;
        if (x < 0 || x >= img.width) continue;
        const int index = line[size_t(col)];
        if (index == transparent || index >= map->ColorCount) continue;
        const GifColorType& c = map->Colors[index];
        uint8_t* out = img.Pixel(x, y);
        out[0] = c.Red;
        out[1] = c.Green;
        out[2] = c.Blue;
        out[3] = 255;
      }
    }
  }
  return img;
}

}  // namespace

const Codec& GIFCodec() {
  static const Codec codec{ReadHeader, DecodeGIF};
  return codec;
}

}  // namespace zuvi::imagepreview
