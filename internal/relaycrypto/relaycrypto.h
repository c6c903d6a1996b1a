// The relay's end-to-end cryptography: canonical relay origins, mailbox IDs, delivery tokens and
// the conversion of device keys for key wrapping. Envelopes, the chunk cipher, bitmaps, frames
// and owner signatures have headers of their own beside this one.
//
// Thread safety: pure functions, callable from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "internal/relaycrypto/errors.h"

namespace zuvi::relaycrypto {

using X25519PublicKey = std::array<uint8_t, 32>;

// scheme://host[:port][path]: scheme http or https and host in lower case, IPv6 hosts bracketed,
// the scheme's default port dropped, the escaped path without trailing slashes. Surrounding white
// space is ignored. User info, a non-empty query, a fragment, an opaque part or an empty host give
// kErrInvalidOrigin.
base::Result<std::string> NormalizeRelayOrigin(std::string_view raw);

// True when text is already the canonical form of an https origin without a path, as official
// relay origins must be.
bool CanonicalOfficialOrigin(std::string_view text);

// The 32 lower-case base32 characters naming the mailbox of public_key (32 bytes) at origin (any
// form NormalizeRelayOrigin accepts). Errors: the origin's, or kErrInvalidKey.
base::Result<std::string> DeriveMailboxID(std::string_view origin,
                                          std::span<const uint8_t> public_key);

// SHA-256 of the token's bytes exactly as given, 64 lower-case hex digits.
std::string TokenHash(std::string_view token);

// 32 secure random bytes in relay base64 (43 characters).
base::Result<std::string> NewDeliveryToken();

// The X25519 (Montgomery u) public key of an Ed25519 public key: the point must decode, and
// eight times it must not be the identity (keys of small order are refused; keys with a torsion
// component are converted like any other). kErrInvalidKey otherwise.
base::Result<X25519PublicKey> Ed25519PublicToX25519(std::span<const uint8_t> public_key);

}  // namespace zuvi::relaycrypto
