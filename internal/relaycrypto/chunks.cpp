#include "internal/relaycrypto/chunks.h"

#include <bit>

#include "internal/relaycrypto/envelope.h"
#include "internal/relaycrypto/labels.h"

namespace zuvi::relaycrypto {

base::Result<ChunkCipher> NewChunkCipher(std::span<const uint8_t> cek, std::string_view transfer_id,
                                         std::string_view sender_id, std::string_view recipient_id,
                                         int64_t count) {
  if (cek.size() != 32 || !ValidTransferID(transfer_id) || sender_id.empty() ||
      recipient_id.empty() || count < 1 || count > kMaxChunks) {
    return base::Err(kErrInvalidInput);
  }
  // Device IDs too long for a field could never be authenticated.
  if (sender_id.size() > kMaxFieldBytes || recipient_id.size() > kMaxFieldBytes) {
    return base::Err(kErrInvalidInput);
  }
  Bytes salt_in;
  AppendText(salt_in, kChunkSaltLabel);
  AppendField(salt_in, transfer_id);
  const Hash32 salt = Sha256(salt_in);
  const auto label = [](std::string_view l) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(l.data()), l.size());
  };
  ZUVI_ASSIGN_OR_RETURN(Bytes key, HkdfSha256(cek, salt, label(kChunkKeyLabel), 32));
  ZUVI_ASSIGN_OR_RETURN(Bytes prefix, HkdfSha256(cek, salt, label(kChunkNonceLabel), 8));
  ChunkCipher c;
  std::copy(key.begin(), key.end(), c.key_.begin());
  std::copy(prefix.begin(), prefix.end(), c.nonce_prefix_.begin());
  c.transfer_id_ = transfer_id;
  c.sender_id_ = sender_id;
  c.recipient_id_ = recipient_id;
  c.count_ = static_cast<uint32_t>(count);
  return c;
}

ChunkCipher::NonceAndAAD ChunkCipher::NonceAndAADFor(uint32_t index) const {
  NonceAndAAD out;
  std::copy(nonce_prefix_.begin(), nonce_prefix_.end(), out.nonce.begin());
  for (int i = 0; i < 4; ++i) out.nonce[8 + i] = static_cast<uint8_t>(index >> (24 - 8 * i));
  AppendText(out.aad, kChunkAADLabel);
  AppendField(out.aad, transfer_id_);
  AppendField(out.aad, sender_id_);
  AppendField(out.aad, recipient_id_);
  AppendU32(out.aad, index);
  AppendU32(out.aad, count_);
  out.aad.push_back(index + 1 == count_ ? 1 : 0);
  return out;
}

base::Result<SealedChunk> ChunkCipher::SealChunk(uint32_t index,
                                                 std::span<const uint8_t> plaintext) const {
  SealedChunk out;
  out.ciphertext.resize(plaintext.size() + kGcmTagBytes);
  ZUVI_ASSIGN_OR_RETURN(out.hash, SealChunkInto(index, plaintext, out.ciphertext));
  return out;
}

base::Result<Hash32> ChunkCipher::SealChunkInto(uint32_t index, std::span<const uint8_t> plaintext,
                                                std::span<uint8_t> out) const {
  if (index >= count_) return base::Err(kErrInvalidInput);
  ZUVI_ASSIGN_OR_RETURN(ChunkSealer sealer, Sealer());
  return sealer.SealInto(index, plaintext, out);
}

base::Result<ChunkSealer> ChunkCipher::Sealer() const {
  ZUVI_ASSIGN_OR_RETURN(GcmHashSealer gcm, GcmHashSealer::New(key_));
  return ChunkSealer(*this, std::move(gcm));
}

base::Result<Hash32> ChunkSealer::SealInto(uint32_t index, std::span<const uint8_t> plaintext,
                                           std::span<uint8_t> out) {
  if (index >= cipher_->count_) return base::Err(kErrInvalidInput);
  const ChunkCipher::NonceAndAAD na = cipher_->NonceAndAADFor(index);
  return gcm_.SealInto(na.nonce, na.aad, plaintext, out);
}

