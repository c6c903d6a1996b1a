#include "internal/relaycrypto/envelope.h"

#include <sodium.h>

#include "base/json.h"
#include "base/random.h"
#include "internal/identity/handshake.h"
#include "internal/identity/identity.h"
#include "internal/relaycrypto/envelope_json.h"
#include "internal/relaycrypto/labels.h"
#include "internal/relaycrypto/relaycrypto.h"

namespace zuvi::relaycrypto {
namespace {

class IdentitySignerImpl final : public Signer {
 public:
  explicit IdentitySignerImpl(std::shared_ptr<const identity::Identity> id) : id_(std::move(id)) {}
  std::string DeviceID() const override { return id_->DeviceID(); }
  std::array<uint8_t, 32> Public() const override { return id_->Public(); }
  base::Result<std::array<uint8_t, 32>> RelayX25519Key() const override {
    return id_->RelayX25519Key();
  }
  std::array<uint8_t, 64> SignRelayAuth(std::span<const uint8_t> m) const override {
    return id_->SignRelayAuth(m);
  }
  std::array<uint8_t, 64> SignRelayEnvelope(std::span<const uint8_t> m) const override {
    return id_->SignRelayEnvelope(m);
  }

 private:
  std::shared_ptr<const identity::Identity> id_;
};

Hash32 EnvelopeAAD(std::span<const uint8_t> body) {
  Bytes msg;
  msg.reserve(kEnvelopeAADLabel.size() + body.size());
  AppendText(msg, kEnvelopeAADLabel);
  AppendBytes(msg, body);
  return Sha256(msg);
}

struct WrapParams {
  Bytes key;
  Bytes nonce;
};

base::Result<WrapParams> DeriveWrapParams(std::string_view origin, std::string_view sender_id,
                                          std::string_view recipient_id,
                                          std::string_view transfer_id,
                                          std::span<const uint8_t> shared,
                                          std::span<const uint8_t> eph_pub,
                                          std::span<const uint8_t> recipient_pub) {
  Bytes salt_in;
  AppendText(salt_in, kWrapSaltLabel);
  if (!AppendField(salt_in, origin) || !AppendField(salt_in, sender_id) ||
      !AppendField(salt_in, recipient_id) || !AppendField(salt_in, transfer_id)) {
    return base::Err(kErrInvalidEnvelope);
  }
  const Hash32 salt = Sha256(salt_in);
  Bytes key_info, nonce_info;
  AppendText(key_info, kWrapKeyLabel);
  AppendBytes(key_info, eph_pub);
  AppendBytes(key_info, recipient_pub);
  AppendText(nonce_info, kWrapNonceLabel);
  AppendBytes(nonce_info, eph_pub);
  AppendBytes(nonce_info, recipient_pub);
  WrapParams out;
  ZUVI_ASSIGN_OR_RETURN(out.key, HkdfSha256(shared, salt, key_info, 32));
  ZUVI_ASSIGN_OR_RETURN(out.nonce, HkdfSha256(shared, salt, nonce_info, 12));
  return out;
}

}  // namespace

std::string EncodeEnvelope(const Envelope& env) {
  // Every member is a plain integer, text or list of texts: writing cannot fail.
  return base::json::Marshal(env).value_or(std::string());
}

base::Result<Envelope> DecodeEnvelope(std::string_view json,
                                      const base::json::ReadOptions& options) {
  auto env = base::json::Unmarshal<Envelope>(json, options);
  if (!env) return base::Err(kErrInvalidEnvelope);
  return env;
}

std::shared_ptr<const Signer> IdentitySigner(std::shared_ptr<const identity::Identity> id) {
  return std::make_shared<IdentitySignerImpl>(std::move(id));
}

bool ValidTransferID(std::string_view id) {
  if (id.size() < 16 || id.size() > 64) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

base::Result<Bytes> CanonicalEnvelopeBody(std::string_view origin, std::span<const uint8_t> eph_pub,
                                          std::span<const Hash32> chunk_hashes,
                                          const Envelope& env) {
  ZUVI_ASSIGN_OR_RETURN(const std::string canonical, NormalizeRelayOrigin(origin));
  if (env.v != kEnvelopeVersion || !ValidTransferID(env.transfer_id) || env.sender_id.empty() ||
      env.recipient_id.empty() || env.created_ms <= 0 || env.created_ms >= env.expires_ms ||
      env.chunk_size <= 0 || env.chunk_size > UINT32_MAX || env.total_chunks < 1 ||
      env.total_chunks > kMaxChunks || env.total_ciphertext_bytes < 1 || eph_pub.size() != 32 ||
      chunk_hashes.size() != static_cast<size_t>(env.total_chunks)) {
    return base::Err(kErrInvalidEnvelope);
  }
  Bytes body;
  AppendText(body, kEnvelopeBodyLabel);
  if (!AppendField(body, canonical)) return base::Err(kErrInvalidOrigin);
  body.push_back(static_cast<uint8_t>(env.v));
  if (!AppendField(body, env.transfer_id) || !AppendField(body, env.sender_id) ||
      !AppendField(body, env.recipient_id)) {
    return base::Err(kErrInvalidEnvelope);
  }
  AppendU64(body, static_cast<uint64_t>(env.created_ms));
  AppendU64(body, static_cast<uint64_t>(env.expires_ms));
  AppendU32(body, static_cast<uint32_t>(env.chunk_size));
  AppendU32(body, static_cast<uint32_t>(env.total_chunks));
  AppendU64(body, static_cast<uint64_t>(env.total_ciphertext_bytes));
  AppendBytes(body, eph_pub);
  Bytes all;
  all.reserve(chunk_hashes.size() * 32);
  for (const Hash32& h : chunk_hashes) AppendBytes(all, h);
  AppendBytes(body, Sha256(all));
  return body;
}

base::Result<Envelope> SealEnvelope(const Signer* signer, std::string_view origin,
                                    const SealParams& p) {
  if (signer == nullptr || p.cek.size() != 32) return base::Err(kErrInvalidInput);
  ZUVI_ASSIGN_OR_RETURN(const std::string canonical, NormalizeRelayOrigin(origin));
  auto recipient_x = Ed25519PublicToX25519(p.recipient_public);
  if (!recipient_x) return base::Err(kErrInvalidKey);
  std::array<uint8_t, 32> eph_priv;
  if (!p.ephemeral_private.empty()) {
    if (p.ephemeral_private.size() != 32) return base::Err(kErrInvalidKey);
    std::copy(p.ephemeral_private.begin(), p.ephemeral_private.end(), eph_priv.begin());
  } else {
    base::RandomBytes(eph_priv);
  }
  auto eph_pub_r = X25519Base(eph_priv);
  auto shared_r = X25519(eph_priv, *recipient_x);
  sodium_memzero(eph_priv.data(), eph_priv.size());
  if (!eph_pub_r || !shared_r) return base::Err(kErrInvalidKey);
  const Hash32 eph_pub = *eph_pub_r;
  Hash32 shared = *shared_r;
  sodium_memzero(shared_r->data(), shared_r->size());

  Envelope env;
  env.v = kEnvelopeVersion;
  env.transfer_id = p.transfer_id;
  env.sender_id = signer->DeviceID();
  env.recipient_id = identity::DeviceID(p.recipient_public);
  env.created_ms = p.created_ms;
  env.expires_ms = p.expires_ms;
  env.chunk_size = p.chunk_size;
  env.total_chunks = p.total_chunks;
  env.total_ciphertext_bytes = p.total_ciphertext_bytes;
  env.eph_pub = EncodeRelayBase64(eph_pub);
  for (const Hash32& h : p.chunk_hashes) env.chunk_hashes.push_back(EncodeRelayBase64(h));

  auto body = CanonicalEnvelopeBody(canonical, eph_pub, p.chunk_hashes, env);
  if (!body) {
    sodium_memzero(shared.data(), shared.size());
    if (body.error().Is(kErrInvalidOrigin)) return base::Err(std::move(body).error());
    return base::Err(kErrInvalidEnvelope);
  }
  const Hash32 aad = EnvelopeAAD(*body);
  auto wrap = DeriveWrapParams(canonical, env.sender_id, env.recipient_id, env.transfer_id, shared,
                               eph_pub, *recipient_x);
  sodium_memzero(shared.data(), shared.size());
  if (!wrap) return base::Err(std::move(wrap).error());
  auto wrapped = AesGcmSeal(wrap->key, wrap->nonce, aad, p.cek);
  sodium_memzero(wrap->key.data(), wrap->key.size());
  if (!wrapped) return base::Err(std::move(wrapped).error());
  env.wrapped_cek = EncodeRelayBase64(*wrapped);
  Bytes message = std::move(*body);
  AppendBytes(message, *wrapped);
  env.sig = EncodeRelayBase64(signer->SignRelayEnvelope(message));
  return env;
}

base::Result<VerifiedEnvelope> VerifyEnvelope(std::string_view origin,
                                              std::string_view expected_recipient_id,
                                              std::span<const uint8_t> sender_public,
                                              const Envelope& env, int64_t now_ms) {
  ZUVI_ASSIGN_OR_RETURN(const std::string canonical, NormalizeRelayOrigin(origin));
  if (env.v != kEnvelopeVersion || env.recipient_id != expected_recipient_id ||
      env.sender_id.empty() || env.sender_id == expected_recipient_id) {
    return base::Err(kErrInvalidEnvelope);
  }
  if (!identity::CheckID(sender_public, env.sender_id)) return base::Err(kErrInvalidKey);
  if (env.created_ms < 1 || now_ms >= env.expires_ms || env.created_ms > now_ms + kMaxClockLeadMs ||
      env.expires_ms - env.created_ms > kMaxLifetimeMs) {
    return base::Err(kErrEnvelopeTime);
  }
  if (env.total_chunks < 1 || env.total_chunks > kMaxChunks ||
      static_cast<size_t>(env.total_chunks) != env.chunk_hashes.size()) {
    return base::Err(kErrInvalidEnvelope);
  }
  if (env.total_chunks == 1
          ? (env.chunk_size < 1 || env.chunk_size > kMaxSingleChunkBytes)
          : (env.chunk_size < kMinMultiChunkBytes || env.chunk_size > kMaxMultiChunkBytes)) {
    return base::Err(kErrInvalidEnvelope);
  }
  VerifiedEnvelope out;
  auto eph = DecodeRelayBase64(env.eph_pub);
  auto wrapped = DecodeRelayBase64(env.wrapped_cek);
  if (!eph || eph->size() != 32 || !wrapped || wrapped->size() != 48) {
    return base::Err(kErrInvalidEnvelope);
  }
  auto sig = DecodeRelayBase64(env.sig);
  if (!sig || sig->size() != 64) return base::Err(kErrInvalidSignature);
  out.chunk_hashes.reserve(env.chunk_hashes.size());
  for (const std::string& text : env.chunk_hashes) {
    auto h = DecodeRelayBase64(text);
    if (!h || h->size() != 32) return base::Err(kErrInvalidEnvelope);
    Hash32 hash;
    std::copy(h->begin(), h->end(), hash.begin());
    out.chunk_hashes.push_back(hash);
  }
  ZUVI_ASSIGN_OR_RETURN(out.body, CanonicalEnvelopeBody(canonical, *eph, out.chunk_hashes, env));
  Bytes message = out.body;
  AppendBytes(message, *wrapped);
  if (!identity::VerifyLabeled(sender_public, kEnvelopeSigLabel, message, *sig)) {
    return base::Err(kErrInvalidSignature);
  }
  std::copy(eph->begin(), eph->end(), out.eph_pub.begin());
  std::copy(wrapped->begin(), wrapped->end(), out.wrapped_cek.begin());
  out.envelope = env;
  return out;
}

base::Result<Bytes> OpenCEK(const Signer* signer, std::string_view origin,
                            const VerifiedEnvelope& env) {
  if (signer == nullptr) return base::Err(kErrInvalidInput);
  ZUVI_ASSIGN_OR_RETURN(const std::string canonical, NormalizeRelayOrigin(origin));
  auto priv = signer->RelayX25519Key();
  if (!priv) return base::Err(kErrInvalidKey);
  auto own_pub_r = X25519Base(*priv);
  auto shared_r = X25519(*priv, env.eph_pub);
  sodium_memzero(priv->data(), priv->size());
  if (!own_pub_r) return base::Err(kErrInvalidKey);
  if (!shared_r) return base::Err(kErrDecryption);
  const Hash32 own_pub = *own_pub_r;
  Hash32 shared = *shared_r;
  sodium_memzero(shared_r->data(), shared_r->size());
  const Envelope& e = env.envelope;
  auto wrap = DeriveWrapParams(canonical, e.sender_id, e.recipient_id, e.transfer_id, shared,
                               env.eph_pub, own_pub);
  sodium_memzero(shared.data(), shared.size());
  if (!wrap) return base::Err(kErrDecryption);
  const Hash32 aad = EnvelopeAAD(env.body);
  auto cek = AesGcmOpen(wrap->key, wrap->nonce, aad, env.wrapped_cek);
  sodium_memzero(wrap->key.data(), wrap->key.size());
  if (!cek || cek->size() != 32) return base::Err(kErrDecryption);
  return cek;
}

}  // namespace zuvi::relaycrypto
