// TIFF through libtiff's RGBA interface (any photometric and bit depth it converts), the first
// directory only, turned to top-left orientation; the images whose alpha that interface gets
// wrong are read sample by sample (platform/imagelibs/tiff_samples.h). Reads go straight to the
// bytes; libtiff's messages go to this decode's own handlers, never to the process's.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "gui/image_decode_internal.h"
#include "platform/imagelibs/tiff.h"
#include "platform/imagelibs/tiff_samples.h"

namespace zuvi::gui::image_decode {
namespace {

using platform::imagelibs::TiffApi;

struct TiffSource {
  std::span<const uint8_t> bytes;
  uint64_t pos = 0;
  char error[256] = {};
};

tmsize_t Read(thandle_t h, void* buf, tmsize_t size) {
  auto* s = static_cast<TiffSource*>(h);
  if (size <= 0 || s->pos >= s->bytes.size()) return 0;
  size_t n = std::min<uint64_t>(uint64_t(size), s->bytes.size() - s->pos);
  std::memcpy(buf, s->bytes.data() + s->pos, n);
  s->pos += n;
  return tmsize_t(n);
}
tmsize_t Write(thandle_t, void*, tmsize_t) { return 0; }
toff_t Seek(thandle_t h, toff_t off, int whence) {
  auto* s = static_cast<TiffSource*>(h);
  uint64_t base = whence == SEEK_CUR ? s->pos : whence == SEEK_END ? s->bytes.size() : 0;
  if (off > UINT64_MAX - base) return toff_t(-1);
  s->pos = base + off;  // past the end is allowed; reads there give nothing
  return s->pos;
}
int Close(thandle_t) { return 0; }
toff_t SizeOf(thandle_t h) { return static_cast<TiffSource*>(h)->bytes.size(); }
// No mapping: libtiff then only ever reads through Read.
int Map(thandle_t, void**, toff_t*) { return 0; }
void Unmap(thandle_t, void*, toff_t) {}

int OnError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* s = static_cast<TiffSource*>(user);
  if (s->error[0] == '\0') {
    int n = std::snprintf(s->error, sizeof s->error, "%s: ", module ? module : "libtiff");
    if (n > 0 && size_t(n) < sizeof s->error) {
      std::vsnprintf(s->error + n, sizeof s->error - size_t(n), fmt, ap);
    }
  }
  return 1;  // handled: nothing reaches the global handler
}
int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffOptionsDeleter {
  const TiffApi* tiff;
  void operator()(TIFFOpenOptions* o) const { tiff->TIFFOpenOptionsFree(o); }
};
struct TiffCloser {
  const TiffApi* tiff;
  void operator()(TIFF* t) const { tiff->TIFFClose(t); }
};

}  // namespace

base::Result<std::shared_ptr<const Image>> DecodeTiff(std::span<const uint8_t> bytes,
                                                      const DecodeOptions& options) {
  FrameSink sink(options, "TIFF");
  base::Result<const TiffApi*> loaded = platform::imagelibs::Tiff();
  if (!loaded) {
    return base::Err(base::Error(kErrUnsupportedImage,
                                 "gui: unsupported image: TIFF: " + loaded.error().message()));
  }
  const TiffApi* tiff = *loaded;
  TiffSource source{bytes};
  auto fail = [&](std::string_view fallback) {
    return base::Err(sink.Bad(source.error[0] ? std::string_view(source.error) : fallback));
  };
  std::unique_ptr<TIFFOpenOptions, TiffOptionsDeleter> opts(tiff->TIFFOpenOptionsAlloc(), {tiff});
  if (!opts) return base::Err(sink.Bad("cannot allocate options"));
  tiff->TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), OnError, &source);
  tiff->TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), OnWarning, &source);
  // libtiff's own buffers (directories, strips) and the strips or tiles read at once; the pixels
  // are checked against the limit below.
  const tmsize_t max_alloc = tmsize_t(std::max<int64_t>(options.max_pixels * 4, int64_t(16) << 20));
  tiff->TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), max_alloc);
  std::unique_ptr<TIFF, TiffCloser> tif(
      tiff->TIFFClientOpenExt("image", "rm", &source, Read, Write, Seek, Close, SizeOf, Map, Unmap,
                              opts.get()),
      {tiff});
  if (!tif) return fail("cannot open");
  uint32_t w = 0, h = 0;
  if (!tiff->TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w) ||
      !tiff->TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h)) {
    return fail("no image size");
  }
  ZUVI_RETURN_IF_ERROR(sink.CheckCanvas(w, h));
  char why[1024] = {};
  if (!tiff->TIFFRGBAImageOK(tif.get(), why)) {
    return base::Err(kErrUnsupportedImage, std::string("gui: unsupported image: TIFF: ") + why);
  }
  ZUVI_RETURN_IF_ERROR(sink.Begin(int(w), int(h)));
  if (auto layout = platform::imagelibs::TiffSamplesLayout(*tiff, tif.get())) {
    std::vector<uint8_t> pixels(size_t(w) * size_t(h) * 4);
    base::Status read = platform::imagelibs::ReadTiffSamples(*tiff, tif.get(), *layout, w, h,
                                                             size_t(max_alloc), pixels);
    if (!read) return fail(read.error().message());
    ZUVI_RETURN_IF_ERROR(
        sink.Add(pixels.data(), int(w), int(h), size_t(w) * 4, FrameSink::Layout::kStraight, 0));
    return sink.Finish();
  }
  std::vector<uint32_t> raster(size_t(w) * size_t(h));
  if (!tiff->TIFFReadRGBAImageOriented(tif.get(), w, h, raster.data(), ORIENTATION_TOPLEFT, 1)) {
    return fail("cannot read the pixels");
  }
  // Packed ABGR words to R, G, B, A bytes, in place. libtiff gives associated alpha.
  auto* bytes_out = reinterpret_cast<uint8_t*>(raster.data());
  for (size_t i = 0; i < raster.size(); ++i) {
    const uint32_t v = raster[i];
    bytes_out[i * 4 + 0] = uint8_t(TIFFGetR(v));
    bytes_out[i * 4 + 1] = uint8_t(TIFFGetG(v));
    bytes_out[i * 4 + 2] = uint8_t(TIFFGetB(v));
    bytes_out[i * 4 + 3] = uint8_t(TIFFGetA(v));
  }
  ZUVI_RETURN_IF_ERROR(
      sink.Add(bytes_out, int(w), int(h), size_t(w) * 4, FrameSink::Layout::kPremultiplied, 0));
  return sink.Finish();
}

}  // namespace zuvi::gui::image_decode
