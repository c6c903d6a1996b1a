// The relay transfer envelope: the signed JSON description of one transfer, its canonical byte
// form, sealing for a recipient, verification and the unwrapping of the content key.
//
// Thread safety: pure functions (apart from the random source); a Signer implementation must be
// safe to call from several threads.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "internal/relaycrypto/errors.h"
#include "internal/relaycrypto/primitives.h"

namespace zuvi::identity {
class Identity;
}

namespace zuvi::relaycrypto {

inline constexpr int kEnvelopeVersion = 1;
inline constexpr int64_t kMaxChunks = 4096;
inline constexpr int64_t kMaxSingleChunkBytes = 2097152;
inline constexpr int64_t kMinMultiChunkBytes = 262144;
inline constexpr int64_t kMaxMultiChunkBytes = 4194304;
inline constexpr int64_t kMaxClockLeadMs = 300000;
inline constexpr int64_t kMaxLifetimeMs = 1800000;

struct Envelope {
  int64_t v = 0;
  std::string transfer_id;
  std::string sender_id;
  std::string recipient_id;
  int64_t created_ms = 0;
  int64_t expires_ms = 0;
  int64_t chunk_size = 0;
  int64_t total_chunks = 0;
  int64_t total_ciphertext_bytes = 0;
  std::string eph_pub;      // relay base64, 32 bytes
  std::string wrapped_cek;  // relay base64, 48 bytes
  std::vector<std::string> chunk_hashes;
  std::string sig;  // relay base64, 64 bytes

  bool operator==(const Envelope&) const = default;
};

// Compact JSON, keys in the order above, none left out.
std::string EncodeEnvelope(const Envelope& env);
// Lenient: unknown members ignored. kErrInvalidEnvelope when the text is no such object, or holds
// more than options allow (its nesting, its count of values).
base::Result<Envelope> DecodeEnvelope(
    std::string_view json, const base::json::ReadOptions& options = base::json::kLenient);

struct VerifiedEnvelope {
  Envelope envelope;
  Hash32 eph_pub{};
  std::array<uint8_t, 48> wrapped_cek{};
  std::vector<Hash32> chunk_hashes;
  Bytes body;  // the canonical body recomputed during verification
};

// The device-key operations the relay code needs.
class Signer {
 public:
  virtual ~Signer() = default;
  virtual std::string DeviceID() const = 0;
  virtual std::array<uint8_t, 32> Public() const = 0;
  virtual base::Result<std::array<uint8_t, 32>> RelayX25519Key() const = 0;
  virtual std::array<uint8_t, 64> SignRelayAuth(std::span<const uint8_t> message) const = 0;
  virtual std::array<uint8_t, 64> SignRelayEnvelope(std::span<const uint8_t> message) const = 0;
};

// The device identity as a Signer (it holds the identity alive).
std::shared_ptr<const Signer> IdentitySigner(std::shared_ptr<const identity::Identity> id);

// 16 to 64 characters, each 0-9 or a-f.
bool ValidTransferID(std::string_view id);

// The signed bytes of an envelope; its eph_pub, wrapped_cek, chunk_hashes and sig texts are not
// read (the raw key and hashes are the arguments). Errors: the origin's, kErrInvalidEnvelope.
base::Result<Bytes> CanonicalEnvelopeBody(std::string_view origin, std::span<const uint8_t> eph_pub,
                                          std::span<const Hash32> chunk_hashes,
                                          const Envelope& env);

struct SealParams {
  std::string transfer_id;
  std::span<const uint8_t> recipient_public;  // Ed25519
  int64_t created_ms = 0;
  int64_t expires_ms = 0;
  int64_t chunk_size = 0;
  int64_t total_chunks = 0;
  int64_t total_ciphertext_bytes = 0;
  std::span<const Hash32> chunk_hashes;
  std::span<const uint8_t> cek;  // 32 bytes
  // When not empty, the 32-byte ephemeral X25519 private key to use (tests); otherwise a new one.
  std::span<const uint8_t> ephemeral_private;
};

base::Result<Envelope> SealEnvelope(const Signer* signer, std::string_view origin,
                                    const SealParams& params);

// Checks, in order: origin, version and IDs, the sender key, the time window (now_ms), counts
// and sizes, key and signature encodings, then the signature over the rebuilt body.
base::Result<VerifiedEnvelope> VerifyEnvelope(std::string_view origin,
                                              std::string_view expected_recipient_id,
                                              std::span<const uint8_t> sender_public,
                                              const Envelope& env, int64_t now_ms);

// The 32-byte content key of a verified envelope addressed to signer.
base::Result<Bytes> OpenCEK(const Signer* signer, std::string_view origin,
                            const VerifiedEnvelope& env);

}  // namespace zuvi::relaycrypto
