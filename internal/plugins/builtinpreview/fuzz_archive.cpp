// libFuzzer entry for the archive reader: any bytes must give a listing within its limits or
// nothing, never a crash or a read outside the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "internal/plugins/builtinpreview/parsers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zuvi::base::BytesReader r(std::span<const uint8_t>(data, size));
  zuvi::builtinpreview::ArchiveLimits limits;
  limits.max_entries = 2000;
  limits.max_listed = 50;
  auto p = zuvi::builtinpreview::ReadArchivePreview(
      r, "fuzz.zip", std::chrono::steady_clock::now() + std::chrono::seconds(2), limits);
  if (p && p->Entries.size() > limits.max_listed) std::abort();
  return 0;
}
