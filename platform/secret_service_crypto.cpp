// The cryptography of the Secret Service's encrypted session.
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <memory>

#include "platform/secret_service.h"

namespace zuvi::platform {

namespace {

// RFC 2409, 6.2: the second Oakley group (1024-bit MODP).
constexpr char kPrimeHex[] =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E340"
    "4DDEF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F4"
    "06B7EDEE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF";
constexpr size_t kGroupBytes = 128;

struct BNFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using BN = std::unique_ptr<BIGNUM, BNFree>;
struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};

BN Prime() {
  BIGNUM* p = nullptr;
  BN_hex2bn(&p, kPrimeHex);
  return BN(p);
}

std::vector<uint8_t> Padded(const BIGNUM* v) {
  std::vector<uint8_t> out(kGroupBytes);
  BN_bn2binpad(v, out.data(), static_cast<int>(out.size()));
  return out;
}

}  // namespace

DHKeyPair::~DHKeyPair() {
  if (!private_key.empty()) OPENSSL_cleanse(private_key.data(), private_key.size());
}

base::Result<DHKeyPair> NewDHKeyPair() {
  BN p = Prime();
  BN x(BN_secure_new());
  BN y(BN_new());
  BN g(BN_new());
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  if (!p || !x || !y || !g || !ctx || !BN_set_word(g.get(), 2) ||
      !BN_priv_rand_range(x.get(), p.get()) || BN_is_zero(x.get()) ||
      !BN_mod_exp(y.get(), g.get(), x.get(), p.get(), ctx.get())) {
    return base::Err("secret service: key generation failed");
  }
  DHKeyPair kp;
  kp.private_key = Padded(x.get());
  kp.public_key = Padded(y.get());
  return kp;
}

base::Result<std::vector<uint8_t>> DHSessionKey(const DHKeyPair& ours,
                                                std::span<const uint8_t> peer_public) {
  BN p = Prime();
  BN x(BN_bin2bn(ours.private_key.data(), static_cast<int>(ours.private_key.size()), nullptr));
  BN peer(BN_bin2bn(peer_public.data(), static_cast<int>(peer_public.size()), nullptr));
  BN shared(BN_secure_new());
  BN limit(BN_dup(p.get()));
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  if (!p || !x || !peer || !shared || !limit || !ctx || !BN_sub_word(limit.get(), 1)) {
    return base::Err("secret service: key agreement failed");
  }
  // A public key outside 2..p-2 gives a predictable shared secret.
  if (peer_public.size() > kGroupBytes || BN_cmp(peer.get(), BN_value_one()) <= 0 ||
      BN_cmp(peer.get(), limit.get()) >= 0) {
    return base::Err(kErrSecretAccess);
  }
  if (!BN_mod_exp(shared.get(), peer.get(), x.get(), p.get(), ctx.get())) {
    return base::Err("secret service: key agreement failed");
  }
  std::vector<uint8_t> z = Padded(shared.get());
  std::vector<uint8_t> key(16);
  EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
  size_t len = key.size();
  const bool ok = kctx != nullptr && EVP_PKEY_derive_init(kctx) > 0 &&
                  EVP_PKEY_CTX_set_hkdf_md(kctx, EVP_sha256()) > 0 &&
                  EVP_PKEY_CTX_set1_hkdf_key(kctx, z.data(), static_cast<int>(z.size())) > 0 &&
                  EVP_PKEY_derive(kctx, key.data(), &len) > 0;
  EVP_PKEY_CTX_free(kctx);
  OPENSSL_cleanse(z.data(), z.size());
  if (!ok) return base::Err("secret service: key agreement failed");
  return key;
}

namespace {

base::Result<std::vector<uint8_t>> AES128CBC(bool encrypt, std::span<const uint8_t> key,
                                             std::span<const uint8_t> iv,
                                             std::span<const uint8_t> in) {
  if (key.size() != 16 || iv.size() != 16) return base::Err(kErrSecretAccess);
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  std::vector<uint8_t> out(in.size() + 16);
  int n1 = 0, n2 = 0;
  const bool ok =
      c != nullptr &&
      EVP_CipherInit_ex(c, EVP_aes_128_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0) ==
          1 &&
      EVP_CipherUpdate(c, out.data(), &n1, in.data(), static_cast<int>(in.size())) == 1 &&
      EVP_CipherFinal_ex(c, out.data() + n1, &n2) == 1;
  EVP_CIPHER_CTX_free(c);
  if (!ok) {
    OPENSSL_cleanse(out.data(), out.size());
    return base::Err(kErrSecretAccess);
  }
  // Shrinking keeps the buffer; the caller wipes it whole.
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

}  // namespace

base::Result<std::vector<uint8_t>> AES128CBCDecrypt(std::span<const uint8_t> key,
                                                    std::span<const uint8_t> iv,
                                                    std::span<const uint8_t> ciphertext) {
  return AES128CBC(false, key, iv, ciphertext);
}

base::Result<std::vector<uint8_t>> AES128CBCEncrypt(std::span<const uint8_t> key,
                                                    std::span<const uint8_t> iv,
                                                    std::span<const uint8_t> plaintext) {
  return AES128CBC(true, key, iv, plaintext);
}

}  // namespace zuvi::platform
