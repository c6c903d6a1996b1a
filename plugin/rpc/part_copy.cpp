#include "plugin/rpc/part_copy.h"

#include <algorithm>
#include <vector>

namespace zuvi::plugin::rpc {

CopyOutcome CopyPart(base::Reader& reader, SendStream& stream, uint64_t size) {
  constexpr uint64_t kChunk = 65536;
  std::vector<uint8_t> buf(static_cast<size_t>(std::clamp<uint64_t>(size, 1, kChunk)));
  uint64_t sent = 0;
  for (;;) {
    base::Result<size_t> n = reader.Read(buf);
    if (!n) {
      if (!n.error().Is(base::kErrEOF)) return CopyOutcome::kMismatch;
      break;
    }
    if (*n > size - sent) return CopyOutcome::kMismatch;
    if (!stream.Write(std::span<const uint8_t>(buf.data(), *n)).second) {
      return CopyOutcome::kStopped;
    }
    sent += *n;
  }
  if (sent != size) return CopyOutcome::kMismatch;
  return stream.Close() ? CopyOutcome::kDone : CopyOutcome::kStopped;
}

}  // namespace zuvi::plugin::rpc
