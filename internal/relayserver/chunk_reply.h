// A stored chunk as an answer, for the owner's chunk download and the storage GET and HEAD.
//
// Thread safety: as the store's.
#pragma once

#include <cstdint>

#include "base/context.h"
#include "base/error.h"
#include "internal/relayserver/http_server.h"
#include "internal/relayserver/store.h"

namespace zuvi::relay {

// How an answer carries a chunk's bytes.
enum class ChunkBody {
  kWhole,       // read whole into the answer
  kPieces,      // read piece by piece as the answer is sent: it holds none of them itself
  kLengthOnly,  // none read: the length alone, for a HEAD
};

// The answer with the bytes of chunk index of transfer row; kErrNotFound for a chunk never put.
base::Result<Reply> ChunkReply(Store& store, const base::Context& ctx, int64_t row, int64_t index,
                               ChunkBody body);

}  // namespace zuvi::relay
