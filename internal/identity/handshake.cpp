#include "internal/identity/handshake.h"

#include <sodium.h>

#include <cstring>

#include "base/random.h"
#include "internal/identity/labels.h"

namespace zuvi::identity {

namespace internal {
void EnsureSodium();
}  // namespace internal

namespace {

void AppendU16(std::vector<uint8_t>& out, size_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void AppendU64(std::vector<uint8_t>& out, uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void Append(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void Append(std::vector<uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

std::vector<uint8_t> Hello::Encode() const {
  std::vector<uint8_t> out;
  out.reserve(1 + versions.size() + pk.size() + nonce.size());
  out.push_back(static_cast<uint8_t>(versions.size()));
  Append(out, versions);
  Append(out, pk);
  Append(out, nonce);
  return out;
}

uint64_t Hello::RuntimeGeneration(uint8_t version) const {
  if (version != kRuntimeVersion) return 0;
  uint64_t v = 0;
  for (size_t i = 24; i < 32; ++i) v = (v << 8) | nonce[i];
  return v;
}

base::Result<Hello> NewHello(std::span<const uint8_t> pk) {
  Hello h;
  base::RandomBytes(h.nonce);
  h.versions = {kBaseVersion};
  h.pk.assign(pk.begin(), pk.end());
  return h;
}

base::Result<Hello> NewRuntimeHello(std::span<const uint8_t> pk, uint64_t generation) {
  ZUVI_ASSIGN_OR_RETURN(Hello h, NewHello(pk));
  if (generation == 0) return h;
  h.versions.push_back(kRuntimeVersion);
  for (size_t i = 0; i < 8; ++i) h.nonce[31 - i] = static_cast<uint8_t>(generation >> (8 * i));
  return h;
}

base::Result<Digest> Transcript(uint8_t tag, std::span<const uint8_t> binding,
                                std::span<const uint8_t> first_hello,
                                std::span<const uint8_t> second_hello) {
  if (binding.empty() || binding.size() > kMaxBindingSize) return base::Err(kErrBadProof);
  if (first_hello.size() > 0xFFFF || second_hello.size() > 0xFFFF) return base::Err(kErrBadProof);
  std::vector<uint8_t> msg;
  msg.reserve(kTranscriptLabel.size() + 1 + 6 + binding.size() + first_hello.size() +
              second_hello.size());
  Append(msg, kTranscriptLabel);
  msg.push_back(tag);
  AppendU16(msg, binding.size());
  Append(msg, binding);
  AppendU16(msg, first_hello.size());
  Append(msg, first_hello);
  AppendU16(msg, second_hello.size());
  Append(msg, second_hello);
  Digest d;
  crypto_hash_sha256(d.data(), msg.data(), msg.size());
  return d;
}

bool VerifyLabeled(std::span<const uint8_t> pk, std::string_view label,
                   std::span<const uint8_t> message, std::span<const uint8_t> signature) {
  if (pk.size() != kPublicKeySize || signature.size() != kSignatureSize) return false;
  internal::EnsureSodium();
  std::vector<uint8_t> buf;
  buf.reserve(label.size() + message.size());
  Append(buf, label);
  Append(buf, message);
  return crypto_sign_verify_detached(signature.data(), buf.data(), buf.size(), pk.data()) == 0;
}

base::Status VerifyProof(std::span<const uint8_t> pk, uint8_t role,
                         std::span<const uint8_t> signature, const Digest& transcript) {
  std::array<uint8_t, 1 + 32> msg;
  msg[0] = role;
  std::memcpy(msg.data() + 1, transcript.data(), transcript.size());
  if (!VerifyLabeled(pk, kProofLabel, msg, signature)) return base::Err(kErrBadProof);
  return {};
}

Digest PairProof(std::span<const uint8_t> secret, const Digest& transcript) {
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, secret.data(), secret.size());
  crypto_auth_hmacsha256_update(&st, reinterpret_cast<const uint8_t*>(kPairTokenLabel.data()),
                                kPairTokenLabel.size());
  crypto_auth_hmacsha256_update(&st, transcript.data(), transcript.size());
  Digest out;
  crypto_auth_hmacsha256_final(&st, out.data());
  sodium_memzero(&st, sizeof st);
  return out;
}

base::Status VerifyPairProof(std::span<const uint8_t> secret, std::span<const uint8_t> proof,
                             const Digest& transcript) {
  const Digest want = PairProof(secret, transcript);
  if (proof.size() != want.size() || sodium_memcmp(proof.data(), want.data(), want.size()) != 0) {
    return base::Err(kErrBadPairProof);
  }
  return {};
}

base::Result<std::vector<uint8_t>> ObjectMsg(std::span<const uint8_t> name,
                                             std::string_view device_id, uint64_t first,
                                             uint64_t second, const Digest& digest) {
  if (name.size() > 0xFFFF || device_id.size() > 0xFFFF) {
    return base::Err("identity: object name or device ID too long");
  }
  std::vector<uint8_t> msg;
  msg.reserve(kObjectLabel.size() + 4 + name.size() + device_id.size() + 16 + digest.size());
  Append(msg, kObjectLabel);
  AppendU16(msg, name.size());
  Append(msg, name);
  AppendU16(msg, device_id.size());
  Append(msg, device_id);
  AppendU64(msg, first);
  AppendU64(msg, second);
  Append(msg, digest);
  return msg;
}

bool VerifyRelayProfile(std::span<const uint8_t> pk, std::span<const uint8_t> profile,
                        std::span<const uint8_t> signature) {
  return VerifyLabeled(pk, kRelayProfileLabel, profile, signature);
}

}  // namespace zuvi::identity