base::Status ChunkCipher::CheckSealed(uint32_t index, std::span<const uint8_t> ciphertext,
                                      std::span<const uint8_t> expected_hash) const {
  if (ciphertext.size() < 16) return base::Err(kErrDecryption);
  const Hash32 actual = Sha256(ciphertext);
  if (!ConstantTimeEqual(actual, expected_hash)) return base::Err(kErrChunkHashMismatch);
  if (index >= count_) return base::Err(kErrInvalidInput);
  return {};
}

base::Result<Bytes> ChunkCipher::OpenChunk(uint32_t index, std::span<const uint8_t> ciphertext,
                                           std::span<const uint8_t> expected_hash) const {
  ZUVI_RETURN_IF_ERROR(CheckSealed(index, ciphertext, expected_hash));
  const NonceAndAAD na = NonceAndAADFor(index);
  return AesGcmOpen(key_, na.nonce, na.aad, ciphertext);
}

base::Result<std::span<uint8_t>> ChunkCipher::OpenChunkInPlace(
    uint32_t index, std::span<uint8_t> ciphertext, std::span<const uint8_t> expected_hash) const {
  ZUVI_RETURN_IF_ERROR(CheckSealed(index, ciphertext, expected_hash));
  const NonceAndAAD na = NonceAndAADFor(index);
  return AesGcmOpenInPlace(key_, na.nonce, na.aad, ciphertext);
}

base::Result<ChunkLayout> ChunkParams(int64_t plaintext_len) {
  if (plaintext_len <= 0) return base::Err(kErrInvalidInput);
  if (plaintext_len <= kMaxSingleChunkBytes) return ChunkLayout{plaintext_len, 1};
  const int64_t count = (plaintext_len + kMultiChunkSize - 1) / kMultiChunkSize;
  if (count > kMaxChunks) return base::Err(kErrInvalidInput);
  return ChunkLayout{kMultiChunkSize, count};
}

Bitmap NewBitmap(int64_t count) {
  if (count < 1 || count > kMaxChunks) return {};
  return Bitmap(static_cast<size_t>((count + 7) / 8), 0);
}

void SetBit(Bitmap& bitmap, int64_t index) {
  if (index < 0 || static_cast<uint64_t>(index / 8) >= bitmap.size()) return;
  bitmap[static_cast<size_t>(index / 8)] |= static_cast<uint8_t>(1u << (index % 8));
}

void ClearBit(Bitmap& bitmap, int64_t index) {
  if (index < 0 || static_cast<uint64_t>(index / 8) >= bitmap.size()) return;
  bitmap[static_cast<size_t>(index / 8)] &= static_cast<uint8_t>(~(1u << (index % 8)));
}

bool HasBit(const Bitmap& bitmap, int64_t index) {
  if (index < 0 || static_cast<uint64_t>(index / 8) >= bitmap.size()) return false;
  return (bitmap[static_cast<size_t>(index / 8)] >> (index % 8)) & 1u;
}

int64_t CountBits(const Bitmap& bitmap, int64_t count) {
  int64_t n = 0;
  for (int64_t i = 0; i < count; ++i) n += HasBit(bitmap, i) ? 1 : 0;
  return n;
}

std::string EncodeBitmap(const Bitmap& bitmap) { return EncodeRelayBase64(bitmap); }

base::Result<Bitmap> DecodeBitmap(std::string_view text, int64_t count) {
  if (count < 1 || count > kMaxChunks) return base::Err(kErrInvalidInput);
  auto raw = DecodeRelayBase64(text);
  if (!raw || raw->size() != static_cast<size_t>((count + 7) / 8)) {
    return base::Err(kErrInvalidInput);
  }
  if (count % 8 != 0) {
    const auto used = static_cast<unsigned>(count % 8);
    if ((raw->back() >> used) != 0) return base::Err(kErrInvalidInput);
  }
  return std::move(*raw);
}

}  // namespace zuvi::relaycrypto
