#include "platform/sealed_value.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "base/encoding.h"
#include "base/random.h"

namespace zuvi::platform {
namespace {

constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

const unsigned char* U(const void* p) { return static_cast<const unsigned char*>(p); }

base::Error Failed(std::string_view step) {
  return base::Error(std::string("sealing: ") + std::string(step) + " failed");
}

// A cipher context set up for one direction with key, nonce and the context as associated data.
base::Result<Cipher> Begin(bool encrypt, const SecretKey& key, std::span<const uint8_t> nonce,
                           std::string_view context) {
  Cipher c(EVP_CIPHER_CTX_new());
  if (!c) return base::Err(Failed("cipher context"));
  const auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
  if (init(c.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                          nullptr) != 1 ||
      init(c.get(), nullptr, nullptr, key.bytes().data(), nonce.data()) != 1) {
    return base::Err(Failed("cipher set-up"));
  }
  int n = 0;
  const auto update = encrypt ? EVP_EncryptUpdate : EVP_DecryptUpdate;
  if (!context.empty() &&
      update(c.get(), nullptr, &n, U(context.data()), static_cast<int>(context.size())) != 1) {
    return base::Err(Failed("associated data"));
  }
  return c;
}

}  // namespace

bool LooksSealed(std::string_view text) { return text.starts_with(kSealedPrefix); }

base::Result<std::string> SealText(const SecretKey& key, std::string_view context,
                                   std::string_view plain) {
  std::vector<uint8_t> out(kNonceBytes + plain.size() + kTagBytes);
  base::RandomBytes(std::span<uint8_t>(out.data(), kNonceBytes));
  ZUVI_ASSIGN_OR_RETURN(
      Cipher c, Begin(true, key, std::span<const uint8_t>(out.data(), kNonceBytes), context));
  int n = 0;
  int total = 0;
  if (!plain.empty()) {
    if (EVP_EncryptUpdate(c.get(), out.data() + kNonceBytes, &n, U(plain.data()),
                          static_cast<int>(plain.size())) != 1) {
      return base::Err(Failed("encryption"));
    }
    total = n;
  }
  if (EVP_EncryptFinal_ex(c.get(), out.data() + kNonceBytes + total, &n) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                          out.data() + kNonceBytes + plain.size()) != 1) {
    return base::Err(Failed("encryption"));
  }
  return std::string(kSealedPrefix) + base::EncodeBase64(out);
}

base::Result<std::string> OpenSealedText(const SecretKey& key, std::string_view context,
                                         std::string_view sealed) {
  if (!LooksSealed(sealed)) return base::Err(kErrSealedUnreadable);
  base::Result<std::vector<uint8_t>> raw = base::DecodeBase64(
      sealed.substr(kSealedPrefix.size()), base::kBase64Std, base::DecodeMode::kStrict);
  if (!raw || raw->size() < kNonceBytes + kTagBytes) return base::Err(kErrSealedUnreadable);
  const size_t length = raw->size() - kNonceBytes - kTagBytes;
  ZUVI_ASSIGN_OR_RETURN(
      Cipher c, Begin(false, key, std::span<const uint8_t>(raw->data(), kNonceBytes), context));
  std::string plain(length, '\0');
  int n = 0;
  int total = 0;
  if (length > 0) {
    if (EVP_DecryptUpdate(c.get(), reinterpret_cast<unsigned char*>(plain.data()), &n,
                          raw->data() + kNonceBytes, static_cast<int>(length)) != 1) {
      return base::Err(kErrSealedUnreadable);
    }
    total = n;
  }
  std::array<uint8_t, kTagBytes> tag;
  std::copy_n(raw->data() + kNonceBytes + length, kTagBytes, tag.begin());
  if (EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag.data()) !=
          1 ||
      EVP_DecryptFinal_ex(c.get(), reinterpret_cast<unsigned char*>(plain.data()) + total, &n) !=
          1) {
    return base::Err(kErrSealedUnreadable);
  }
  return plain;
}

}  // namespace zuvi::platform
