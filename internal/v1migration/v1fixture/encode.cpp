#include "internal/v1migration/v1fixture/encode.h"

#include <argon2.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <sodium.h>
#include <zstd.h>

#include <cstdio>
#include <stdexcept>

#include "base/encoding.h"
#include "internal/blake3/blake3.h"
#include "internal/v1migration/labels/labels.h"

namespace zuvi::v1fixture {

namespace labels = v1migration::labels;

Bytes Rng::Take(size_t n) {
  Bytes out;
  while (out.size() < n) {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    for (int i = 0; i < 8 && out.size() < n; ++i) out.push_back(static_cast<uint8_t>(z >> (8 * i)));
  }
  return out;
}

RecordWriter& RecordWriter::Number(uint64_t v) {
  while (v >= 0x80) {
    out_.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out_.push_back(static_cast<uint8_t>(v));
  return *this;
}

RecordWriter& RecordWriter::Vector(std::span<const uint8_t> b) {
  Number(b.size());
  return Fixed(b);
}

RecordWriter& RecordWriter::Text(std::string_view s) { return Vector(B(s)); }

RecordWriter& RecordWriter::Fixed(std::span<const uint8_t> b) {
  out_.insert(out_.end(), b.begin(), b.end());
  return *this;
}

void PutBE64(Bytes& out, uint64_t v) {
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutLE64(Bytes& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put(Bytes& out, std::span<const uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); }
void Put(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

std::string JSONByteArray(std::span<const uint8_t> b) {
  std::string s = "[";
  for (size_t i = 0; i < b.size(); ++i) {
    if (i > 0) s += ',';
    s += std::to_string(b[i]);
  }
  return s + "]";
}

std::string JSONString(std::string_view v) {
  std::string s = "\"";
  for (char c : v) {
    if (c == '"' || c == '\\') {
      s += '\\';
      s += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(c));
      s += buf;
    } else {
      s += c;
    }
  }
  return s + "\"";
}

Bytes Seal(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
           std::span<const uint8_t> plain, std::span<const uint8_t> aad) {
  if (key.size() != 32 || nonce.size() != 24)
    throw std::invalid_argument("seal: key or nonce size");
  Bytes out(plain.size() + 16);
  unsigned long long n = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), &n, plain.data(), plain.size(), aad.data(),
                                             aad.size(), nullptr, nonce.data(), key.data());
  out.resize(n);
  return out;
}

std::string EnvelopeJSON(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                         std::span<const uint8_t> plain, std::span<const uint8_t> aad,
                         int flip_byte) {
  Bytes ct = Seal(key, nonce, plain, aad);
  if (flip_byte >= 0) ct[static_cast<size_t>(flip_byte) % ct.size()] ^= 0x01;
  return "{\"version\":\"V1\",\"aead\":\"XChaCha20Poly1305\",\"nonce\":" + JSONByteArray(nonce) +
         ",\"ciphertext\":" + JSONByteArray(ct) + "}";
}

Bytes HKDF(std::span<const uint8_t> secret, std::span<const uint8_t> salt,
           std::span<const uint8_t> info) {
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
  Bytes out(32);
  size_t len = out.size();
  const uint8_t empty = 0;
  if (pctx == nullptr || EVP_PKEY_derive_init(pctx) <= 0 ||
      EVP_PKEY_CTX_set_hkdf_md(pctx, EVP_sha256()) <= 0 ||
      EVP_PKEY_CTX_set1_hkdf_key(pctx, secret.empty() ? &empty : secret.data(),
                                 static_cast<int>(secret.size())) <= 0 ||
      EVP_PKEY_CTX_set1_hkdf_salt(pctx, salt.empty() ? &empty : salt.data(),
                                  static_cast<int>(salt.size())) <= 0 ||
      EVP_PKEY_CTX_add1_hkdf_info(pctx, info.empty() ? &empty : info.data(),
                                  static_cast<int>(info.size())) <= 0 ||
      EVP_PKEY_derive(pctx, out.data(), &len) <= 0) {
    EVP_PKEY_CTX_free(pctx);
    throw std::runtime_error("hkdf failed");
  }
  EVP_PKEY_CTX_free(pctx);
  return out;
}

Bytes SHA256(std::span<const uint8_t> data) {
  Bytes out(32);
  crypto_hash_sha256(out.data(), data.data(), data.size());
  return out;
}

Bytes Argon2id(std::string_view passphrase, std::span<const uint8_t> salt, uint32_t iters,
               uint32_t mem_kib, uint32_t lanes) {
  Bytes out(32);
  if (argon2id_hash_raw(iters, mem_kib, lanes, passphrase.data(), passphrase.size(), salt.data(),
                        salt.size(), out.data(), out.size()) != ARGON2_OK) {
    throw std::runtime_error("argon2id failed");
  }
  return out;
}

Bytes GroupDigest(const CatalogGroup& g) {
  Bytes in;
  Put(in, labels::kCatalogGroup);
  PutBE64(in, g.name.size());
  Put(in, g.name);
  PutBE64(in, g.space.size());
  Put(in, g.space);
  PutBE64(in, g.keys.size());
  for (const CatalogKey& k : g.keys) {
    PutBE64(in, k.id.size());
    Put(in, k.id);
    PutBE64(in, k.epoch);
    PutBE64(in, k.key.size());
    Put(in, k.key);
  }
  return SHA256(in);
}

Bytes CatalogRecord(const std::vector<CatalogGroup>& groups, bool corrupt_digest) {
  RecordWriter w;
  w.Number(1).Number(7).Number(groups.size());
  bool first = true;
  for (const CatalogGroup& g : groups) {
    w.Text(g.name).Text(g.space).Number(g.keys.size());
    for (const CatalogKey& k : g.keys) w.Text(k.id).Number(k.epoch).Vector(k.key);
    Bytes digest = GroupDigest(g);
    if (first && corrupt_digest) digest[5] ^= 0x40;
    first = false;
    w.Fixed(digest);
  }
  return w.bytes();
}

namespace {

void PutPrefixedBE(Bytes& out, std::span<const uint8_t> b) {
  PutBE64(out, b.size());
  Put(out, b);
}

}  // namespace

Bytes KeyedRecordAAD(const CatalogGroup& group, const CatalogKey& key,
                     std::span<const uint8_t> aad) {
  Bytes epoch;
  PutBE64(epoch, key.epoch);
  Bytes full;
  PutPrefixedBE(full, B(labels::kContentData));
  PutPrefixedBE(full, Bytes{0, 3});
  PutPrefixedBE(full, B("XChaCha20Poly1305"));
  PutPrefixedBE(full, B(group.name));
  PutPrefixedBE(full, B(key.id));
  PutPrefixedBE(full, epoch);
  PutPrefixedBE(full, B(labels::kContentPurpose));
  PutPrefixedBE(full, aad);
  return full;
}

Bytes KeyedRecord(const CatalogGroup& group, const CatalogKey& key, std::span<const uint8_t> nonce,
                  std::span<const uint8_t> plain, std::span<const uint8_t> aad) {
  Bytes info;
  PutPrefixedBE(info, B(labels::kContentKey));
  PutPrefixedBE(info, B(labels::kContentPurpose));
  const Bytes object_key = HKDF(key.key, B(group.name), info);
  Bytes out;
  Put(out, "QXP3");
  out.push_back(0);
  out.push_back(3);
  out.push_back(1);
  out.push_back(static_cast<uint8_t>(key.id.size() >> 8));
  out.push_back(static_cast<uint8_t>(key.id.size()));
  PutBE64(out, key.epoch);
  Put(out, nonce);
  Put(out, key.id);
  Put(out, Seal(object_key, nonce, plain, KeyedRecordAAD(group, key, aad)));
  return out;
}

Bytes BlobKeyedAAD(std::string_view space, uint64_t epoch, std::string_view key_id,
                   std::span<const uint8_t> context) {
  Bytes out;
  auto prefixed = [&out](std::span<const uint8_t> b) {
    PutLE64(out, b.size());
    Put(out, b);
  };
  prefixed(B(labels::kKeyEpoch));
  prefixed(B(labels::kBlobFormat));
  prefixed(B(space));
  PutLE64(out, epoch);
  prefixed(B(key_id));
  prefixed(B(labels::kContentPurpose));
  prefixed(context);
  return out;
}

Bytes Zstd(std::span<const uint8_t> data) {
  Bytes out(ZSTD_compressBound(data.size()));
  const size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  if (ZSTD_isError(n)) throw std::runtime_error("zstd failed");
  out.resize(n);
  return out;
}

Bytes QXFSColumn(std::span<const uint8_t> master, std::span<const uint8_t> nonce,
                 std::string_view text, std::string_view aad) {
  const Bytes key = HKDF(master, B(labels::kFileSetSalt), B(labels::kFileSet));
  Bytes out;
  Put(out, "QXFS");
  out.push_back(1);
  Put(out, nonce);
  Put(out, Seal(key, nonce, B(text), B(aad)));
  return out;
}

std::string Blake3Hash(std::span<const uint8_t> data) {
  return "blake3v1:" + blake3::Hex(blake3::Sum(data));
}

}  // namespace zuvi::v1fixture
