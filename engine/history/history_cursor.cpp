#include "engine/history/history_cursor.h"

#include <sodium.h>

#include <array>

#include "base/encoding.h"

namespace zuvi::engine {
namespace {

using Mac = std::array<uint8_t, crypto_auth_hmacsha256_BYTES>;

Mac Sign(std::span<const uint8_t> key, std::string_view bytes) {
  Mac mac{};
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, key.data(), key.size());
  crypto_auth_hmacsha256_update(&st, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  crypto_auth_hmacsha256_final(&st, mac.data());
  sodium_memzero(&st, sizeof st);
  return mac;
}

std::array<uint8_t, crypto_hash_sha256_BYTES> Sha256(std::string_view bytes) {
  std::array<uint8_t, crypto_hash_sha256_BYTES> d{};
  crypto_hash_sha256(d.data(), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return d;
}

}  // namespace

std::string SealCursor(std::span<const uint8_t> key, const CursorPayload& payload) {
  // Marshal cannot fail for this record: strings and integers only.
  const std::string json = base::json::Marshal(payload).value_or(std::string());
  std::string out = base::EncodeBase64(json, base::kBase64RawUrl);
  out += '.';
  base::AppendBase64(out, Sign(key, json), base::kBase64RawUrl);
  return out;
}

std::optional<CursorPayload> OpenCursor(std::span<const uint8_t> key, std::string_view text) {
  const size_t dot = text.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  auto body = base::DecodeBase64(text.substr(0, dot), base::kBase64RawUrl);
  auto mac = base::DecodeBase64(text.substr(dot + 1), base::kBase64RawUrl);
  if (!body || !mac || mac->size() != crypto_auth_hmacsha256_BYTES) return std::nullopt;
  const std::string_view json(reinterpret_cast<const char*>(body->data()), body->size());
  const Mac want = Sign(key, json);
  if (sodium_memcmp(want.data(), mac->data(), want.size()) != 0) return std::nullopt;
  auto payload = base::json::Unmarshal<CursorPayload>(json, base::json::kStrict);
  if (!payload) return std::nullopt;
  return std::move(*payload);
}

std::string Sha256Hex(std::string_view bytes) { return base::EncodeHex(Sha256(bytes)); }

std::string ShortDigest(std::string_view bytes) {
  const auto d = Sha256(bytes);
  return base::EncodeBase64(std::span<const uint8_t>(d.data(), 12), base::kBase64RawUrl);
}

}  // namespace zuvi::engine
