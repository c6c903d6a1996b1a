// Owner request signatures: the payload a mailbox owner signs for each relay request, the
// signing, and the relay's check of it.
//
// Thread safety: pure functions (apart from the random source).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "internal/relaycrypto/envelope.h"
#include "internal/relaycrypto/primitives.h"

namespace zuvi::relaycrypto {

// Length-prefixed canonical origin, upper-cased trimmed method, request URI, timestamp and nonce,
// then the 32-byte body hash. Errors: the origin's; an empty method, URI, timestamp or nonce
// gives kErrInvalidInput.
base::Result<Bytes> OwnerAuthPayload(std::string_view origin, std::string_view method,
                                     std::string_view request_uri, std::string_view timestamp,
                                     std::string_view nonce, std::span<const uint8_t> body_hash);

struct OwnerAuth {
  std::string public_key;  // relay base64 of 32 bytes
  std::string timestamp;   // Unix seconds
  std::string nonce;       // relay base64 of 16 bytes
  std::string signature;   // relay base64 of 64 bytes
};

// Signs a request at now_ms with the given nonce, or a new random one when empty.
base::Result<OwnerAuth> SignOwnerAuth(const Signer* signer, std::string_view origin,
                                      std::string_view method, std::string_view request_uri,
                                      std::span<const uint8_t> body, int64_t now_ms,
                                      std::string_view nonce = {});

// The relay's check: the key and signature decode to 32 and 64 bytes and the signature verifies
// over the relay-auth label and the payload rebuilt from the relay's own view of the request.
// The time window and nonce replay are the caller's. kErrInvalidSignature on any failure.
base::Status VerifyOwnerAuth(const OwnerAuth& auth, std::string_view origin,
                             std::string_view method, std::string_view request_uri,
                             std::span<const uint8_t> body);

}  // namespace zuvi::relaycrypto
