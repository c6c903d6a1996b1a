// libFuzzer entry for the video container reader: any bytes must give valid container facts or
// nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/plugins/builtinpreview/parsers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const char* name : {"fuzz.mp4", "fuzz.mkv", "fuzz.avi"}) {
    auto v = zuvi::builtinpreview::ReadVideoPreview(
        bytes, name, static_cast<int64_t>(size),
        std::chrono::steady_clock::now() + std::chrono::seconds(2));
    if (v && !v->Valid()) std::abort();
  }
  return 0;
}
