// How the relay shows a transfer: the sealed size each chunk must have, the bitmap of its
// committed chunks, the notice an event stores, and the summary listings and event streams send.
//
// Thread safety: plain functions.
#pragma once

#include <cstdint>
#include <string>

#include "internal/relayserver/store.h"

namespace zuvi::relay {

// The sealed size chunk index must have, from the envelope's counts.
int64_t SealedChunkBytes(const TransferRecord& t, int64_t index);

// The relay base64 bitmap of t's committed chunks (t read with Marks::kAll).
std::string BitmapText(const TransferRecord& t);

// What an event of t stores: the transfer and chunk_index (or -1 for none), so that the log grows
// by a few bytes per chunk; the stream adds the envelope and the state as it sends.
std::string NoticeData(const TransferRecord& t, int64_t chunk_index);

// t's ID, envelope, chunk_index (none when -1), bitmap and expiry as a JSON object: an item of a
// listing (without a chunk) and the data of a streamed event.
std::string SummaryJson(const TransferRecord& t, int64_t chunk_index);

}  // namespace zuvi::relay
