// HEIC and HEIF through libheif, read through the budgeted source: the primary image, with the
// container's rotation and mirroring applied by libheif.
#include <cstring>
#include <memory>
#include <optional>

#include "internal/imagepreview/codec_internal.h"
#include "platform/imagelibs/heif.h"

namespace zuvi::imagepreview {
namespace {

using platform::imagelibs::HeifApi;

struct HeifIO {
  Source* source;
  std::optional<base::Error> read_error;
};

int64_t Position(void* user) { return static_cast<HeifIO*>(user)->source->offset(); }

int ReadProc(void* data, size_t size, void* user) {
  auto* io = static_cast<HeifIO*>(user);
  const int64_t at = io->source->offset();
  auto st = io->source->ReadFullAt({static_cast<uint8_t*>(data), size}, at);
  if (!st) {
    if (!io->read_error && !st.error().Is(base::kErrUnexpectedEOF)) {
      io->read_error = std::move(st).error();
    }
    return 1;
  }
  return io->source->Seek(at + static_cast<int64_t>(size)) ? 0 : 1;
}

int SeekProc(int64_t position, void* user) {
  return static_cast<HeifIO*>(user)->source->Seek(position) ? 0 : 1;
}

heif_reader_grow_status WaitForSize(int64_t target, void* user) {
  return target <= static_cast<HeifIO*>(user)->source->size()
             ? heif_reader_grow_status_size_reached
             : heif_reader_grow_status_size_beyond_eof;
}

const heif_reader kReader = {1, Position, ReadProc, SeekProc, WaitForSize};

struct ContextFree {
  const HeifApi* heif;
  void operator()(heif_context* c) const { heif->heif_context_free(c); }
};
struct HandleRelease {
  const HeifApi* heif;
  void operator()(heif_image_handle* h) const { heif->heif_image_handle_release(h); }
};
struct ImageRelease {
  const HeifApi* heif;
  void operator()(heif_image* i) const { heif->heif_image_release(i); }
};

base::Error Failure(const HeifIO& io, const heif_error& err) {
  if (io.read_error) return *io.read_error;
  return internal::CodecError("heif", err.message != nullptr ? err.message : "cannot decode");
}

struct Opened {
  const HeifApi* heif;
  std::unique_ptr<heif_context, ContextFree> ctx;
  std::unique_ptr<heif_image_handle, HandleRelease> handle;
};

base::Result<Opened> Open(HeifIO& io) {
  base::Result<const HeifApi*> heif = platform::imagelibs::Heif();
  if (!heif)
    return base::Err(base::Error(kErrUnsupportedFormat, "heif: " + heif.error().message()));
  Opened o{*heif, {nullptr, {*heif}}, {nullptr, {*heif}}};
  o.ctx.reset(o.heif->heif_context_alloc());
  if (!o.ctx) return base::Err(internal::CodecError("heif", "out of memory"));
  // Above the preview's own limits, so that those are what refuses a large image.
  o.heif->heif_context_set_maximum_image_size_limit(o.ctx.get(), 2 * kMaxSide);
  heif_error err = o.heif->heif_context_read_from_reader(o.ctx.get(), &kReader, &io, nullptr);
  if (err.code != heif_error_Ok) return base::Err(Failure(io, err));
  heif_image_handle* handle = nullptr;
  err = o.heif->heif_context_get_primary_image_handle(o.ctx.get(), &handle);
  if (err.code != heif_error_Ok) return base::Err(Failure(io, err));
  o.handle.reset(handle);
  return o;
}

base::Result<Header> ReadHeader(Source& source) {
  HeifIO io{&source, std::nullopt};
  ZUVI_ASSIGN_OR_RETURN(Opened o, Open(io));
  const bool alpha = o.heif->heif_image_handle_has_alpha_channel(o.handle.get()) != 0;
  return Header{alpha ? ColorModel::kRGBA : ColorModel::kYCbCr,
                o.heif->heif_image_handle_get_width(o.handle.get()),
                o.heif->heif_image_handle_get_height(o.handle.get())};
}

base::Result<Image> DecodeHEIF(Source& source) {
  HeifIO io{&source, std::nullopt};
  ZUVI_ASSIGN_OR_RETURN(Opened o, Open(io));
  if (!WithinLimits(o.heif->heif_image_handle_get_width(o.handle.get()),
                    o.heif->heif_image_handle_get_height(o.handle.get()))) {
    return base::Err(kErrDecodedTooLarge);
  }
  heif_image* raw = nullptr;
  heif_error err = o.heif->heif_decode_image(o.handle.get(), &raw, heif_colorspace_RGB,
                                             heif_chroma_interleaved_RGBA, nullptr);
  if (err.code != heif_error_Ok) return base::Err(Failure(io, err));
  std::unique_ptr<heif_image, ImageRelease> decoded(raw, {o.heif});
  const int w = o.heif->heif_image_get_width(decoded.get(), heif_channel_interleaved);
  const int h = o.heif->heif_image_get_height(decoded.get(), heif_channel_interleaved);
  int stride = 0;
  const uint8_t* plane =
      o.heif->heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &stride);
  if (plane == nullptr || stride < w * 4) {
    return base::Err(internal::CodecError("heif", "no interleaved plane"));
  }
  ZUVI_ASSIGN_OR_RETURN(Image img, internal::NewImage(w, h));
  for (int y = 0; y < h; ++y) {
    std::memcpy(img.Pixel(0, y), plane + size_t(y) * size_t(stride), size_t(w) * 4);
  }
  return img;
}

}  // namespace

const Codec& HEIFCodec() {
  static const Codec codec{ReadHeader, DecodeHEIF};
  return codec;
}

}  // namespace zuvi::imagepreview
