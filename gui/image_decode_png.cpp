// PNG through libpng's simplified reader, which keeps libpng's error jumps inside the library.
#include <png.h>

#include <vector>

#include "gui/image_decode_internal.h"

namespace zuvi::gui::image_decode {

base::Result<std::shared_ptr<const Image>> DecodePng(std::span<const uint8_t> bytes,
                                                     const DecodeOptions& options) {
  FrameSink sink(options, "PNG");
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    base::Error err = sink.Bad(image.message);
    png_image_free(&image);
    return base::Err(std::move(err));
  }
  auto ok = sink.CheckCanvas(image.width, image.height);
  if (ok) ok = sink.Begin(int(image.width), int(image.height));
  if (!ok) {
    png_image_free(&image);
    return base::Err(std::move(ok).error());
  }
  image.format = PNG_FORMAT_RGBA;
  const size_t stride = size_t(image.width) * 4;
  std::vector<uint8_t> pixels;
  try {
    pixels.resize(stride * image.height);
  } catch (...) {
    png_image_free(&image);
    throw;
  }
  // Frees the reader on success and on failure.
  if (!png_image_finish_read(&image, nullptr, pixels.data(), png_int_32(stride), nullptr)) {
    return base::Err(sink.Bad(image.message));
  }
  ZUVI_RETURN_IF_ERROR(sink.Add(pixels.data(), int(image.width), int(image.height), stride,
                                FrameSink::Layout::kStraight, 0));
  return sink.Finish();
}

}  // namespace zuvi::gui::image_decode
