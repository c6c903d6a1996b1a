// TIFF through libtiff, read through the budgeted source; the images whose alpha libtiff's RGBA
// interface gets wrong are read sample by sample (platform/imagelibs/tiff_samples.h). libtiff's
// messages go to per-open handlers that keep the first error instead of printing.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "internal/imagepreview/codec_internal.h"
#include "platform/imagelibs/tiff.h"
#include "platform/imagelibs/tiff_samples.h"

namespace zuvi::imagepreview {
namespace {

using platform::imagelibs::ReadTiffSamples;
using platform::imagelibs::TiffApi;
using platform::imagelibs::TiffSampleLayout;
using platform::imagelibs::TiffSamplesLayout;

// The most libtiff may allocate at once, and the most the strips or tiles read at once may hold.
constexpr tmsize_t kMaxAllocBytes = tmsize_t{256} << 20;

struct TiffIO {
  const TiffApi* tiff;
  Source* source;
  std::optional<base::Error> read_error;  // a failed read of the source, passed through as is
  std::string message;                    // libtiff's first error message
};

tmsize_t ReadProc(thandle_t h, void* buf, tmsize_t size) {
  auto* io = static_cast<TiffIO*>(h);
  if (size <= 0) return 0;
  size_t done = 0;
  auto* out = static_cast<uint8_t*>(buf);
  while (done < static_cast<size_t>(size)) {
    auto n = io->source->Read({out + done, static_cast<size_t>(size) - done});
    if (!n) {
      if (!n.error().Is(base::kErrEOF) && !io->read_error) io->read_error = std::move(n).error();
      break;
    }
    done += *n;
  }
  return static_cast<tmsize_t>(done);
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return -1; }

toff_t SeekProc(thandle_t h, toff_t off, int whence) {
  auto* io = static_cast<TiffIO*>(h);
  int64_t base = 0;
  if (whence == SEEK_CUR) base = io->source->offset();
  if (whence == SEEK_END) base = io->source->size();
  const int64_t target = base + static_cast<int64_t>(off);
  // Seeking past the end is allowed by the interface; reads there simply find nothing.
  const int64_t clamped = std::min(std::max<int64_t>(target, 0), io->source->size());
  if (!io->source->Seek(clamped)) return static_cast<toff_t>(-1);
  return static_cast<toff_t>(target < 0 ? 0 : target);
}

int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t h) {
  return static_cast<toff_t>(static_cast<TiffIO*>(h)->source->size());
}

int OnError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* io = static_cast<TiffIO*>(user);
  if (io->message.empty()) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    io->message = std::string(module != nullptr ? module : "tiff") + ": " + buf;
  }
  return 1;
}

int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct Closer {
  const TiffApi* tiff;
  void operator()(TIFF* t) const { tiff->TIFFClose(t); }
};
struct OptionsFree {
  const TiffApi* tiff;
  void operator()(TIFFOpenOptions* o) const { tiff->TIFFOpenOptionsFree(o); }
};

base::Error Failure(const TiffIO& io, std::string_view fallback) {
  if (io.read_error) return *io.read_error;
  return internal::CodecError("tiff", io.message.empty() ? fallback : io.message);
}

// Opens libtiff (io.tiff) and the image.
base::Result<std::unique_ptr<TIFF, Closer>> Open(TiffIO& io) {
  base::Result<const TiffApi*> loaded = platform::imagelibs::Tiff();
  if (!loaded) {
    return base::Err(base::Error(kErrUnsupportedFormat, "tiff: " + loaded.error().message()));
  }
  const TiffApi* tiff = io.tiff = *loaded;
  std::unique_ptr<TIFFOpenOptions, OptionsFree> opts(tiff->TIFFOpenOptionsAlloc(), {tiff});
  tiff->TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), OnError, &io);
  tiff->TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), OnWarning, &io);
  tiff->TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), kMaxAllocBytes);
  std::unique_ptr<TIFF, Closer> tif(
      tiff->TIFFClientOpenExt("image", "rm", &io, ReadProc, WriteProc, SeekProc, CloseProc,
                              SizeProc, nullptr, nullptr, opts.get()),
      {tiff});
  if (!tif) return base::Err(Failure(io, "cannot read the header"));
  return tif;
}

}  // namespace

