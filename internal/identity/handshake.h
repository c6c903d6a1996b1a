// Identity hellos, handshake transcripts, possession and pairing proofs, object records and relay
// signature checks. Byte strings are concatenated without separators; lengths and numbers are
// big-endian.
//
// Thread safety: plain values and pure functions (apart from the random source); any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "internal/identity/identity.h"

namespace zuvi::identity {

// Role bytes of the possession proof.
inline constexpr uint8_t kRoleInitiator = 'I';
inline constexpr uint8_t kRoleResponder = 'R';
// The tag byte the peer handshake passes to Transcript.
inline constexpr uint8_t kHandshakeTag = 1;

inline constexpr uint8_t kBaseVersion = 1;
inline constexpr uint8_t kRuntimeVersion = 2;
inline constexpr size_t kMaxBindingSize = 256;

struct Hello {
  // Protocol versions the sender speaks: {1}, or {1, 2} in a runtime hello.
  std::vector<uint8_t> versions;
  // The sender's Ed25519 public key.
  std::vector<uint8_t> pk;
  // Random, except that a runtime hello carries its generation big-endian in bytes 24 to 31.
  std::array<uint8_t, 32> nonce{};

  // count (1 byte, the list length cut to 8 bits), the versions, pk, nonce.
  std::vector<uint8_t> Encode() const;
  // The runtime generation for the negotiated version: 0 unless version is 2.
  uint64_t RuntimeGeneration(uint8_t version) const;
};

// A hello with the base version list, a copy of pk and a fresh random nonce.
base::Result<Hello> NewHello(std::span<const uint8_t> pk);
// As NewHello; a non-zero generation adds version 2 and is written into nonce bytes 24 to 31.
base::Result<Hello> NewRuntimeHello(std::span<const uint8_t> pk, uint64_t generation);

// SHA-256 of the transcript message. A binding that is empty or longer than 256 bytes, or a hello
// encoding of 65536 bytes or more, gives kErrBadProof.
base::Result<Digest> Transcript(uint8_t tag, std::span<const uint8_t> binding,
                                std::span<const uint8_t> first_hello,
                                std::span<const uint8_t> second_hello);

// Checks a possession proof made by Identity::Prove; every failure is kErrBadProof.
base::Status VerifyProof(std::span<const uint8_t> pk, uint8_t role,
                         std::span<const uint8_t> signature, const Digest& transcript);

// HMAC-SHA-256 keyed with the pairing secret over the pair-token label and the transcript.
Digest PairProof(std::span<const uint8_t> secret, const Digest& transcript);
// Recomputes the pairing proof and compares in constant time; kErrBadPairProof on any difference.
base::Status VerifyPairProof(std::span<const uint8_t> secret, std::span<const uint8_t> proof,
                             const Digest& transcript);

// The object record that SignObject signs: label, name length (2), name, device ID length (2),
// device ID, first (8), second (8), digest (32). A name or device ID of 65536 bytes or more cannot
// be carried and gives an error.
base::Result<std::vector<uint8_t>> ObjectMsg(std::span<const uint8_t> name,
                                             std::string_view device_id, uint64_t first,
                                             uint64_t second, const Digest& digest);

// True exactly when signature verifies over the relay-profile label and profile; false for a key
// that is not 32 bytes.
bool VerifyRelayProfile(std::span<const uint8_t> pk, std::span<const uint8_t> profile,
                        std::span<const uint8_t> signature);

// Ed25519 verification of signature over label followed by message; false for a malformed key or
// signature.
bool VerifyLabeled(std::span<const uint8_t> pk, std::string_view label,
                   std::span<const uint8_t> message, std::span<const uint8_t> signature);

}  // namespace zuvi::identity
