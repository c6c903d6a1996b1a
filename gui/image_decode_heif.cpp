// HEIF (and AVIF, the same container) through libheif: the primary image, with its rotation and
// mirroring applied, as 8-bit RGBA.
#include <memory>
#include <mutex>

#include "gui/image_decode_internal.h"
#include "platform/imagelibs/heif.h"

namespace zuvi::gui::image_decode {
namespace {

using platform::imagelibs::HeifApi;

struct ContextDeleter {
  const HeifApi* heif;
  void operator()(heif_context* c) const { heif->heif_context_free(c); }
};
struct HandleDeleter {
  const HeifApi* heif;
  void operator()(heif_image_handle* h) const { heif->heif_image_handle_release(h); }
};
struct ImageDeleter {
  const HeifApi* heif;
  void operator()(heif_image* i) const { heif->heif_image_release(i); }
};
struct OptionsDeleter {
  const HeifApi* heif;
  void operator()(heif_decoding_options* o) const { heif->heif_decoding_options_free(o); }
};

// Loads the codec plugins once for the process; they stay for its lifetime.
void InitOnce(const HeifApi& heif) {
  static std::once_flag once;
  std::call_once(once, [&heif] { heif.heif_init(nullptr); });
}

base::Error Failure(const FrameSink& sink, const heif_error& err) {
  std::string what = err.message ? err.message : "cannot decode";
  if (err.code == heif_error_Unsupported_feature || err.code == heif_error_Unsupported_filetype ||
      err.subcode == heif_suberror_Unsupported_codec) {
    return base::Error(kErrUnsupportedImage, "gui: unsupported image: HEIF: " + what);
  }
  return sink.Bad(what);
}

}  // namespace

base::Result<std::shared_ptr<const Image>> DecodeHeif(std::span<const uint8_t> bytes,
                                                      const DecodeOptions& options) {
  FrameSink sink(options, "HEIF");
  base::Result<const HeifApi*> loaded = platform::imagelibs::Heif();
  if (!loaded) {
    return base::Err(base::Error(kErrUnsupportedImage,
                                 "gui: unsupported image: HEIF: " + loaded.error().message()));
  }
  const HeifApi* heif = *loaded;
  InitOnce(*heif);
  std::unique_ptr<heif_context, ContextDeleter> ctx(heif->heif_context_alloc(), {heif});
  if (!ctx) return base::Err(sink.Bad("cannot allocate a context"));
  // Tiles decode on this thread: the loader's workers are the parallelism.
  heif->heif_context_set_max_decoding_threads(ctx.get(), 0);
  heif_error err = heif->heif_context_read_from_memory_without_copy(ctx.get(), bytes.data(),
                                                                    bytes.size(), nullptr);
  if (err.code != heif_error_Ok) return base::Err(Failure(sink, err));
  heif_image_handle* raw_handle = nullptr;
  err = heif->heif_context_get_primary_image_handle(ctx.get(), &raw_handle);
  if (err.code != heif_error_Ok) return base::Err(Failure(sink, err));
  std::unique_ptr<heif_image_handle, HandleDeleter> handle(raw_handle, {heif});
  ZUVI_RETURN_IF_ERROR(sink.CheckCanvas(heif->heif_image_handle_get_width(handle.get()),
                                        heif->heif_image_handle_get_height(handle.get())));

  std::unique_ptr<heif_decoding_options, OptionsDeleter> opts(heif->heif_decoding_options_alloc(),
                                                              {heif});
  if (!opts) return base::Err(sink.Bad("cannot allocate options"));
  opts->convert_hdr_to_8bit = 1;
  heif_image* raw_image = nullptr;
  err = heif->heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB,
                                heif_chroma_interleaved_RGBA, opts.get());
  if (err.code != heif_error_Ok) return base::Err(Failure(sink, err));
  std::unique_ptr<heif_image, ImageDeleter> image(raw_image, {heif});
  int stride = 0;
  const uint8_t* plane =
      heif->heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  const int w = heif->heif_image_get_width(image.get(), heif_channel_interleaved);
  const int h = heif->heif_image_get_height(image.get(), heif_channel_interleaved);
  if (!plane || stride < w * 4) return base::Err(sink.Bad("no RGBA plane"));
  ZUVI_RETURN_IF_ERROR(sink.CheckCanvas(w, h));
  ZUVI_RETURN_IF_ERROR(sink.Begin(w, h));
  const bool premultiplied = heif->heif_image_handle_is_premultiplied_alpha(handle.get()) != 0;
  ZUVI_RETURN_IF_ERROR(sink.Add(
      plane, w, h, size_t(stride),
      premultiplied ? FrameSink::Layout::kPremultiplied : FrameSink::Layout::kStraight, 0));
  return sink.Finish();
}

}  // namespace zuvi::gui::image_decode