base::Result<Header> TiffPreviewConfig(Source& source) {
  TiffIO io{nullptr, &source, std::nullopt, {}};
  ZUVI_ASSIGN_OR_RETURN(auto tif, Open(io));
  const TiffApi& tiff = *io.tiff;
  uint32_t width = 0, height = 0;
  uint16_t bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISBLACK, extra_count = 0;
  uint16_t* extra = nullptr;
  if (tiff.TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) != 1 ||
      tiff.TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height) != 1) {
    return base::Err(Failure(io, "missing image size"));
  }
  tiff.TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  tiff.TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  tiff.TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
  tiff.TIFFGetFieldDefaulted(tif.get(), TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
  Header h;
  h.width = width;
  h.height = height;
  const bool alpha = extra_count > 0 && extra != nullptr;
  switch (photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
      h.model = bits == 16 ? ColorModel::kGray16 : ColorModel::kGray;
      break;
    case PHOTOMETRIC_RGB:
      if (bits == 16) {
        h.model = alpha && extra[0] == EXTRASAMPLE_UNASSALPHA ? ColorModel::kNRGBA16
                                                              : ColorModel::kRGBA16;
      } else {
        h.model = alpha ? ColorModel::kRGBA : ColorModel::kRGB;
      }
      break;
    case PHOTOMETRIC_PALETTE:
      h.model = ColorModel::kPaletted;
      break;
    case PHOTOMETRIC_SEPARATED:
      h.model = ColorModel::kCMYK;
      break;
    case PHOTOMETRIC_YCBCR:
      h.model = ColorModel::kYCbCr;
      break;
    default:
      h.model = ColorModel::kOther;
      break;
  }
  if (h.model == ColorModel::kGray16 || h.model == ColorModel::kRGBA16 ||
      h.model == ColorModel::kNRGBA16) {
    return base::Err(kErrTIFFDepth);
  }
  return h;
}

namespace {

base::Result<Image> DecodeTIFF(Source& source) {
  TiffIO io{nullptr, &source, std::nullopt, {}};
  ZUVI_ASSIGN_OR_RETURN(auto tif, Open(io));
  const TiffApi& tiff = *io.tiff;
  uint32_t width = 0, height = 0;
  tiff.TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
  tiff.TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
  char why[1024] = {0};
  if (tiff.TIFFRGBAImageOK(tif.get(), why) != 1) {
    return base::Err(internal::CodecError("tiff", why));
  }
  ZUVI_ASSIGN_OR_RETURN(Image img, internal::NewImage(width, height));
  if (std::optional<TiffSampleLayout> layout = TiffSamplesLayout(tiff, tif.get())) {
    base::Status read =
        ReadTiffSamples(tiff, tif.get(), *layout, width, height, kMaxAllocBytes, img.rgba);
    if (!read) return base::Err(Failure(io, read.error().message()));
    if (io.read_error) return base::Err(std::move(*io.read_error));
    return img;
  }
  // The raster holds one packed ABGR word per pixel, which on a little-endian machine is R, G, B,
  // A in memory; it is copied out so the image keeps its plain byte layout on any machine.
  std::vector<uint32_t> raster(size_t(width) * height);
  if (tiff.TIFFReadRGBAImageOriented(tif.get(), width, height, raster.data(), ORIENTATION_TOPLEFT,
                                     0) != 1) {
    return base::Err(Failure(io, "cannot decode the image"));
  }
  if (io.read_error) return base::Err(std::move(*io.read_error));
  for (size_t i = 0; i < raster.size(); ++i) {
    const uint32_t p = raster[i];
    uint8_t* out = img.rgba.data() + i * 4;
    out[0] = static_cast<uint8_t>(TIFFGetR(p));
    out[1] = static_cast<uint8_t>(TIFFGetG(p));
    out[2] = static_cast<uint8_t>(TIFFGetB(p));
    out[3] = static_cast<uint8_t>(TIFFGetA(p));
    // libtiff hands out premultiplied colour; the image keeps straight alpha.
    if (out[3] != 0 && out[3] != 255) {
      for (int c = 0; c < 3; ++c) {
        out[c] = static_cast<uint8_t>(std::min(255, out[c] * 255 / out[3]));
      }
    }
  }
  return img;
}

}  // namespace

const Codec& TIFFCodec() {
  static const Codec codec{TiffPreviewConfig, DecodeTIFF};
  return codec;
}

}  // namespace zuvi::imagepreview
