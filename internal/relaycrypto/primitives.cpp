#include "internal/relaycrypto/primitives.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/sha.h>

#include <sodium.h>

#include <algorithm>
#include <memory>

#include "base/encoding.h"
#include "internal/relaycrypto/errors.h"

namespace zuvi::relaycrypto {
namespace {

base::Error OpenSslError(std::string_view what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  std::string text = "relaycrypto: " + std::string(what);
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  return base::Error(std::move(text));
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

constexpr size_t kTagBytes = kGcmTagBytes;

// How much a sealer encrypts before it hashes: the block is hashed while it is still in the
// core's first-level cache.
constexpr size_t kSealBlockBytes = size_t{16} << 10;

// The cipher and digest fetched from the provider once for the process: an init given the
// built-in objects looks them up again every time.
const EVP_CIPHER* Aes256Gcm() {
  static const EVP_CIPHER* const fetched = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return fetched != nullptr ? fetched : EVP_aes_256_gcm();
}

const EVP_MD* Sha256Digest() {
  static const EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return fetched != nullptr ? fetched : EVP_sha256();
}

// Sealing's refusals: a nonce of another length, out not exactly the plaintext and the tag, or
// out overlapping the plaintext (EVP may not encrypt from one place to an overlapping other).
bool SealArgsValid(std::span<const uint8_t> nonce, std::span<const uint8_t> plaintext,
                   std::span<const uint8_t> out) {
  if (nonce.size() != 12 || out.size() != plaintext.size() + kTagBytes) return false;
  const auto* in_begin = plaintext.data();
  const auto* in_end = in_begin + plaintext.size();
  return plaintext.empty() || !(out.data() < in_end && in_begin < out.data() + out.size());
}

}  // namespace

base::Result<Bytes> Field(std::span<const uint8_t> data) {
  Bytes out;
  if (!AppendField(out, data)) return base::Err(kErrInvalidInput);
  return out;
}

base::Result<Bytes> Field(std::string_view text) {
  return Field(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

bool AppendField(Bytes& out, std::span<const uint8_t> data) {
  if (data.size() > kMaxFieldBytes) return false;
  out.push_back(static_cast<uint8_t>(data.size() >> 8));
  out.push_back(static_cast<uint8_t>(data.size()));
  AppendBytes(out, data);
  return true;
}

bool AppendField(Bytes& out, std::string_view text) {
  return AppendField(
      out, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

Bytes Cat(std::initializer_list<std::span<const uint8_t>> pieces) {
  size_t n = 0;
  for (auto p : pieces) n += p.size();
  Bytes out;
  out.reserve(n);
  for (auto p : pieces) AppendBytes(out, p);
  return out;
}

void AppendBytes(Bytes& out, std::span<const uint8_t> data) {
  out.insert(out.end(), data.begin(), data.end());
}

void AppendText(Bytes& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

void AppendU32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void AppendU64(Bytes& out, uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

std::string EncodeRelayBase64(std::span<const uint8_t> data) {
  return base::EncodeBase64(data, base::kBase64RawUrl);
}

base::Result<Bytes> DecodeRelayBase64(std::string_view text) {
  // The strict decoder refuses padding and the other alphabet already; say so explicitly, since
  // the relay protocol depends on it.
  if (text.find_first_of("=+/") != std::string_view::npos) return base::Err(base::kErrEncoding);
  return base::DecodeBase64(text, base::kBase64RawUrl, base::DecodeMode::kStrict);
}

Hash32 Sha256(std::span<const uint8_t> data) {
  Hash32 out;
  SHA256(data.data(), data.size(), out.data());
  return out;
}

Hash32 Sha256(std::string_view data) {
  return Sha256(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

Hash32 HmacSha256(std::span<const uint8_t> key, std::span<const uint8_t> data) {
  Hash32 out;
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(),
       &len);
  return out;
}

base::Result<Bytes> HkdfSha256(std::span<const uint8_t> ikm, std::span<const uint8_t> salt,
                               std::span<const uint8_t> info, size_t length) {
  if (length == 0 || length > 255 * 32) return base::Err(kErrInvalidInput);
  std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr),
                                                        EVP_KDF_free);
  if (!kdf) return base::Err(OpenSslError("hkdf unavailable"));
  std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf.get()),
                                                                EVP_KDF_CTX_free);
  if (!ctx) return base::Err(OpenSslError("hkdf unavailable"));
  char digest[] = "SHA256";
  // OpenSSL's parameters take non-const pointers but only read through them.
  auto* k = const_cast<uint8_t*>(ikm.data());
  auto* s = const_cast<uint8_t*>(salt.data());
  auto* i = const_cast<uint8_t*>(info.data());
  // An absent salt is a string of zeros and an absent info the empty string, as RFC 5869 has
  // them; OpenSSL refuses empty octet strings, so those are left out.
  OSSL_PARAM params[5];
  size_t n = 0;
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, k, ikm.size());
  if (!salt.empty()) {
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, s, salt.size());
  }
  if (!info.empty()) {
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, i, info.size());
  }
  params[n] = OSSL_PARAM_construct_end();
  Bytes out(length);
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) {
    return base::Err(OpenSslError("hkdf failed"));
  }
  return out;
}

base::Result<Bytes> AesGcmSeal(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                               std::span<const uint8_t> aad, std::span<const uint8_t> plaintext) {
  Bytes out(plaintext.size() + kTagBytes);
  ZUVI_RETURN_IF_ERROR(AesGcmSealInto(key, nonce, aad, plaintext, out));
  return out;
}

base::Status AesGcmSealInto(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                            std::span<const uint8_t> aad, std::span<const uint8_t> plaintext,
                            std::span<uint8_t> out) {
  if (key.size() != 32 || !SealArgsValid(nonce, plaintext, out)) {
    return base::Err(kErrInvalidInput);
  }
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx) return base::Err(OpenSslError("cipher unavailable"));
  int len = 0;
  if (EVP_EncryptInit_ex(ctx.get(), Aes256Gcm(), nullptr, key.data(), nonce.data()) != 1 ||
      (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(),
                                         static_cast<int>(aad.size())) != 1) ||
      EVP_EncryptUpdate(ctx.get(), out.data(), &len, plaintext.data(),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes,
                          out.data() + plaintext.size()) != 1) {
    return base::Err(OpenSslError("encryption failed"));
  }
  return {};
}

