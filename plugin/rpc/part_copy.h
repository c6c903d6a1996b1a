// Copies a part's bytes from a reader into a data stream: the background task behind every part
// the host sends (sync parts, action and enrichment parts, peer send parts).
//
// Thread safety: one call per stream at a time.
#pragma once

#include <cstdint>

#include "base/io.h"
#include "plugin/rpc/conn.h"

namespace zuvi::plugin::rpc {

enum class CopyOutcome {
  kDone,      // exactly size bytes were sent and the stream ended
  kStopped,   // the stream refused further bytes (released, cancelled or the connection failed)
  kMismatch,  // the reader failed or gave another number of bytes than size; no END was sent
};

CopyOutcome CopyPart(base::Reader& reader, SendStream& stream, uint64_t size);

}  // namespace zuvi::plugin::rpc
