// Reading one secret from the desktop's Secret Service (org.freedesktop.secrets): the item whose
// attributes match, unlocked through the service's prompt when it is locked, and transferred over
// an encrypted session (dh-ietf1024-sha256-aes128-cbc-pkcs7), so the secret never crosses the bus
// in the clear.
//
//   auto st = platform::ReadServiceSecret(ctx, {}, {{"service", s}, {"account", a}},
//                                         [&](std::span<const uint8_t> secret) { ... });
//
// The secret is handed to the callback and the buffers that held it are wiped afterwards.
//
// Thread safety: each call uses a connection of its own; calls may run on several threads.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace zuvi::platform {

// No item has the attributes.
inline const base::ErrorKind kErrSecretNotFound{"secret service: no matching item"};
// No service on the bus, a refused call, a dismissed prompt or a reply that cannot be decrypted.
inline const base::ErrorKind kErrSecretAccess{"secret service: access failed"};
// A secret larger than the caller's limit.
inline const base::ErrorKind kErrSecretTooLarge{"secret service: secret too large"};

struct SecretQuery {
  std::map<std::string, std::string> attributes;
  size_t max_bytes = 1 << 20;
};

// Finds the first item matching query's attributes and calls on_secret with its value.
// bus_address: the session bus to use (empty: the desktop session's). A context that ends while a
// prompt is open dismisses the prompt and returns the context's error.
base::Status ReadServiceSecret(const base::Context& ctx, const std::string& bus_address,
                               const SecretQuery& query,
                               const std::function<void(std::span<const uint8_t>)>& on_secret);

// The Secret Service's session algorithm: 1024-bit MODP group (RFC 2409, second Oakley group),
// generator 2; the AES-128 key is HKDF-SHA-256 of the shared secret (128 bytes, big-endian) with
// no salt and no info. Exposed for the test service.
struct DHKeyPair {
  std::vector<uint8_t> private_key;  // wiped by the destructor
  std::vector<uint8_t> public_key;   // 128 bytes big-endian
  ~DHKeyPair();
};
base::Result<DHKeyPair> NewDHKeyPair();
// The 16-byte session key from our private key and the peer's public key.
base::Result<std::vector<uint8_t>> DHSessionKey(const DHKeyPair& ours,
                                                std::span<const uint8_t> peer_public);
// AES-128-CBC with PKCS#7 padding.
base::Result<std::vector<uint8_t>> AES128CBCDecrypt(std::span<const uint8_t> key,
                                                    std::span<const uint8_t> iv,
                                                    std::span<const uint8_t> ciphertext);
base::Result<std::vector<uint8_t>> AES128CBCEncrypt(std::span<const uint8_t> key,
                                                    std::span<const uint8_t> iv,
                                                    std::span<const uint8_t> plaintext);

}  // namespace zuvi::platform
