#include <openssl/bn.h>
#include <openssl/err.h>

#include <memory>

#include "base/encoding.h"
#include "base/random.h"
#include "internal/relaycrypto/labels.h"
#include "internal/relaycrypto/primitives.h"
#include "internal/relaycrypto/relaycrypto.h"

namespace zuvi::relaycrypto {
namespace {

using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
using BnCtxPtr = std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)>;

BnPtr NewBn() { return BnPtr(BN_new(), BN_free); }

// Affine arithmetic on edwards25519 (-x^2 + y^2 = 1 + d x^2 y^2 over p = 2^255 - 19). The curve is
// complete, so the doubling formula has no exceptional points.
struct Edwards {
  BnCtxPtr ctx{BN_CTX_new(), BN_CTX_free};
  BnPtr p = NewBn();
  BnPtr d = NewBn();

  bool Init() {
    if (!ctx || !p || !d) return false;
    // p = 2^255 - 19
    if (BN_set_bit(p.get(), 255) != 1 || BN_sub_word(p.get(), 19) != 1) return false;
    // d = -121665 / 121666
    BnPtr num = NewBn(), den = NewBn();
    if (!num || !den || BN_set_word(num.get(), 121665) != 1 ||
        BN_set_word(den.get(), 121666) != 1 ||
        BN_mod_sub(num.get(), p.get(), num.get(), p.get(), ctx.get()) != 1 ||
        BN_mod_inverse(den.get(), den.get(), p.get(), ctx.get()) == nullptr ||
        BN_mod_mul(d.get(), num.get(), den.get(), p.get(), ctx.get()) != 1) {
      return false;
    }
    return true;
  }

  // (x, y) := 2 (x, y)
  bool Double(BIGNUM* x, BIGNUM* y) {
    BnPtr xx = NewBn(), yy = NewBn(), xy2 = NewBn(), den1 = NewBn(), den2 = NewBn(), num2 = NewBn(),
          two = NewBn();
    BN_CTX* c = ctx.get();
    if (!xx || !yy || !xy2 || !den1 || !den2 || !num2 || !two) return false;
    return BN_mod_sqr(xx.get(), x, p.get(), c) == 1 && BN_mod_sqr(yy.get(), y, p.get(), c) == 1 &&
           BN_mod_mul(xy2.get(), x, y, p.get(), c) == 1 &&
           BN_mod_add(xy2.get(), xy2.get(), xy2.get(), p.get(), c) == 1 &&
           // x' = 2xy / (y^2 - x^2)
           BN_mod_sub(den1.get(), yy.get(), xx.get(), p.get(), c) == 1 &&
           BN_mod_inverse(den1.get(), den1.get(), p.get(), c) != nullptr &&
           // y' = (y^2 + x^2) / (2 - y^2 + x^2)
           BN_mod_add(num2.get(), yy.get(), xx.get(), p.get(), c) == 1 &&
           BN_set_word(two.get(), 2) == 1 &&
           BN_mod_sub(den2.get(), two.get(), yy.get(), p.get(), c) == 1 &&
           BN_mod_add(den2.get(), den2.get(), xx.get(), p.get(), c) == 1 &&
           BN_mod_inverse(den2.get(), den2.get(), p.get(), c) != nullptr &&
           BN_mod_mul(x, xy2.get(), den1.get(), p.get(), c) == 1 &&
           BN_mod_mul(y, num2.get(), den2.get(), p.get(), c) == 1;
  }
};

}  // namespace

base::Result<std::string> DeriveMailboxID(std::string_view origin,
                                          std::span<const uint8_t> public_key) {
  ZUVI_ASSIGN_OR_RETURN(const std::string canonical, NormalizeRelayOrigin(origin));
  if (public_key.size() != 32) return base::Err(kErrInvalidKey);
  Bytes msg;
  AppendText(msg, kMailboxLabel);
  if (!AppendField(msg, canonical)) return base::Err(kErrInvalidOrigin);
  AppendBytes(msg, public_key);
  const Hash32 digest = Sha256(msg);
  return base::EncodeBase32(std::span<const uint8_t>(digest.data(), 20));
}

std::string TokenHash(std::string_view token) { return base::EncodeHex(Sha256(token)); }

base::Result<std::string> NewDeliveryToken() {
  std::array<uint8_t, 32> raw;
  base::RandomBytes(raw);
  return EncodeRelayBase64(raw);
}

base::Result<X25519PublicKey> Ed25519PublicToX25519(std::span<const uint8_t> public_key) {
  const auto fail = [] { return base::Err(kErrInvalidKey); };
  if (public_key.size() != 32) return fail();
  Edwards ed;
  if (!ed.Init()) return fail();
  BN_CTX* c = ed.ctx.get();
  const BIGNUM* p = ed.p.get();

  // RFC 8032 5.1.3: y little-endian with the top bit holding the sign of x.
  std::array<uint8_t, 32> le;
  std::copy(public_key.begin(), public_key.end(), le.begin());
  const bool x_odd = (le[31] & 0x80) != 0;
  le[31] &= 0x7F;
  BnPtr y = NewBn(), x = NewBn(), u = NewBn(), v = NewBn(), one = NewBn();
  if (!y || !x || !u || !v || !one) return fail();
  if (BN_lebin2bn(le.data(), 32, y.get()) == nullptr || BN_cmp(y.get(), p) >= 0) return fail();
  // x^2 = (y^2 - 1) / (d y^2 + 1)
  if (BN_one(one.get()) != 1 || BN_mod_sqr(u.get(), y.get(), p, c) != 1 ||
      BN_mod_mul(v.get(), u.get(), ed.d.get(), p, c) != 1 ||
      BN_mod_add(v.get(), v.get(), one.get(), p, c) != 1 ||
      BN_mod_sub(u.get(), u.get(), one.get(), p, c) != 1 ||
      BN_mod_inverse(v.get(), v.get(), p, c) == nullptr ||
      BN_mod_mul(u.get(), u.get(), v.get(), p, c) != 1) {
    return fail();
  }
  ERR_clear_error();
  if (BN_is_zero(u.get())) {
    if (x_odd) return fail();
    BN_zero(x.get());
  } else {
    // No square root: not a point. BN_mod_sqrt reports that as an error.
    if (BN_mod_sqrt(x.get(), u.get(), p, c) == nullptr) {
      ERR_clear_error();
      return fail();
    }
    if (BN_is_odd(x.get()) != (x_odd ? 1 : 0) && BN_sub(x.get(), p, x.get()) != 1) return fail();
  }

  BnPtr x8(BN_dup(x.get()), BN_free), y8(BN_dup(y.get()), BN_free);
  if (!x8 || !y8) return fail();
  for (int i = 0; i < 3; ++i) {
    if (!ed.Double(x8.get(), y8.get())) return fail();
  }
  if (BN_is_zero(x8.get()) && BN_is_one(y8.get())) return fail();  // small order

  // u = (1 + y) / (1 - y); y = 1 only for the identity, refused above.
  BnPtr num = NewBn(), den = NewBn(), mont = NewBn();
  if (!num || !den || !mont || BN_mod_add(num.get(), one.get(), y.get(), p, c) != 1 ||
      BN_mod_sub(den.get(), one.get(), y.get(), p, c) != 1 ||
      BN_mod_inverse(den.get(), den.get(), p, c) == nullptr ||
      BN_mod_mul(mont.get(), num.get(), den.get(), p, c) != 1) {
    return fail();
  }
  X25519PublicKey out;
  if (BN_bn2lebinpad(mont.get(), out.data(), 32) != 32) return fail();
  return out;
}

}  // namespace zuvi::relaycrypto
