// The building blocks of the relay's byte layouts: length-prefixed fields, relay base64, and the
// SHA-256, HMAC-SHA256, HKDF-SHA256 and AES-256-GCM primitives (OpenSSL) they are hashed, keyed
// and sealed with.
//
// Thread safety: pure functions, callable from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zuvi::relaycrypto {

using Bytes = std::vector<uint8_t>;
using Hash32 = std::array<uint8_t, 32>;

// Longest length-prefixed field: the 2-byte length's range.
inline constexpr size_t kMaxFieldBytes = 65535;

// A 2-byte big-endian length followed by data; fails (kErrInvalidInput) above kMaxFieldBytes.
base::Result<Bytes> Field(std::span<const uint8_t> data);
base::Result<Bytes> Field(std::string_view text);
// Appends the field form of data to out; false (out unchanged) when data is too long.
bool AppendField(Bytes& out, std::span<const uint8_t> data);
bool AppendField(Bytes& out, std::string_view text);
// The pieces one after another.
Bytes Cat(std::initializer_list<std::span<const uint8_t>> pieces);

void AppendBytes(Bytes& out, std::span<const uint8_t> data);
void AppendText(Bytes& out, std::string_view text);
void AppendU32(Bytes& out, uint32_t v);
void AppendU64(Bytes& out, uint64_t v);

// Relay base64: the URL-safe alphabet without padding; decoding refuses '=', '+' and '/'.
std::string EncodeRelayBase64(std::span<const uint8_t> data);
base::Result<Bytes> DecodeRelayBase64(std::string_view text);

Hash32 Sha256(std::span<const uint8_t> data);
Hash32 Sha256(std::string_view data);
Hash32 HmacSha256(std::span<const uint8_t> key, std::span<const uint8_t> data);

// RFC 5869 HKDF-SHA256 of length bytes (1 to 255 * 32).
base::Result<Bytes> HkdfSha256(std::span<const uint8_t> ikm, std::span<const uint8_t> salt,
                               std::span<const uint8_t> info, size_t length);

inline constexpr size_t kGcmTagBytes = 16;

// AES-256-GCM with a 12-byte nonce; the output is the ciphertext followed by the 16-byte tag.
// Key and nonce of another length give kErrInvalidInput; a platform failure its own error.
base::Result<Bytes> AesGcmSeal(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                               std::span<const uint8_t> aad, std::span<const uint8_t> plaintext);
// The same sealing into out, which holds exactly plaintext.size() + kGcmTagBytes bytes and does
// not overlap plaintext (else kErrInvalidInput, out unchanged): no memory is allocated for the
// bytes, so one buffer serves any number of seals.
base::Status AesGcmSealInto(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                            std::span<const uint8_t> aad, std::span<const uint8_t> plaintext,
                            std::span<uint8_t> out);

// One AES-256-GCM key made ready once (its schedule expanded once) for any number of seals into
// the caller's memory, each ciphertext hashed with SHA-256 block by block while the block is
// still in cache, so that sealing and hashing read the bytes from memory once.
//
// Thread safety: one thread at a time; give each thread its own.
class GcmHashSealer {
 public:
  // kErrInvalidInput for a key of another length than 32; a platform failure its own error.
  static base::Result<GcmHashSealer> New(std::span<const uint8_t> key);

  // The bytes AesGcmSealInto seals into out, under the same refusals (out unchanged), and the
  // SHA-256 of out.
  base::Result<Hash32> SealInto(std::span<const uint8_t> nonce, std::span<const uint8_t> aad,
                                std::span<const uint8_t> plaintext, std::span<uint8_t> out);

 private:
  struct FreeCipher {
    void operator()(void* ctx) const;
  };
  struct FreeDigest {
    void operator()(void* ctx) const;
  };
  std::unique_ptr<void, FreeCipher> cipher_;
  std::unique_ptr<void, FreeDigest> digest_;
};

// The plaintext, or kErrDecryption when the input is shorter than the tag or not authentic.
base::Result<Bytes> AesGcmOpen(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                               std::span<const uint8_t> aad, std::span<const uint8_t> sealed);
// The same, opened in place: the first sealed.size() - 16 bytes of sealed become the plaintext,
// returned as a span of them. On kErrDecryption for an input that is not authentic those bytes are
// zeroed, so no unauthenticated plaintext is left in them.
base::Result<std::span<uint8_t>> AesGcmOpenInPlace(std::span<const uint8_t> key,
                                                   std::span<const uint8_t> nonce,
                                                   std::span<const uint8_t> aad,
                                                   std::span<uint8_t> sealed);

// RFC 7748 X25519 (libsodium): the public key of a private key, and the shared secret of a
// private and a public key; kErrInvalidKey when the result is all zero.
base::Result<Hash32> X25519Base(std::span<const uint8_t> private_key);
base::Result<Hash32> X25519(std::span<const uint8_t> private_key,
                            std::span<const uint8_t> public_key);

// Every byte compared; true when equal (lengths included).
bool ConstantTimeEqual(std::span<const uint8_t> a, std::span<const uint8_t> b);

}  // namespace zuvi::relaycrypto
