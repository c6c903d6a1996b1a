#include "internal/v1migration/crypto_state.h"

#include <sodium.h>

#include <array>

#include "base/encoding.h"
#include "internal/v1migration/encoding.h"
#include "internal/v1migration/errors.h"
#include "internal/v1migration/labels/labels.h"

namespace zuvi::v1migration {

std::array<uint8_t, 32> Sha256(std::span<const uint8_t> data) {
  std::array<uint8_t, 32> out{};
  crypto_hash_sha256(out.data(), data.data(), data.size());
  return out;
}

void CryptoState::Close() {
  master.Clear();
  for (auto& [id, key] : keys) key.key.Clear();
  keys.clear();
}

namespace {

void HashBE64(crypto_hash_sha256_state& st, uint64_t v) {
  std::vector<uint8_t> b;
  AppendBE64(b, v);
  crypto_hash_sha256_update(&st, b.data(), b.size());
}

void HashBytes(crypto_hash_sha256_state& st, std::span<const uint8_t> b) {
  crypto_hash_sha256_update(&st, b.data(), b.size());
}

void HashLenPrefixed(crypto_hash_sha256_state& st, std::span<const uint8_t> b) {
  HashBE64(st, b.size());
  HashBytes(st, b);
}

}  // namespace

void AppendGroupDigestHead(std::vector<uint8_t>& out, std::string_view group,
                           std::string_view space, uint64_t key_count) {
  AppendBytes(out, labels::kCatalogGroup);
  AppendBE64(out, group.size());
  AppendBytes(out, group);
  AppendBE64(out, space.size());
  AppendBytes(out, space);
  AppendBE64(out, key_count);
}

base::Status CryptoState::LoadCatalog(std::span<const uint8_t> plaintext) {
  RecordDecoder d(plaintext);
  const uint64_t version = d.Number();
  const uint64_t second = d.Number();
  const uint64_t groups = d.Number();
  if (!d.ok() || version != 1 || second == 0 || groups > kMaxCatalogGroups) {
    return base::Err(kErrSourceFormat);
  }
  for (uint64_t g = 0; g < groups; ++g) {
    const std::string group(d.Text());
    const std::string space(d.Text());
    const uint64_t count = d.Number();
    if (!d.ok() || group.empty() || space.empty() || count < 1 || count > kMaxGroupKeys) {
      return base::Err(kErrSourceFormat);
    }
    crypto_hash_sha256_state st;
    crypto_hash_sha256_init(&st);
    {
      std::vector<uint8_t> head;
      AppendGroupDigestHead(head, group, space, count);
      HashBytes(st, head);
    }
    for (uint64_t k = 0; k < count; ++k) {
      const std::string_view id = d.Text();
      const uint64_t epoch = d.Number();
      const std::span<const uint8_t> key = d.Vector();
      if (!d.ok() || id.empty() || key.size() != kKeySize || keys.size() >= kMaxCatalogKeys ||
          keys.contains(id)) {
        return base::Err(kErrSourceFormat);
      }
      keys.emplace(std::string(id), ContentKey{group, space, epoch, SecretBytes(key)});
      HashLenPrefixed(st, AsBytes(id));
      HashBE64(st, epoch);
      HashLenPrefixed(st, key);
    }
    std::array<uint8_t, 32> want{};
    crypto_hash_sha256_final(&st, want.data());
    const std::span<const uint8_t> got = d.Fixed(32);
    if (!d.ok() || sodium_memcmp(got.data(), want.data(), 32) != 0) {
      return base::Err(kErrSourceFormat);
    }
  }
  return d.Finish();
}

namespace {

void AppendBE64Prefixed(std::vector<uint8_t>& out, std::span<const uint8_t> b) {
  AppendBE64(out, b.size());
  AppendBytes(out, b);
}

}  // namespace

base::Result<SecretBytes> CryptoState::Open(std::span<const uint8_t> value,
                                            std::span<const uint8_t> aad) const {
  if (value.size() < 4 ||
      std::string_view(reinterpret_cast<const char*>(value.data()), 4) != "QXP3") {
    ZUVI_ASSIGN_OR_RETURN(Envelope envelope, ParseEnvelope(value));
    return OpenEnvelope(envelope, master.span(), aad);
  }
  if (value.size() < kMinKeyedRecordSize) return base::Err(kErrSourceFormat);
  const uint16_t version = static_cast<uint16_t>((value[4] << 8) | value[5]);
  const uint8_t alg = value[6];
  const size_t id_len = static_cast<size_t>((value[7] << 8) | value[8]);
  if (version != 3 || alg != 1 || id_len == 0 || value.size() < 57 + id_len) {
    return base::Err(kErrSourceFormat);
  }
  const std::span<const uint8_t> epoch_bytes = value.subspan(9, 8);
  const uint64_t epoch = ReadBE64(epoch_bytes);
  const std::span<const uint8_t> nonce = value.subspan(17, kNonceSize);
  const std::string_view key_id(reinterpret_cast<const char*>(value.data() + kKeyedHeaderSize),
                                id_len);
  const std::span<const uint8_t> ciphertext = value.subspan(kKeyedHeaderSize + id_len);

  auto it = keys.find(key_id);
  if (it == keys.end() || it->second.epoch != epoch) return base::Err(kErrContentMissing);
  const ContentKey& ck = it->second;

  std::vector<uint8_t> info;
  AppendBE64Prefixed(info, AsBytes(labels::kContentKey));
  AppendBE64Prefixed(info, AsBytes(labels::kContentPurpose));
  ZUVI_ASSIGN_OR_RETURN(SecretBytes object_key, Derive(ck.key.span(), AsBytes(ck.group), info));

  std::vector<uint8_t> full_aad;
  AppendBE64Prefixed(full_aad, AsBytes(labels::kContentData));
  const uint8_t version_bytes[2] = {0, 3};
  AppendBE64Prefixed(full_aad, version_bytes);
  AppendBE64Prefixed(full_aad, AsBytes("XChaCha20Poly1305"));
  AppendBE64Prefixed(full_aad, AsBytes(ck.group));
  AppendBE64Prefixed(full_aad, AsBytes(key_id));
  AppendBE64Prefixed(full_aad, epoch_bytes);
  AppendBE64Prefixed(full_aad, AsBytes(labels::kContentPurpose));
  AppendBE64Prefixed(full_aad, aad);
  auto plain = OpenRaw(object_key.span(), nonce, ciphertext, full_aad);
  if (!plain) return base::Err(kErrContentMissing);
  return plain;
}

std::vector<uint8_t> KeyedAAD(std::string_view space, uint64_t epoch, std::string_view key_id,
                              std::span<const uint8_t> context) {
  std::vector<uint8_t> out;
  auto prefixed = [&out](std::span<const uint8_t> b) {
    AppendLE64(out, b.size());
    AppendBytes(out, b);
  };
  prefixed(AsBytes(labels::kKeyEpoch));
  prefixed(AsBytes(labels::kBlobFormat));
  prefixed(AsBytes(space));
  AppendLE64(out, epoch);
  prefixed(AsBytes(key_id));
  prefixed(AsBytes(labels::kContentPurpose));
  prefixed(context);
  return out;
}

bool MatchesContentHash(std::string_view text, std::span<const uint8_t> digest) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || text.substr(0, colon) != "blake3v1") return false;
  const std::string_view hex = text.substr(colon + 1);
  if (hex.size() != 64 || digest.size() != 32) return false;
  for (size_t i = 0; i < 32; ++i) {
    const int hi = base::HexDigitValue(hex[2 * i]);
    const int lo = base::HexDigitValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0 || ((hi << 4) | lo) != digest[i]) return false;
  }
  return true;
}

}  // namespace zuvi::v1migration
