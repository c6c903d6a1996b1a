// The per-chunk cipher of a relay transfer, chunk sizing and the chunk bitmaps that say which
// chunks exist.
//
// Thread safety: a ChunkCipher never changes after NewChunkCipher; several threads may seal and
// open chunks with one at once. Bitmaps are plain bytes with no locking of their own.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "internal/relaycrypto/errors.h"
#include "internal/relaycrypto/primitives.h"

namespace zuvi::relaycrypto {

inline constexpr int64_t kMultiChunkSize = 1048576;

struct SealedChunk {
  Bytes ciphertext;  // plaintext length plus the 16-byte tag
  Hash32 hash{};     // SHA-256 of the ciphertext
};

class ChunkCipher;

// One thread's sealing of a transfer's chunks: the cipher's key made ready once for every chunk,
// each chunk hashed as it is sealed (GcmHashSealer). It refers to its cipher, which must outlive
// it.
//
// Thread safety: one thread at a time; each sealing thread takes its own from the cipher.
class ChunkSealer {
 public:
  // The bytes and hash ChunkCipher::SealChunkInto gives, under the same refusals.
  base::Result<Hash32> SealInto(uint32_t index, std::span<const uint8_t> plaintext,
                                std::span<uint8_t> out);

 private:
  friend class ChunkCipher;
  ChunkSealer(const ChunkCipher& cipher, GcmHashSealer gcm)
      : cipher_(&cipher), gcm_(std::move(gcm)) {}

  const ChunkCipher* cipher_;
  GcmHashSealer gcm_;
};

class ChunkCipher {
 public:
  // A sealer for one thread; the platform's failure to make the cipher ready as its error.
  base::Result<ChunkSealer> Sealer() const;
  // REQUIRES: index below the chunk count, else kErrInvalidInput.
  base::Result<SealedChunk> SealChunk(uint32_t index, std::span<const uint8_t> plaintext) const;
  // The same chunk sealed into out, which holds exactly plaintext.size() + kGcmTagBytes bytes and
  // does not overlap plaintext (else kErrInvalidInput); the SHA-256 of the ciphertext. The caller
  // owns out and may reuse it for every chunk.
  base::Result<Hash32> SealChunkInto(uint32_t index, std::span<const uint8_t> plaintext,
                                     std::span<uint8_t> out) const;
  // The hash is tested (constant time) before the key touches the bytes: kErrDecryption for a
  // ciphertext shorter than the tag, kErrChunkHashMismatch, kErrInvalidInput for the index, then
  // kErrDecryption.
  base::Result<Bytes> OpenChunk(uint32_t index, std::span<const uint8_t> ciphertext,
                                std::span<const uint8_t> expected_hash) const;
  // The same, opened in the caller's buffer (AesGcmOpenInPlace): the plaintext is the first
  // ciphertext.size() - 16 bytes of it. The buffer holds the ciphertext still after a refusal
  // before the key touched it, and no plaintext after kErrDecryption.
  base::Result<std::span<uint8_t>> OpenChunkInPlace(uint32_t index, std::span<uint8_t> ciphertext,
                                                    std::span<const uint8_t> expected_hash) const;

  uint32_t count() const { return count_; }

 private:
  friend class ChunkSealer;
  friend base::Result<ChunkCipher> NewChunkCipher(std::span<const uint8_t>, std::string_view,
                                                  std::string_view, std::string_view, int64_t);
  struct NonceAndAAD {
    std::array<uint8_t, 12> nonce;
    Bytes aad;
  };
  NonceAndAAD NonceAndAADFor(uint32_t index) const;
  // OpenChunk's tests before the key touches the bytes.
  base::Status CheckSealed(uint32_t index, std::span<const uint8_t> ciphertext,
                           std::span<const uint8_t> expected_hash) const;

  std::array<uint8_t, 32> key_{};
  std::array<uint8_t, 8> nonce_prefix_{};
  std::string transfer_id_;
  std::string sender_id_;
  std::string recipient_id_;
  uint32_t count_ = 0;
};

// Key 32 bytes, a valid transfer ID, non-empty device IDs, count 1 to 4096; else kErrInvalidInput.
base::Result<ChunkCipher> NewChunkCipher(std::span<const uint8_t> cek, std::string_view transfer_id,
                                         std::string_view sender_id, std::string_view recipient_id,
                                         int64_t count);

struct ChunkLayout {
  int64_t chunk_size = 0;
  int64_t count = 0;
};
// One chunk up to 2 MiB of plaintext, otherwise 1 MiB chunks, at most 4096 of them.
base::Result<ChunkLayout> ChunkParams(int64_t plaintext_len);

// Chunk i is bit (i mod 8) of byte i / 8, least significant first.
using Bitmap = Bytes;
// Zeroed, or empty for a count outside 1 to 4096.
Bitmap NewBitmap(int64_t count);
void SetBit(Bitmap& bitmap, int64_t index);
void ClearBit(Bitmap& bitmap, int64_t index);
bool HasBit(const Bitmap& bitmap, int64_t index);
// How many of the indexes 0 to count - 1 are set.
int64_t CountBits(const Bitmap& bitmap, int64_t count);
std::string EncodeBitmap(const Bitmap& bitmap);
// Exactly ceil(count / 8) bytes of relay base64 with no bit set at count or above; otherwise
// kErrInvalidInput.
base::Result<Bitmap> DecodeBitmap(std::string_view text, int64_t count);

}  // namespace zuvi::relaycrypto
