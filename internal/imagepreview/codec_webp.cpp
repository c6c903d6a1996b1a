// WebP through libwebp. The format is decoded from memory, so the decoder reads the whole file
// through the budgeted source once; the header reader reads only the first bytes.
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "internal/imagepreview/codec_internal.h"

namespace zuvi::imagepreview {
namespace {

// Enough for the RIFF header and the first chunk header of every kind of WebP file.
constexpr int64_t kHeadBytes = 4096;

base::Result<WebPBitstreamFeatures> Features(std::span<const uint8_t> data) {
  WebPBitstreamFeatures f;
  const VP8StatusCode st = WebPGetFeatures(data.data(), data.size(), &f);
  if (st != VP8_STATUS_OK) return base::Err(internal::CodecError("webp", "cannot read the header"));
  return f;
}

base::Result<Header> ReadHeader(Source& source) {
  std::vector<uint8_t> head(static_cast<size_t>(std::min(source.size(), kHeadBytes)));
  ZUVI_RETURN_IF_ERROR(source.ReadFullAt(head, 0));
  ZUVI_ASSIGN_OR_RETURN(const WebPBitstreamFeatures f, Features(head));
  return Header{f.has_alpha ? ColorModel::kRGBA : ColorModel::kRGB, f.width, f.height};
}

struct AnimDeleter {
  void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};

base::Result<Image> DecodeWebP(Source& source) {
  std::vector<uint8_t> data(static_cast<size_t>(source.size()));
  ZUVI_RETURN_IF_ERROR(source.ReadFullAt(data, 0));
  ZUVI_ASSIGN_OR_RETURN(const WebPBitstreamFeatures f, Features(data));
  ZUVI_ASSIGN_OR_RETURN(Image img, internal::NewImage(f.width, f.height));
  const size_t stride = size_t(img.width) * 4;
  if (!f.has_animation) {
    if (WebPDecodeRGBAInto(data.data(), data.size(), img.rgba.data(), img.rgba.size(),
                           static_cast<int>(stride)) == nullptr) {
      return base::Err(internal::CodecError("webp", "cannot decode the image"));
    }
    return img;
  }
  WebPAnimDecoderOptions opts;
  if (!WebPAnimDecoderOptionsInit(&opts)) {
    return base::Err(internal::CodecError("webp", "decoder version mismatch"));
  }
  opts.color_mode = MODE_RGBA;
  opts.use_threads = 0;
  const WebPData wd{data.data(), data.size()};
  std::unique_ptr<WebPAnimDecoder, AnimDeleter> dec(WebPAnimDecoderNew(&wd, &opts));
  if (!dec) return base::Err(internal::CodecError("webp", "cannot read the animation"));
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(dec.get(), &info) ||
      static_cast<int>(info.canvas_width) != img.width ||
      static_cast<int>(info.canvas_height) != img.height) {
    return base::Err(internal::CodecError("webp", "animation canvas differs from the header"));
  }
  uint8_t* frame = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(dec.get(), &frame, &timestamp) || frame == nullptr) {
    return base::Err(internal::CodecError("webp", "cannot decode the first frame"));
  }
  std::copy(frame, frame + img.rgba.size(), img.rgba.begin());
  return img;
}

}  // namespace

const Codec& WebPCodec() {
  static const Codec codec{ReadHeader, DecodeWebP};
  return codec;
}

}  // namespace zuvi::imagepreview
