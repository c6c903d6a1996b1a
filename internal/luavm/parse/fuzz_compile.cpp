// libFuzzer entry: any byte string must either compile or give an error value, never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/luavm/compile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view source(reinterpret_cast<const char*>(data), size);
  auto proto = zuvi::luavm::CompileSource(source, "fuzz");
  if (proto) (void)(*proto)->String();
  return 0;
}
