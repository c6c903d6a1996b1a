// The check of a stored file against the digest recorded with it (an original image's SHA-256),
// made once for every open of the content object that names the file: the first open reads the
// whole file, the later ones take its answer. A file whose bytes no longer match fails every open
// with resource_expired "the stored image is damaged" instead of handing out altered bytes.
//
// Thread safety: Verify may be called from any thread; concurrent callers wait for one check.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/fs.h"

namespace zuvi::engine {

class StoredDigest {
 public:
  explicit StoredDigest(std::string sha256_hex) : sha256_hex_(std::move(sha256_hex)) {}

  // Whether the first size bytes of f (read at their offsets, f's position unchanged) hash to the
  // recorded digest.
  base::Status Verify(const base::File& f, int64_t size);

 private:
  const std::string sha256_hex_;
  std::mutex mu_;
  std::optional<bool> sound_;  // guarded by mu_; unset until checked
};

}  // namespace zuvi::engine
