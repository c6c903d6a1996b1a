#include "engine/content/stored_digest.h"

#include <algorithm>
#include <vector>

#include "engine/content/content_hash.h"
#include "engine/core/error.h"

namespace zuvi::engine {
namespace {

// Whether the first size bytes of f hash to sha256_hex.
bool Matches(const base::File& f, int64_t size, std::string_view sha256_hex) {
  ContentSha256 h;
  std::vector<uint8_t> buf(256 * 1024);
  int64_t at = 0;
  while (at < size) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(size - at, buf.size()));
    base::Result<size_t> n = f.ReadAt(std::span<uint8_t>(buf).first(want), at);
    if (!n || *n == 0) return false;
    h.Update(std::span<const uint8_t>(buf).first(*n));
    at += static_cast<int64_t>(*n);
  }
  return h.FinalHex() == sha256_hex;
}

}  // namespace

base::Status StoredDigest::Verify(const base::File& f, int64_t size) {
  std::lock_guard lock(mu_);
  if (!sound_) sound_ = Matches(f, size, sha256_hex_);
  if (!*sound_) return Fail(codes::kResourceExpired, "the stored image is damaged");
  return {};
}

}  // namespace zuvi::engine
