// Test support for the relay's longest listings: a transfer's envelope of the longest kind (4,096
// chunk hashes, about 190 KB of listing), and the record a presigned create of an envelope stores,
// for writing many of them into a store at once.
#pragma once

#include <cstdint>
#include <string>

#include "base/random.h"
#include "internal/relaycrypto/envelope.h"
#include "internal/relaycrypto/relaycrypto.h"
#include "internal/relayserver/store.h"

namespace zuvi::relay::testing {

// A transfer from sender_id to recipient_id of the largest kind: 4,096 chunks of 256 KiB (1 GiB),
// created at now_ms and valid for lifetime_ms; its keys and hashes are random bytes of their sizes.
inline relaycrypto::Envelope LongestEnvelope(std::string sender_id, std::string recipient_id,
                                             std::string tid, int64_t now_ms,
                                             int64_t lifetime_ms = 600'000) {
  relaycrypto::Envelope env;
  env.v = 1;
  env.transfer_id = std::move(tid);
  env.sender_id = std::move(sender_id);
  env.recipient_id = std::move(recipient_id);
  env.created_ms = now_ms;
  env.expires_ms = now_ms + lifetime_ms;
  env.chunk_size = relaycrypto::kMinMultiChunkBytes;
  env.total_chunks = relaycrypto::kMaxChunks;
  env.total_ciphertext_bytes = env.total_chunks * (env.chunk_size + 16);
  env.eph_pub = relaycrypto::EncodeRelayBase64(base::RandomBytes(32));
  env.wrapped_cek = relaycrypto::EncodeRelayBase64(base::RandomBytes(48));
  env.sig = relaycrypto::EncodeRelayBase64(base::RandomBytes(64));
  for (int64_t i = 0; i < env.total_chunks; ++i) {
    env.chunk_hashes.push_back(relaycrypto::EncodeRelayBase64(base::RandomBytes(32)));
  }
  return env;
}

// The record a presigned create of env into mailbox by the sender of token stores.
inline TransferRecord PresignedRecord(const relaycrypto::Envelope& env, std::string mailbox,
                                      std::string_view token) {
  TransferRecord t;
  t.mailbox = std::move(mailbox);
  t.transfer_id = env.transfer_id;
  t.sender_token_hash = relaycrypto::TokenHash(token);
  t.envelope_json = relaycrypto::EncodeEnvelope(env);
  t.total_chunks = env.total_chunks;
  t.chunk_size = env.chunk_size;
  t.total_bytes = env.total_ciphertext_bytes;
  t.expires_ms = env.expires_ms;
  t.created_ms = env.created_ms;
  t.upload_mode = "presigned";
  return t;
}

}  // namespace zuvi::relay::testing
