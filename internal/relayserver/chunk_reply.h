// A stored chunk's bytes as an answer, for the owner's chunk download and the storage GET.
//
// Thread safety: as the store's.
#pragma once

#include <cstdint>

#include "base/context.h"
#include "base/error.h"
#include "internal/relayserver/http_server.h"
#include "internal/relayserver/store.h"

namespace zuvi::relay {

// The bytes of chunk index of transfer row: sent from their file where the store keeps one and
// from_file, else read whole. kErrNotFound for a chunk never put.
base::Result<Reply> ChunkReply(Store& store, const base::Context& ctx, int64_t row, int64_t index,
                               bool from_file);

}  // namespace zuvi::relay
