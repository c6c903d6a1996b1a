// libFuzzer entry for the PNG decoder and QR scanner: any bytes must give a valid QR text or
// nothing, within the pixel limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/plugins/builtinpreview/parsers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto text = zuvi::builtinpreview::DecodeQRFromPNG(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (text && !zuvi::builtinpreview::ValidQRText(*text)) std::abort();
  return 0;
}
