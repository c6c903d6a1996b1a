// Encoders of the previous version's formats, written for test fixtures: the compact record
// encoding, JSON byte arrays, sealed envelopes, keyed "QXP3" records, "QXBL" blob files, "QXFS"
// columns and the content-key catalog.
//
// Thread safety: the functions keep no state; a Rng belongs to one thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zuvi::v1fixture {

using Bytes = std::vector<uint8_t>;

inline Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Reproducible bytes from a seed (SplitMix64).
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  Bytes Take(size_t n);

 private:
  uint64_t state_;
};

// The compact record encoding.
class RecordWriter {
 public:
  RecordWriter& Number(uint64_t v);
  RecordWriter& Vector(std::span<const uint8_t> b);
  RecordWriter& Text(std::string_view s);
  RecordWriter& Fixed(std::span<const uint8_t> b);
  const Bytes& bytes() const { return out_; }

 private:
  Bytes out_;
};

void PutBE64(Bytes& out, uint64_t v);
void PutLE64(Bytes& out, uint64_t v);
void Put(Bytes& out, std::span<const uint8_t> b);
void Put(Bytes& out, std::string_view s);

std::string JSONByteArray(std::span<const uint8_t> b);
std::string JSONString(std::string_view s);

// XChaCha20-Poly1305 sealing (ciphertext with its tag).
Bytes Seal(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
           std::span<const uint8_t> plain, std::span<const uint8_t> aad);
// A sealed envelope as JSON; flip_byte >= 0 flips that ciphertext byte after sealing.
std::string EnvelopeJSON(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                         std::span<const uint8_t> plain, std::span<const uint8_t> aad,
                         int flip_byte = -1);

Bytes HKDF(std::span<const uint8_t> secret, std::span<const uint8_t> salt,
           std::span<const uint8_t> info);
Bytes SHA256(std::span<const uint8_t> data);
Bytes Argon2id(std::string_view passphrase, std::span<const uint8_t> salt, uint32_t iters,
               uint32_t mem_kib, uint32_t lanes);

// A catalog key as the writer knows it.
struct CatalogKey {
  std::string id;
  uint64_t epoch = 0;
  Bytes key;
};
struct CatalogGroup {
  std::string name;
  std::string space;
  std::vector<CatalogKey> keys;
};
// The catalog plaintext; corrupt_digest flips a byte of the first group's digest.
Bytes CatalogRecord(const std::vector<CatalogGroup>& groups, bool corrupt_digest = false);
Bytes GroupDigest(const CatalogGroup& group);

// A keyed protected record sealed with a catalog key of group.
Bytes KeyedRecord(const CatalogGroup& group, const CatalogKey& key, std::span<const uint8_t> nonce,
                  std::span<const uint8_t> plain, std::span<const uint8_t> aad);
// The associated data of a keyed record (the context is the caller's associated data).
Bytes KeyedRecordAAD(const CatalogGroup& group, const CatalogKey& key,
                     std::span<const uint8_t> aad);
// The associated data of a "QXBL" version 2 blob.
Bytes BlobKeyedAAD(std::string_view space, uint64_t epoch, std::string_view key_id,
                   std::span<const uint8_t> context);

Bytes Zstd(std::span<const uint8_t> data);

// An earlier-layout file-list column.
Bytes QXFSColumn(std::span<const uint8_t> master, std::span<const uint8_t> nonce,
                 std::string_view text, std::string_view aad);

std::string Blake3Hash(std::span<const uint8_t> data);  // "blake3v1:<hex>"

}  // namespace zuvi::v1fixture
