#include "internal/relaycrypto/owner_auth.h"

#include "base/random.h"
#include "base/text.h"
#include "internal/identity/handshake.h"
#include "internal/relaycrypto/labels.h"
#include "internal/relaycrypto/relaycrypto.h"

namespace zuvi::relaycrypto {

base::Result<Bytes> OwnerAuthPayload(std::string_view origin, std::string_view method,
                                     std::string_view request_uri, std::string_view timestamp,
                                     std::string_view nonce, std::span<const uint8_t> body_hash) {
  ZUVI_ASSIGN_OR_RETURN(const std::string canonical, NormalizeRelayOrigin(origin));
  const std::string m = base::AsciiUpper(base::TrimSpace(method));
  if (m.empty() || request_uri.empty() || timestamp.empty() || nonce.empty() ||
      body_hash.size() != 32) {
    return base::Err(kErrInvalidInput);
  }
  Bytes out;
  if (!AppendField(out, canonical) || !AppendField(out, m) || !AppendField(out, request_uri) ||
      !AppendField(out, timestamp) || !AppendField(out, nonce)) {
    return base::Err(kErrInvalidInput);
  }
  AppendBytes(out, body_hash);
  return out;
}

base::Result<OwnerAuth> SignOwnerAuth(const Signer* signer, std::string_view origin,
                                      std::string_view method, std::string_view request_uri,
                                      std::span<const uint8_t> body, int64_t now_ms,
                                      std::string_view nonce) {
  if (signer == nullptr) return base::Err(kErrInvalidInput);
  OwnerAuth out;
  if (nonce.empty()) {
    std::array<uint8_t, 16> raw;
    base::RandomBytes(raw);
    out.nonce = EncodeRelayBase64(raw);
  } else {
    out.nonce = nonce;
  }
  int64_t seconds = now_ms / 1000;
  if (now_ms < 0 && now_ms % 1000 != 0) --seconds;
  out.timestamp = std::to_string(seconds);
  const Hash32 body_hash = Sha256(body);
  ZUVI_ASSIGN_OR_RETURN(Bytes payload, OwnerAuthPayload(origin, method, request_uri, out.timestamp,
                                                        out.nonce, body_hash));
  out.public_key = EncodeRelayBase64(signer->Public());
  out.signature = EncodeRelayBase64(signer->SignRelayAuth(payload));
  return out;
}

base::Status VerifyOwnerAuth(const OwnerAuth& auth, std::string_view origin,
                             std::string_view method, std::string_view request_uri,
                             std::span<const uint8_t> body) {
  auto pk = DecodeRelayBase64(auth.public_key);
  auto sig = DecodeRelayBase64(auth.signature);
  if (!pk || pk->size() != 32 || !sig || sig->size() != 64) {
    return base::Err(kErrInvalidSignature);
  }
  const Hash32 body_hash = Sha256(body);
  auto payload =
      OwnerAuthPayload(origin, method, request_uri, auth.timestamp, auth.nonce, body_hash);
  if (!payload) return base::Err(kErrInvalidSignature);
  if (!identity::VerifyLabeled(*pk, kRelayAuthLabel, *payload, *sig)) {
    return base::Err(kErrInvalidSignature);
  }
  return {};
}

}  // namespace zuvi::relaycrypto
