#include "internal/identity/identity.h"

#include <sodium.h>

#include <cstring>

#include "internal/identity/handshake.h"
#include "internal/identity/labels.h"

namespace zuvi::identity {

namespace internal {
// libsodium must be initialised once before its random source and signatures are used; sodium_init
// is itself safe to call from several threads.
void EnsureSodium() {
  static const bool initialised = sodium_init() >= 0;
  (void)initialised;
}
}  // namespace internal

base::Result<std::shared_ptr<const Identity>> Identity::FromSeed(std::span<const uint8_t> seed) {
  if (seed.size() != kSeedSize) return base::Err(kErrBadIdentityFile);
  internal::EnsureSodium();
  std::shared_ptr<Identity> id(new Identity());
  PublicKey pk;
  if (crypto_sign_seed_keypair(pk.data(), id->priv_.data(), seed.data()) != 0) {
    return base::Err(kErrBadIdentityFile);
  }
  return std::shared_ptr<const Identity>(std::move(id));
}

Identity::~Identity() { sodium_memzero(priv_.data(), priv_.size()); }

PublicKey Identity::Public() const {
  PublicKey pk;
  std::memcpy(pk.data(), priv_.data() + kSeedSize, pk.size());
  return pk;
}

std::string Identity::DeviceID() const {
  const PublicKey pk = Public();
  return identity::DeviceID(pk);
}

Signature Identity::Sign(std::string_view label, std::span<const uint8_t> message) const {
  std::vector<uint8_t> buf;
  buf.reserve(label.size() + message.size());
  buf.insert(buf.end(), label.begin(), label.end());
  buf.insert(buf.end(), message.begin(), message.end());
  Signature sig;
  crypto_sign_detached(sig.data(), nullptr, buf.data(), buf.size(), priv_.data());
  return sig;
}

Signature Identity::Prove(uint8_t role, const Digest& transcript) const {
  std::array<uint8_t, 1 + 32> msg;
  msg[0] = role;
  std::memcpy(msg.data() + 1, transcript.data(), transcript.size());
  return Sign(kProofLabel, msg);
}

base::Result<Signature> Identity::SignObject(std::span<const uint8_t> name, uint64_t first,
                                             uint64_t second, const Digest& digest) const {
  ZUVI_ASSIGN_OR_RETURN(std::vector<uint8_t> msg,
                        ObjectMsg(name, DeviceID(), first, second, digest));
  return Sign({}, msg);
}

base::Result<X25519PrivateKey> Identity::RelayX25519Key() const {
  std::array<uint8_t, crypto_hash_sha512_BYTES> h;
  crypto_hash_sha512(h.data(), priv_.data(), kSeedSize);
  X25519PrivateKey sk;
  std::memcpy(sk.data(), h.data(), sk.size());
  sodium_memzero(h.data(), h.size());
  sk[0] &= 248;
  sk[31] &= 127;
  sk[31] |= 64;
  return sk;
}

Signature Identity::SignRelayEnvelope(std::span<const uint8_t> message) const {
  return Sign(kRelayEnvelopeLabel, message);
}
Signature Identity::SignRelayAuth(std::span<const uint8_t> message) const {
  return Sign(kRelayAuthLabel, message);
}
Signature Identity::SignRelayProfile(std::span<const uint8_t> message) const {
  return Sign(kRelayProfileLabel, message);
}

}  // namespace zuvi::identity
