#include "internal/relaycrypto/owner_auth.h"

#include <gtest/gtest.h>

#include <functional>

#include "internal/identity/handshake.h"
#include "internal/identity/identity.h"
#include "internal/relaycrypto/labels.h"
#include "internal/relaycrypto/test_util.h"

namespace zuvi::relaycrypto {
namespace {

using testing::B;
using testing::Hex;

using testing::kOrigin;

std::shared_ptr<const Signer> Owner(uint8_t b = 4) {
  return IdentitySigner(*identity::Identity::FromSeed(Bytes(32, b)));
}

TEST(OwnerAuthPayloadTest, Layout) {
  const Hash32 empty = Sha256(Bytes{});
  auto p = OwnerAuthPayload("HTTPS://relay.example.com/", " get ", "/v1/x?a=1", "12", "nn", empty);
  ASSERT_TRUE(p.has_value());
  Bytes want;
  AppendField(want, "https://relay.example.com");
  AppendField(want, "GET");
  AppendField(want, "/v1/x?a=1");
  AppendField(want, "12");
  AppendField(want, "nn");
  AppendBytes(want, empty);
  EXPECT_EQ(*p, want);
  for (auto [m, u, t, n] : {std::tuple{"", "/", "1", "n"},
                            {"GET", "", "1", "n"},
                            {"GET", "/", "", "n"},
                            {"GET", "/", "1", ""}}) {
    EXPECT_TRUE(OwnerAuthPayload(kOrigin, m, u, t, n, empty).error().Is(kErrInvalidInput));
  }
  EXPECT_TRUE(OwnerAuthPayload("x", "GET", "/", "1", "n", empty).error().Is(kErrInvalidOrigin));
}

TEST(OwnerAuthTest, SignedRequestVerifiesOnlyUnchanged) {
  auto owner = Owner();
  const std::string body = "{\"max_bytes\":5}";
  auto auth = SignOwnerAuth(owner.get(), kOrigin, "put", "/v1/relay/m/senders/k", B(body),
                            1'700'000'123'456);
  ASSERT_TRUE(auth.has_value());
  EXPECT_EQ(auth->timestamp, "1700000123");
  EXPECT_EQ(auth->nonce.size(), 22u);
  EXPECT_EQ(auth->public_key.size(), 43u);
  EXPECT_EQ(auth->signature.size(), 86u);
  EXPECT_TRUE(VerifyOwnerAuth(*auth, kOrigin, "PUT", "/v1/relay/m/senders/k", B(body)).has_value());

  struct Case {
    const char* name;
    std::function<void(OwnerAuth&, std::string&, std::string&, std::string&, std::string&)> change;
  };
  const Case cases[] = {
      {"origin", [](auto&, auto& o, auto&, auto&, auto&) { o = "https://relay.example.com:1"; }},
      {"method", [](auto&, auto&, auto& m, auto&, auto&) { m = "POST"; }},
      {"uri", [](auto&, auto&, auto&, auto& u, auto&) { u += "?x=1"; }},
      {"body", [](auto&, auto&, auto&, auto&, auto& b) { b += " "; }},
      {"timestamp", [](auto& a, auto&, auto&, auto&, auto&) { a.timestamp = "1700000124"; }},
      {"nonce", [](auto& a, auto&, auto&, auto&, auto&) { a.nonce[0] ^= 1; }},
      {"key", [](auto& a, auto&, auto&, auto&,
                 auto&) { a.public_key = EncodeRelayBase64(Owner(5)->Public()); }},
      {"signature", [](auto& a, auto&, auto&, auto&, auto&) { a.signature.pop_back(); }},
  };
  for (const Case& c : cases) {
    OwnerAuth a = *auth;
    std::string origin(kOrigin), method = "PUT", uri = "/v1/relay/m/senders/k", b = body;
    c.change(a, origin, method, uri, b);
    auto st = VerifyOwnerAuth(a, origin, method, uri, B(b));
    ASSERT_FALSE(st.has_value()) << c.name;
    EXPECT_TRUE(st.error().Is(kErrInvalidSignature)) << c.name;
  }
  // A given nonce is used as is; no signer is refused.
  EXPECT_EQ(SignOwnerAuth(owner.get(), kOrigin, "GET", "/", {}, 0, "fixed").value().nonce, "fixed");
  EXPECT_TRUE(SignOwnerAuth(nullptr, kOrigin, "GET", "/", {}, 0).error().Is(kErrInvalidInput));
}

TEST(Ed25519Test, Rfc8032Vectors) {
  struct Case {
    std::string_view secret, pub, msg, sig;
  };
  const Case cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701c"
       "f9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0"
       "f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
  };
  for (const Case& c : cases) {
    auto id = identity::Identity::FromSeed(Hex(c.secret)).value();
    const auto pk = id->Public();
    EXPECT_EQ(Bytes(pk.begin(), pk.end()), Hex(c.pub));
    // Plain Ed25519: the empty label leaves the message as it is.
    EXPECT_TRUE(identity::VerifyLabeled(pk, "", Hex(c.msg), Hex(c.sig)));
    Bytes bad = Hex(c.sig);
    bad[0] ^= 1;
    EXPECT_FALSE(identity::VerifyLabeled(pk, "", Hex(c.msg), bad));
  }
}

}  // namespace
}  // namespace zuvi::relaycrypto
