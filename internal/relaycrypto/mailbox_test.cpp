#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <sodium.h>

#include <set>

#include "base/encoding.h"
#include "internal/identity/identity.h"
#include "internal/relaycrypto/primitives.h"
#include "internal/relaycrypto/relaycrypto.h"
#include "internal/relaycrypto/test_util.h"

namespace zuvi::relaycrypto {
namespace {

using testing::Hex;

TEST(DeriveMailboxIDTest, FormAndOriginSpellings) {
  const auto pk = testing::TestIdentity(1)->Public();
  auto id = DeriveMailboxID("https://relay.example.com", pk);
  ASSERT_TRUE(id.has_value());
  ASSERT_EQ(id->size(), 32u);
  for (char c : *id) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '2' && c <= '7')) << *id;
  for (std::string_view same : {"HTTPS://Relay.Example.com:443/", " https://relay.example.com "}) {
    EXPECT_EQ(DeriveMailboxID(same, pk).value(), *id) << same;
  }
  // Another origin, path or key is another mailbox.
  std::set<std::string> ids = {*id};
  ids.insert(DeriveMailboxID("https://relay.example.com:8443", pk).value());
  ids.insert(DeriveMailboxID("https://relay.example.com/r", pk).value());
  ids.insert(
      DeriveMailboxID("https://relay.example.com", testing::TestIdentity(2)->Public()).value());
  EXPECT_EQ(ids.size(), 4u);
}

TEST(DeriveMailboxIDTest, KnownAnswer) {
  // SHA-256 of the mailbox label, the field of the origin and the key, first 20 bytes in base32.
  const Bytes key(32, 0xAB);
  Bytes msg;
  AppendText(msg, std::string_view("zuvi-relay-mailbox-v1\0", 22));
  ASSERT_TRUE(AppendField(msg, "https://r.example"));
  AppendBytes(msg, key);
  const Hash32 d = Sha256(msg);
  EXPECT_EQ(DeriveMailboxID("https://r.example/", key).value(),
            base::EncodeBase32(std::span<const uint8_t>(d.data(), 20)));
}

TEST(DeriveMailboxIDTest, Refusals) {
  for (size_t n : {0u, 31u, 33u}) {
    auto got = DeriveMailboxID("https://relay.example.com", Bytes(n, 1));
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().Is(kErrInvalidKey)) << n;
    EXPECT_EQ(got.error().message(), "relaycrypto: invalid public or private key");
  }
  auto bad_origin = DeriveMailboxID("ftp://relay.example.com", Bytes(32, 1));
  ASSERT_FALSE(bad_origin.has_value());
  EXPECT_TRUE(bad_origin.error().Is(kErrInvalidOrigin));
}

TEST(TokenTest, HashAndNewToken) {
  EXPECT_EQ(TokenHash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // No trimming: the bytes as given.
  EXPECT_NE(TokenHash("abc"), TokenHash(" abc"));
  EXPECT_EQ(TokenHash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    const std::string token = NewDeliveryToken().value();
    ASSERT_EQ(token.size(), 43u);
    EXPECT_EQ(DecodeRelayBase64(token).value().size(), 32u);
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), 8u);
}

TEST(Ed25519PublicToX25519Test, MatchesTheDeviceKeyAndLibsodium) {
  ASSERT_GE(sodium_init(), 0);
  for (uint8_t i = 0; i < 40; ++i) {
    const auto id = testing::TestIdentity(i);
    const auto pk = id->Public();
    auto ours = Ed25519PublicToX25519(pk);
    ASSERT_TRUE(ours.has_value());
    uint8_t theirs[32];
    ASSERT_EQ(crypto_sign_ed25519_pk_to_curve25519(theirs, pk.data()), 0);
    EXPECT_EQ(base::EncodeHex(*ours), base::EncodeHex(std::span<const uint8_t>(theirs, 32)));
    // The device's relay private key belongs to the converted public key.
    EXPECT_EQ(X25519Base(id->RelayX25519Key().value()).value(), *ours);
  }
  // RFC 8032 test key 1.
  const Bytes rfc = Hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  uint8_t theirs[32];
  ASSERT_EQ(crypto_sign_ed25519_pk_to_curve25519(theirs, rfc.data()), 0);
  EXPECT_EQ(Ed25519PublicToX25519(rfc).value(), (X25519PublicKey{std::to_array(theirs)}));
}

TEST(Ed25519PublicToX25519Test, KeysWithATorsionPartAreConverted) {
  ASSERT_GE(sodium_init(), 0);
  // A device key plus the point of order 2, (0, -1): not in the prime-order group, but not of
  // small order either. Its u-coordinate is the inverse of the key's own, so converting it
  // twice round-trips through the inverse.
  const auto pk = testing::TestIdentity(9)->Public();
  const Bytes order2 = Hex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  uint8_t mixed[32];
  ASSERT_EQ(crypto_core_ed25519_add(mixed, pk.data(), order2.data()), 0);
  uint8_t refused[32];
  EXPECT_NE(crypto_sign_ed25519_pk_to_curve25519(refused, mixed), 0);
  auto got = Ed25519PublicToX25519(std::span<const uint8_t>(mixed, 32));
  ASSERT_TRUE(got.has_value());
  // P + (0, -1) = (-x, -y), so its u-coordinate (1 - y) / (1 + y) is the inverse of P's.
  const X25519PublicKey plain = Ed25519PublicToX25519(pk).value();
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM *p = BN_new(), *a = BN_new(), *b = BN_new(), *r = BN_new();
  BN_set_bit(p, 255);
  BN_sub_word(p, 19);
  BN_lebin2bn(got->data(), 32, a);
  BN_lebin2bn(plain.data(), 32, b);
  BN_mod_mul(r, a, b, p, ctx);
  EXPECT_TRUE(BN_is_one(r));
  BN_free(p);
  BN_free(a);
  BN_free(b);
  BN_free(r);
  BN_CTX_free(ctx);
}

TEST(Ed25519PublicToX25519Test, RefusesSmallOrderAndNonPoints) {
  const std::string_view refused[] = {
      // all zero: (sqrt(-1), 0), order 4
      "0000000000000000000000000000000000000000000000000000000000000000",
      // the identity
      "0100000000000000000000000000000000000000000000000000000000000000",
      // (0, -1), order 2
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      // an order-8 point
      "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
      "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
      // y = p: not canonical
      "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      // the identity with the sign bit of x set (x = 0 cannot be odd)
      "0100000000000000000000000000000000000000000000000000000000000080",
  };
  for (std::string_view hex : refused) {
    auto got = Ed25519PublicToX25519(Hex(hex));
    ASSERT_FALSE(got.has_value()) << hex;
    EXPECT_TRUE(got.error().Is(kErrInvalidKey)) << hex;
  }
  for (size_t n : {0u, 31u, 33u}) {
    EXPECT_FALSE(Ed25519PublicToX25519(Bytes(n, 5)).has_value()) << n;
  }
  // The first small y that libsodium cannot decode as a point at all.
  ASSERT_GE(sodium_init(), 0);
  const auto base = testing::TestIdentity(3)->Public();
  int not_points = 0;
  for (uint8_t y = 2; y < 40; ++y) {
    Bytes candidate(32, 0);
    candidate[0] = y;
    uint8_t sum[32];
    if (crypto_core_ed25519_add(sum, candidate.data(), base.data()) == 0) continue;
    ++not_points;
    EXPECT_FALSE(Ed25519PublicToX25519(candidate).has_value()) << int(y);
  }
  EXPECT_GT(not_points, 0);
}

}  // namespace
}  // namespace zuvi::relaycrypto
