// Presigned storage access: URLs STORAGE/o/<transfer row>/<index>?m=<method>&e=<expiry ms>&s=<sig>,
// whose signature is an HMAC with the relay's storage key over the row, the index, the method and
// the expiry; and the grant JSON that hands one out.
//
// Thread safety: immutable once made; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/relayserver/store.h"

namespace zuvi::relay {

class StorageGrants {
 public:
  StorageGrants() = default;
  // origin: scheme://host:port of the storage listener; lifetime_ms: how long a grant holds
  // (never past its transfer's expiry).
  StorageGrants(std::vector<uint8_t> key, std::string origin, int64_t lifetime_ms)
      : key_(std::move(key)), origin_(std::move(origin)), lifetime_ms_(lifetime_ms) {}

  std::string Url(int64_t row, int64_t index, std::string_view method, int64_t expires_ms) const;
  // Whether sig is the signature of a URL of these values.
  bool Valid(int64_t row, int64_t index, std::string_view method, int64_t expires_ms,
             std::string_view sig) const;

  // The grant of chunk index of t made at now: an upload (PUT, with its index) or a download (GET,
  // with the chunk's size).
  std::string Json(const TransferRecord& t, int64_t index, bool upload, int64_t now) const;

 private:
  std::vector<uint8_t> key_;
  std::string origin_;
  int64_t lifetime_ms_ = 0;
};

}  // namespace zuvi::relay
