// Presigned storage access: URLs
// STORAGE/o/<transfer row>/<index>?m=<method>&e=<expiry ms>&k=<access key hash>&s=<sig>, whose
// signature is an HMAC with the relay's storage key over the row, the index, the method, the
// expiry and the hash of the access key of the request the grant was made for (storage serves a
// grant only while that key is valid); and the grant JSON that hands one out.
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

// What a storage URL grants.
struct GrantTarget {
  int64_t row = 0;
  int64_t index = 0;
  std::string method;  // PUT or GET
  int64_t expires_ms = 0;
  std::string key_hash;  // of the access key the grant was made for
};

class StorageGrants {
 public:
  StorageGrants() = default;
  // origin: scheme://host:port of the storage listener; lifetime_ms: how long a grant holds (never
  // past the longest its transfer may live, max_transfer_age_ms from its creation: the transfer
  // lives past the expiry its sender set while its bytes move, so a grant may too).
  StorageGrants(std::vector<uint8_t> key, std::string origin, int64_t lifetime_ms,
                int64_t max_transfer_age_ms)
      : key_(std::move(key)),
        origin_(std::move(origin)),
        lifetime_ms_(lifetime_ms),
        max_transfer_age_ms_(max_transfer_age_ms) {}

  std::string Url(const GrantTarget& target) const;
  // Whether sig is the signature of target's URL.
  bool Valid(const GrantTarget& target, std::string_view sig) const;

  // The grant of chunk index of t made at now for a request with the access key of key_hash: an
  // upload (PUT, with its index) or a download (GET, with the chunk's size).
  std::string Json(const TransferRecord& t, int64_t index, bool upload, int64_t now,
                   std::string_view key_hash) const;

 private:
  relaycrypto::Hash32 Signature(const GrantTarget& target) const;

  std::vector<uint8_t> key_;
  std::string origin_;
  int64_t lifetime_ms_ = 0;
  int64_t max_transfer_age_ms_ = 0;
};

}  // namespace zuvi::relay
