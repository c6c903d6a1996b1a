// For tests: one transfer sealed as a sender seals it for a recipient's mailbox, chunks and
// envelope, to hand to a relay or a receiver.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/random.h"
#include "internal/relaycrypto/chunks.h"
#include "internal/relaycrypto/relaycrypto.h"

namespace zuvi::relaycrypto::testing {

// One sealed transfer as a sender makes it.
struct Sealed {
  Envelope envelope;
  std::vector<Bytes> chunks;
  std::string transfer_id;
};

// plain sealed by sender for recipient's mailbox at origin, in chunks of chunk_size (0: the
// usual layout), created at now_ms and valid for ten minutes. With wrong_key the chunks are sealed
// under another content key than the envelope carries.
inline Sealed SealFor(const Signer& sender, const Signer& recipient, const std::string& origin,
                      const std::string& tid, const Bytes& plain, int64_t now_ms,
                      int64_t chunk_size = 0, bool wrong_key = false) {
  auto layout = ChunkParams(static_cast<int64_t>(plain.size())).value();
  if (chunk_size > 0) {
    layout.chunk_size = chunk_size;
    layout.count = (static_cast<int64_t>(plain.size()) + chunk_size - 1) / chunk_size;
  }
  const std::vector<uint8_t> cek = base::RandomBytes(32);
  const std::vector<uint8_t> chunk_key = wrong_key ? base::RandomBytes(32) : cek;
  auto cipher =
      NewChunkCipher(chunk_key, tid, sender.DeviceID(), recipient.DeviceID(), layout.count).value();
  Sealed out;
  out.transfer_id = tid;
  std::vector<Hash32> hashes;
  int64_t total = 0;
  for (int64_t i = 0; i < layout.count; ++i) {
    const auto from = static_cast<size_t>(i * layout.chunk_size);
    const size_t to = std::min(plain.size(), from + static_cast<size_t>(layout.chunk_size));
    auto sealed = cipher
                      .SealChunk(static_cast<uint32_t>(i),
                                 std::span<const uint8_t>(plain.data() + from, to - from))
                      .value();
    total += static_cast<int64_t>(sealed.ciphertext.size());
    hashes.push_back(sealed.hash);
    out.chunks.push_back(std::move(sealed.ciphertext));
  }
  const auto rpk = recipient.Public();
  SealParams p;
  p.transfer_id = tid;
  p.recipient_public = rpk;
  p.created_ms = now_ms;
  p.expires_ms = now_ms + 600'000;
  p.chunk_size = layout.chunk_size;
  p.total_chunks = layout.count;
  p.total_ciphertext_bytes = total;
  p.chunk_hashes = hashes;
  p.cek = cek;
  out.envelope = SealEnvelope(&sender, origin, p).value();
  return out;
}

}  // namespace zuvi::relaycrypto::testing
