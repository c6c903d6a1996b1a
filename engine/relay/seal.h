// Sealing one item for one peer: the plaintext header and the part bodies are streamed through
// one chunk buffer per sealing thread, each chunk encrypted under a fresh content key into the
// memory its sink gives and handed on in index order, and the signed envelope made last.
//
// Thread safety: runs on the sending task, which waits for the sealing threads it starts.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "engine/content/content_store.h"
#include "engine/relay/staging.h"
#include "internal/relayclient/types.h"
#include "internal/relaycrypto/envelope.h"
#include "internal/wire/wire.h"

namespace zuvi::engine::relay {

inline constexpr int64_t kOpenPartLimitMs = 30'000;
inline constexpr int64_t kEnvelopeLifetimeMs = 600'000;
// Threads that seal one send at most, where its sink takes several chunks at once.
inline constexpr int64_t kMaxSealWorkers = 4;

struct SealInput {
  const relaycrypto::Signer* signer = nullptr;  // this device
  std::string origin;                           // the carrying relay's origin
  std::string peer_id;
  std::span<const uint8_t> peer_key;  // Ed25519
  std::span<const uint8_t> header;    // the encoded plaintext header
  int64_t chunk_size = 0;
  int64_t count = 0;
  int64_t effective_max = 0;              // ciphertext cap
  std::span<const PartRec* const> parts;  // entry i described by clip.parts[i]
  const wire::Clip* clip = nullptr;
  const PackedImages* packed = nullptr;
};

struct SealedPayload {
  relaycrypto::Envelope envelope;
  relayclient::CreatePreparation prep;  // open and encrypt times
  int64_t ciphertext_bytes = 0;
};

// Each chunk is sealed into the memory sink gives for it, then handed on, in index order. A sink
// that takes several chunks at once has them sealed side by side on up to kMaxSealWorkers threads.
// Errors: the context's end between chunks, internal "random key generation failed", limit_exceeded
// "encrypted payload exceeds relay limit" (after every chunk was handed on), and the errors of
// part opening, the part streams (one shorter than declared included), the cipher, the sink and
// envelope sealing unchanged.
base::Result<SealedPayload> SealRelayPayload(const base::Context& ctx, base::Clock& clock,
                                             const SealInput& in, ChunkSink& sink);

}  // namespace zuvi::engine::relay
