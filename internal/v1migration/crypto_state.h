// The unlocked key material of one previous-version source: the master key, the content keys of
// the catalog, and the opening of protected values (sealed envelopes and keyed "QXP3" records).
//
// Thread safety: a CryptoState is used by one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "internal/v1migration/secret.h"

namespace zuvi::v1migration {

inline constexpr size_t kMaxCatalogGroups = 128;
inline constexpr size_t kMaxGroupKeys = 1024;
inline constexpr size_t kMaxCatalogKeys = 4096;
inline constexpr size_t kKeyedHeaderSize = 41;  // magic to nonce, before the key ID
inline constexpr size_t kMinKeyedRecordSize = 58;

struct ContentKey {
  std::string group;
  std::string space;
  uint64_t epoch = 0;
  SecretBytes key;
};

struct CryptoState {
  SecretBytes master;
  std::map<std::string, ContentKey, std::less<>> keys;
  std::string database;
  std::string blob_root;
  std::string source_id;
  bool v3 = false;
  std::string profile_id;

  CryptoState() = default;
  CryptoState(CryptoState&&) = default;
  CryptoState& operator=(CryptoState&&) = default;
  ~CryptoState() { Close(); }

  // Wipes the master key and every content key.
  void Close();

  // Adds the keys of a catalog plaintext; every defect is kErrSourceFormat (keys added before it
  // stay until Close).
  base::Status LoadCatalog(std::span<const uint8_t> plaintext);

  // Opens a protected value with the caller's associated data: a sealed envelope with the master
  // key unless it begins with "QXP3", else a keyed record with its catalog key.
  base::Result<SecretBytes> Open(std::span<const uint8_t> value,
                                 std::span<const uint8_t> aad) const;
};

// The associated data of a keyed blob: every length and number little-endian 64-bit.
std::vector<uint8_t> KeyedAAD(std::string_view space, uint64_t epoch, std::string_view key_id,
                              std::span<const uint8_t> context);

// The digest input of a catalog group before its keys (label, names, key count) and of one key;
// exposed so that known answers can be checked.
void AppendGroupDigestHead(std::vector<uint8_t>& out, std::string_view group,
                           std::string_view space, uint64_t key_count);

// Whether text is "blake3v1:" with 64 hexadecimal digits (either case) naming digest.
bool MatchesContentHash(std::string_view text, std::span<const uint8_t> digest);

// SHA-256 of data.
std::array<uint8_t, 32> Sha256(std::span<const uint8_t> data);

}  // namespace zuvi::v1migration
