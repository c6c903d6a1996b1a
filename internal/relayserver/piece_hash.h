// The SHA-256 of bytes that come in pieces (a chunk's body as it streams to its file).
//
//   PieceHash h;
//   h.Update(piece);
//   ZUVI_ASSIGN_OR_RETURN(relaycrypto::Hash32 sha256, h.Final());
//
// Thread safety: one thread at a time.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <span>

#include "base/error.h"
#include "internal/relaycrypto/primitives.h"

namespace zuvi::relay {

class PieceHash {
 public:
  PieceHash() : md_(EVP_MD_CTX_new()) {
    ok_ = md_ != nullptr && EVP_DigestInit_ex(md_, EVP_sha256(), nullptr) == 1;
  }
  ~PieceHash() { EVP_MD_CTX_free(md_); }
  PieceHash(const PieceHash&) = delete;
  PieceHash& operator=(const PieceHash&) = delete;

  void Update(std::span<const uint8_t> piece) {
    ok_ = ok_ && EVP_DigestUpdate(md_, piece.data(), piece.size()) == 1;
  }
  base::Result<relaycrypto::Hash32> Final() {
    relaycrypto::Hash32 out;
    unsigned len = 0;
    if (!ok_ || EVP_DigestFinal_ex(md_, out.data(), &len) != 1 || len != out.size()) {
      return base::Err("relay store: cannot hash a chunk's bytes");
    }
    return out;
  }

 private:
  EVP_MD_CTX* md_;
  bool ok_ = false;
};

}  // namespace zuvi::relay
