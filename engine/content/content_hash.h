// A streaming SHA-256 for the content paths (identity hash, original-image digests), and a reader
// that feeds every byte it passes on into one.
//
// Thread safety: per-call objects, used by one thread.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "base/encoding.h"
#include "base/io.h"

namespace zuvi::engine {

class ContentSha256 {
 public:
  ContentSha256() { crypto_hash_sha256_init(&state_); }
  void Update(std::span<const uint8_t> bytes) {
    crypto_hash_sha256_update(&state_, bytes.data(), bytes.size());
  }
  void Update(std::string_view text) { Update(base::AsBytes(text)); }
  // The fields with a zero byte between each two: a digest that tells one request's fields from
  // another's.
  void UpdateFields(std::initializer_list<std::string_view> fields) {
    const uint8_t zero = 0;
    bool first = true;
    for (std::string_view f : fields) {
      if (!first) Update(std::span<const uint8_t>(&zero, 1));
      first = false;
      Update(f);
    }
  }
  std::array<uint8_t, 32> Final() {
    std::array<uint8_t, 32> out;
    crypto_hash_sha256_final(&state_, out.data());
    return out;
  }
  std::string FinalHex() { return base::EncodeHex(Final()); }

 private:
  crypto_hash_sha256_state state_;
};

// Passes reads through and hashes what they returned. Owns neither.
class HashingReader final : public base::Reader {
 public:
  HashingReader(base::Reader& r, ContentSha256& h) : r_(r), h_(h) {}
  base::Result<size_t> Read(std::span<uint8_t> buf) override {
    auto n = r_.Read(buf);
    if (n && *n > 0) h_.Update(buf.first(*n));
    return n;
  }

 private:
  base::Reader& r_;
  ContentSha256& h_;
};

}  // namespace zuvi::engine