void GcmHashSealer::FreeCipher::operator()(void* ctx) const {
  EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(ctx));
}

void GcmHashSealer::FreeDigest::operator()(void* ctx) const {
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx));
}

base::Result<GcmHashSealer> GcmHashSealer::New(std::span<const uint8_t> key) {
  if (key.size() != 32) return base::Err(kErrInvalidInput);
  GcmHashSealer s;
  s.cipher_.reset(EVP_CIPHER_CTX_new());
  s.digest_.reset(EVP_MD_CTX_new());
  if (!s.cipher_ || !s.digest_) return base::Err(OpenSslError("cipher unavailable"));
  // The key schedule is made here, once; every seal only sets its nonce.
  if (EVP_EncryptInit_ex(static_cast<EVP_CIPHER_CTX*>(s.cipher_.get()), Aes256Gcm(), nullptr,
                         key.data(), nullptr) != 1) {
    return base::Err(OpenSslError("cipher unavailable"));
  }
  return s;
}

base::Result<Hash32> GcmHashSealer::SealInto(std::span<const uint8_t> nonce,
                                             std::span<const uint8_t> aad,
                                             std::span<const uint8_t> plaintext,
                                             std::span<uint8_t> out) {
  if (!SealArgsValid(nonce, plaintext, out)) return base::Err(kErrInvalidInput);
  auto* c = static_cast<EVP_CIPHER_CTX*>(cipher_.get());
  auto* d = static_cast<EVP_MD_CTX*>(digest_.get());
  int len = 0;
  if (EVP_EncryptInit_ex(c, nullptr, nullptr, nullptr, nonce.data()) != 1 ||
      (!aad.empty() &&
       EVP_EncryptUpdate(c, nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) ||
      EVP_DigestInit_ex(d, Sha256Digest(), nullptr) != 1) {
    return base::Err(OpenSslError("encryption failed"));
  }
  for (size_t at = 0; at < plaintext.size(); at += kSealBlockBytes) {
    const size_t n = std::min(kSealBlockBytes, plaintext.size() - at);
    // GCM is a stream: every byte given comes out at once.
    if (EVP_EncryptUpdate(c, out.data() + at, &len, plaintext.data() + at, static_cast<int>(n)) !=
            1 ||
        static_cast<size_t>(len) != n || EVP_DigestUpdate(d, out.data() + at, n) != 1) {
      return base::Err(OpenSslError("encryption failed"));
    }
  }
  uint8_t* tag = out.data() + plaintext.size();
  Hash32 hash;
  if (EVP_EncryptFinal_ex(c, tag, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, kTagBytes, tag) != 1 ||
      EVP_DigestUpdate(d, tag, kTagBytes) != 1 ||
      EVP_DigestFinal_ex(d, hash.data(), nullptr) != 1) {
    return base::Err(OpenSslError("encryption failed"));
  }
  return hash;
}

base::Result<Bytes> AesGcmOpen(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                               std::span<const uint8_t> aad, std::span<const uint8_t> sealed) {
  Bytes out(sealed.begin(), sealed.end());
  ZUVI_ASSIGN_OR_RETURN(std::span<uint8_t> plain, AesGcmOpenInPlace(key, nonce, aad, out));
  out.resize(plain.size());
  return out;
}

base::Result<std::span<uint8_t>> AesGcmOpenInPlace(std::span<const uint8_t> key,
                                                   std::span<const uint8_t> nonce,
                                                   std::span<const uint8_t> aad,
                                                   std::span<uint8_t> sealed) {
  if (key.size() != 32 || nonce.size() != 12) return base::Err(kErrInvalidInput);
  if (sealed.size() < kTagBytes) return base::Err(kErrDecryption);
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx) return base::Err(OpenSslError("cipher unavailable"));
  const size_t n = sealed.size() - kTagBytes;
  const std::span<uint8_t> out = sealed.first(n);
  int len = 0;
  uint8_t tag[kTagBytes];
  std::copy(sealed.begin() + static_cast<ptrdiff_t>(n), sealed.end(), tag);
  // GCM decrypts in place: each output block is written after its input block was read.
  if (EVP_DecryptInit_ex(ctx.get(), Aes256Gcm(), nullptr, key.data(), nonce.data()) != 1 ||
      (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(),
                                         static_cast<int>(aad.size())) != 1) ||
      EVP_DecryptUpdate(ctx.get(), out.data(), &len, out.data(), static_cast<int>(n)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &len) != 1) {
    ERR_clear_error();
    std::fill(out.begin(), out.end(), uint8_t{0});
    return base::Err(kErrDecryption);
  }
  return out;
}

base::Result<Hash32> X25519Base(std::span<const uint8_t> private_key) {
  if (private_key.size() != 32 || sodium_init() < 0) return base::Err(kErrInvalidKey);
  Hash32 out;
  if (crypto_scalarmult_base(out.data(), private_key.data()) != 0) return base::Err(kErrInvalidKey);
  return out;
}

base::Result<Hash32> X25519(std::span<const uint8_t> private_key,
                            std::span<const uint8_t> public_key) {
  if (private_key.size() != 32 || public_key.size() != 32 || sodium_init() < 0) {
    return base::Err(kErrInvalidKey);
  }
  Hash32 out;
  if (crypto_scalarmult(out.data(), private_key.data(), public_key.data()) != 0) {
    return base::Err(kErrInvalidKey);
  }
  return out;
}

bool ConstantTimeEqual(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace zuvi::relaycrypto
