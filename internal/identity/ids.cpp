#include <sodium.h>

#include <algorithm>

#include "base/encoding.h"
#include "base/io.h"
#include "base/text.h"
#include "internal/identity/identity.h"
#include "internal/identity/labels.h"

namespace zuvi::identity {

namespace {

Digest Sha256(std::string_view label, std::span<const uint8_t> a, std::span<const uint8_t> b = {}) {
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  crypto_hash_sha256_update(&st, reinterpret_cast<const uint8_t*>(label.data()), label.size());
  crypto_hash_sha256_update(&st, a.data(), a.size());
  crypto_hash_sha256_update(&st, b.data(), b.size());
  Digest d;
  crypto_hash_sha256_final(&st, d.data());
  return d;
}

CatFeatures FeaturesOf(const Digest& d) {
  const uint8_t d0 = d[0];
  const uint8_t d1 = d[1];
  CatFeatures f;
  f.ears = (d0 >> 6) & 3;
  f.eyes = (d0 >> 4) & 3;
  f.mouth = (d0 >> 2) & 3;
  f.tail = d0 & 3;
  f.accessory = (d1 >> 6) & 3;
  f.coat = static_cast<uint8_t>(((d1 >> 4) & 3) + ((d1 & 0x08) ? 4 : 0));
  return f;
}

bool IsUpperHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string DeviceID(std::span<const uint8_t> public_key) {
  const Digest d = Sha256(kDeviceIDLabel, public_key);
  return base::EncodeBase32(std::span<const uint8_t>(d.data(), 16));
}

base::Status CheckID(std::span<const uint8_t> public_key, std::string_view device_id) {
  if (public_key.size() != kPublicKeySize || DeviceID(public_key) != device_id) {
    return base::Err(kErrIdentityConflict);
  }
  return {};
}

std::string Fingerprint(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  // Unsigned lexicographic order, a proper prefix first; equal keys keep the argument order.
  const bool swap = std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end());
  const Digest d = swap ? Sha256(kFingerprintLabel, b, a) : Sha256(kFingerprintLabel, a, b);
  std::string hex = base::EncodeHex(std::span<const uint8_t>(d.data(), 16));
  std::string out;
  out.reserve(39);
  for (size_t i = 0; i < hex.size(); ++i) {
    if (i > 0 && i % 4 == 0) out.push_back(' ');
    const char c = hex[i];
    out.push_back((c >= 'a' && c <= 'f') ? static_cast<char>(c - 32) : c);
  }
  return out;
}

base::Result<std::string> NormalizeFingerprint(std::string_view text) {
  std::string out;
  out.reserve(32);
  for (size_t i = 0; i < text.size();) {
    const auto [rune, size] = base::DecodeRune(text.substr(i));
    if (!base::IsSpace(rune)) {
      // Anything but ASCII hex digits fails below, so ASCII upper-casing is enough.
      for (size_t k = 0; k < size; ++k) {
        const char c = text[i + k];
        out.push_back((c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c);
      }
    }
    i += size;
    if (out.size() > 32) return base::Err(kErrInvalidFingerprint);
  }
  if (out.size() != 32 || !std::all_of(out.begin(), out.end(), IsUpperHexDigit)) {
    return base::Err(kErrInvalidFingerprint);
  }
  return out;
}

base::Result<CatFeatures> CatFeaturesFromFingerprint(std::string_view fingerprint) {
  ZUVI_ASSIGN_OR_RETURN(std::string digits, NormalizeFingerprint(fingerprint));
  auto bytes = base::DecodeHex(digits);
  if (!bytes || bytes->size() != 16) return base::Err(kErrInvalidFingerprint);
  return FeaturesOf(Sha256(kPeerAvatarLabel, *bytes));
}

std::optional<CatFeatures> LocalAvatarCatFeatures(std::string_view device_name) {
  const std::string_view name = base::TrimSpace(device_name);
  if (name.empty()) return std::nullopt;
  return FeaturesOf(Sha256(kLocalAvatarLabel, base::AsBytes(name)));
}

}  // namespace zuvi::identity
