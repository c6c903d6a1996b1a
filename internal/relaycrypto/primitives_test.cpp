#include "internal/relaycrypto/primitives.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/encoding.h"
#include "internal/relaycrypto/errors.h"
#include "internal/relaycrypto/test_util.h"

namespace zuvi::relaycrypto {
namespace {

using testing::B;
using testing::Hex;

TEST(HkdfTest, Rfc5869Vectors) {
  struct Case {
    std::string_view ikm, salt, info;
    size_t length;
    std::string_view okm;
  };
  const Case cases[] = {
      {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c",
       "f0f1f2f3f4f5f6f7f8f9", 42,
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b"
       "2c2d2e2f303132333435363738393a3b3c3d3e3f404142434445464748494a4b4c4d4e4f",
       "606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f808182838485868788898a8b"
       "8c8d8e8f909192939495969798999a9b9c9d9e9fa0a1a2a3a4a5a6a7a8a9aaabacadaeaf",
       "b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadb"
       "dcdddedfe0e1e2e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
       82,
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e"
       "590e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "", 42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const Case& c : cases) {
    auto okm = HkdfSha256(Hex(c.ikm), Hex(c.salt), Hex(c.info), c.length);
    ASSERT_TRUE(okm.has_value()) << okm.error().message();
    EXPECT_EQ(base::EncodeHex(*okm), c.okm);
  }
  EXPECT_FALSE(HkdfSha256(Hex("00"), {}, {}, 0).has_value());
  EXPECT_FALSE(HkdfSha256(Hex("00"), {}, {}, 255 * 32 + 1).has_value());
}

TEST(X25519Test, Rfc7748Vectors) {
  const Bytes alice = Hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const Bytes bob = Hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  EXPECT_EQ(base::EncodeHex(X25519Base(alice).value()),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(base::EncodeHex(X25519Base(bob).value()),
            "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const std::string shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  EXPECT_EQ(base::EncodeHex(X25519(alice, X25519Base(bob).value()).value()), shared);
  EXPECT_EQ(base::EncodeHex(X25519(bob, X25519Base(alice).value()).value()), shared);
  // A small-order public key gives the all-zero secret, which is refused.
  auto zero = X25519(alice, Bytes(32, 0));
  ASSERT_FALSE(zero.has_value());
  EXPECT_TRUE(zero.error().Is(kErrInvalidKey));
}

TEST(AesGcmTest, SealOpenAndEveryTamperFails) {
  const Bytes key(32, 7), nonce(12, 9), aad = {1, 2, 3};
  const Bytes plain = {'s', 'e', 'c', 'r', 'e', 't'};
  auto sealed = AesGcmSeal(key, nonce, aad, plain);
  ASSERT_TRUE(sealed.has_value());
  ASSERT_EQ(sealed->size(), plain.size() + 16);
  EXPECT_EQ(AesGcmOpen(key, nonce, aad, *sealed).value(), plain);

  Bytes other_key = key, other_nonce = nonce, other_aad = aad, flipped = *sealed;
  other_key[0] ^= 1;
  other_nonce[11] ^= 1;
  other_aad.push_back(0);
  flipped.back() ^= 1;
  struct Case {
    const char* name;
    Bytes key, nonce, aad, sealed;
  };
  const Case cases[] = {
      {"key", other_key, nonce, aad, *sealed},  {"nonce", key, other_nonce, aad, *sealed},
      {"aad", key, nonce, other_aad, *sealed},  {"tag", key, nonce, aad, flipped},
      {"short", key, nonce, aad, Bytes(15, 0)},
  };
  for (const Case& c : cases) {
    auto got = AesGcmOpen(c.key, c.nonce, c.aad, c.sealed);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_TRUE(got.error().Is(kErrDecryption)) << c.name;
  }
  EXPECT_TRUE(AesGcmSeal(Bytes(31, 0), nonce, aad, plain).error().Is(kErrInvalidInput));
}

// Sealing in place of the caller's memory gives the allocating form's bytes; memory that overlaps
// the plaintext is refused and left as it was.
TEST(AesGcmTest, SealIntoTheCallersMemory) {
  const Bytes key(32, 3), nonce(12, 4), aad = {'a'};
  Bytes block(64);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i);
  const std::span<const uint8_t> plain(block.data(), 20);
  Bytes out(36, 0xEE);
  ASSERT_TRUE(AesGcmSealInto(key, nonce, aad, plain, out));
  EXPECT_EQ(out, AesGcmSeal(key, nonce, aad, plain).value());
  const Bytes before = block;
  for (const size_t at : {size_t{0}, size_t{19}}) {
    EXPECT_TRUE(AesGcmSealInto(key, nonce, aad, plain, std::span<uint8_t>(block).subspan(at, 36))
                    .error()
                    .Is(kErrInvalidInput))
        << at;
  }
  EXPECT_EQ(block, before);
  ASSERT_TRUE(AesGcmSealInto(key, nonce, aad, plain, std::span<uint8_t>(block).subspan(20, 36)));
  EXPECT_TRUE(std::equal(out.begin(), out.end(), block.begin() + 20));
}

TEST(FieldTest, LengthPrefixAndLimit) {
  EXPECT_EQ(Field("ab").value(), (Bytes{0, 2, 'a', 'b'}));
  EXPECT_EQ(Field("").value(), (Bytes{0, 0}));
  const std::string max(kMaxFieldBytes, 'x');
  auto f = Field(max);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ((*f)[0], 0xFF);
  EXPECT_EQ((*f)[1], 0xFF);
  auto over = Field(max + "x");
  ASSERT_FALSE(over.has_value());
  EXPECT_TRUE(over.error().Is(kErrInvalidInput));
  EXPECT_EQ(Cat({B("a"), B(""), B("bc")}), (Bytes{'a', 'b', 'c'}));
}

TEST(RelayBase64Test, UrlAlphabetWithoutPadding) {
  const Bytes data = {0xfb, 0xff, 0xbf};
  EXPECT_EQ(EncodeRelayBase64(data), "-_-_");
  EXPECT_EQ(EncodeRelayBase64(Bytes{1}), "AQ");
  EXPECT_EQ(DecodeRelayBase64("AQ").value(), Bytes{1});
  for (std::string_view bad : {"AQ==", "+/+/", "A", "AQ ", "A\nQ"}) {
    EXPECT_FALSE(DecodeRelayBase64(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace zuvi::relaycrypto
