#include <sodium.h>

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "internal/identity/handshake.h"
#include "internal/identity/labels.h"

namespace zuvi::identity {
namespace {

std::shared_ptr<const Identity> TestIdentity(uint8_t first) {
  std::vector<uint8_t> seed(32);
  for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(first + i);
  return *Identity::FromSeed(seed);
}

std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// A fixed hello, so that transcripts and proofs are known answers.
Hello FixedHello(const Identity& id, uint8_t nonce_byte, uint64_t generation) {
  Hello h;
  h.versions = {kBaseVersion};
  const PublicKey pk = id.Public();
  h.pk.assign(pk.begin(), pk.end());
  h.nonce.fill(nonce_byte);
  if (generation != 0) {
    h.versions.push_back(kRuntimeVersion);
    for (size_t i = 0; i < 8; ++i) h.nonce[31 - i] = static_cast<uint8_t>(generation >> (8 * i));
  }
  return h;
}

TEST(HelloTest, RuntimeHelloEncoding) {
  const auto id = TestIdentity(0);
  const PublicKey pk = id->Public();
  auto base = NewRuntimeHello(pk, 0);
  ASSERT_TRUE(base);
  const auto e0 = base->Encode();
  ASSERT_EQ(e0.size(), 66u);
  EXPECT_EQ(e0[0], 1);
  EXPECT_EQ(e0[1], 1);
  EXPECT_TRUE(std::equal(pk.begin(), pk.end(), e0.begin() + 2));

  auto rt = NewRuntimeHello(pk, 5);
  ASSERT_TRUE(rt);
  const auto e5 = rt->Encode();
  ASSERT_EQ(e5.size(), 67u);
  EXPECT_EQ(e5[0], 2);
  EXPECT_EQ(e5[1], 1);
  EXPECT_EQ(e5[2], 2);
  const std::vector<uint8_t> tail(e5.end() - 8, e5.end());
  EXPECT_EQ(tail, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 5}));
  EXPECT_EQ(rt->RuntimeGeneration(2), 5u);
  EXPECT_EQ(rt->RuntimeGeneration(1), 0u);

  // Nonces are fresh.
  EXPECT_NE(NewHello(pk)->nonce, NewHello(pk)->nonce);
}

TEST(TranscriptTest, BindingLimitsAndOrder) {
  const std::vector<uint8_t> a = {1, 2, 3};
  const std::vector<uint8_t> b = {4, 5};
  EXPECT_TRUE(Transcript(1, std::vector<uint8_t>(256, 9), a, b));
  EXPECT_TRUE(Transcript(1, std::vector<uint8_t>(257, 9), a, b).error().Is(kErrBadProof));
  EXPECT_TRUE(Transcript(1, {}, a, b).error().Is(kErrBadProof));
  const std::vector<uint8_t> binding = {7};
  EXPECT_NE(*Transcript(1, binding, a, b), *Transcript(1, binding, b, a));
  EXPECT_NE(*Transcript(1, binding, a, b), *Transcript(2, binding, a, b));
}

// Known answers: Ed25519 signatures are deterministic, so a fixed seed and fixed hellos give fixed
// transcripts, proofs and signatures.
TEST(KnownAnswersTest, TranscriptProofsAndSignatures) {
  const auto a = TestIdentity(0);
  const auto b = TestIdentity(32);
  const auto ha = FixedHello(*a, 0x11, 0).Encode();
  const auto hb = FixedHello(*b, 0x22, 7).Encode();
  const Digest t = *Transcript(kHandshakeTag, Bytes("tls-exporter:binding"), ha, hb);
  EXPECT_EQ(base::EncodeHex(t), "78dd6adae1d601aeb8a81ea8f21e67ab9dfba8f7a32494748085e7661995bf6d");
  EXPECT_EQ(base::EncodeHex(a->Prove(kRoleInitiator, t)),
            "fcde3a63530682cb91a9b8802cde8c178727ce9b37ce48c3f708bc0bd1a1939696044c2ff42d42d26ec369"
            "b21bb90b81ed6d007f97f4fee1ebf2149a173b8d0f");
  EXPECT_EQ(base::EncodeHex(PairProof(Bytes("0123456789abcdef"), t)),
            "a1b4aea9a21e119cada908d06ef72a487aaf5ea2446dd0ce39edfb9242415f38");
  Digest digest;
  digest.fill(0xab);
  EXPECT_EQ(base::EncodeHex(*a->SignObject(Bytes("history/1"), 3, 4, digest)),
            "c3c0892f813aa0720b0985a3c044970710b01eaae520b8dfd40eaaf1532638413cb78f4353e1e99f86a54f"
            "9948c04f811f807b86c651714ce0d9778aa46ba20b");
  EXPECT_EQ(base::EncodeHex(a->SignRelayEnvelope(Bytes("envelope"))),
            "25ac537a5422aca5f2ce4d744cf1583cc0c00e462d8074d2c170f2cb05d9673b5e0cc0569ba6c974bcd6c1"
            "5c91a57c872a8f3701965fd45ced84acc58d7beb04");
  EXPECT_EQ(base::EncodeHex(a->SignRelayAuth(Bytes("auth"))),
            "e4b96873a32f0daf47f8151a3e5366f78cb2853d7fa7e6e7bf9ad3d5182a3c001f3112c8f149f834151d09"
            "14bdd73e1e40aee93ccaa31a6a89a89bd21e42df03");
  EXPECT_EQ(base::EncodeHex(a->SignRelayProfile(Bytes("profile"))),
            "31ff6912a22fff3c0a86c14b1d6585ab9792bd898275d17e26884f1222e2a33850b7169d342c3737524e21"
            "a1c54fca6fb6d8206c229ac8ef0036a1c08a904a03");
  EXPECT_EQ(base::EncodeHex(*a->RelayX25519Key()),
            "3894eea49c580aef816935762be049559d6d1440dede12e6a125f1841fff8e6f");
}

TEST(ProofTest, VerifiesOnlyTheSameRoleTranscriptAndKey) {
  const auto a = TestIdentity(0);
  const auto b = TestIdentity(32);
  const Digest t1 = *Transcript(1, Bytes("binding"), Bytes("first"), Bytes("second"));
  const Digest t2 = *Transcript(1, Bytes("binding"), Bytes("second"), Bytes("first"));
  const PublicKey pk = a->Public();
  Signature proof = a->Prove(kRoleInitiator, t1);
  EXPECT_TRUE(VerifyProof(pk, kRoleInitiator, proof, t1));
  EXPECT_TRUE(VerifyProof(pk, kRoleResponder, proof, t1).error().Is(kErrBadProof));
  EXPECT_TRUE(VerifyProof(pk, kRoleInitiator, proof, t2).error().Is(kErrBadProof));
  EXPECT_TRUE(VerifyProof(b->Public(), kRoleInitiator, proof, t1).error().Is(kErrBadProof));
  EXPECT_TRUE(
      VerifyProof(std::span(pk).first(31), kRoleInitiator, proof, t1).error().Is(kErrBadProof));
  EXPECT_TRUE(
      VerifyProof(pk, kRoleInitiator, std::span(proof).first(63), t1).error().Is(kErrBadProof));
  proof[10] ^= 1;
  EXPECT_TRUE(VerifyProof(pk, kRoleInitiator, proof, t1).error().Is(kErrBadProof));
}

TEST(PairProofTest, RefusesAnyDifference) {
  const Digest t = *Transcript(1, Bytes("b"), Bytes("x"), Bytes("y"));
  const auto secret = Bytes("one-time-token!!");
  Digest proof = PairProof(secret, t);
  EXPECT_TRUE(VerifyPairProof(secret, proof, t));
  EXPECT_TRUE(VerifyPairProof(secret, std::span(proof).first(31), t).error().Is(kErrBadPairProof));
  EXPECT_TRUE(VerifyPairProof(Bytes("another-token!!!"), proof, t).error().Is(kErrBadPairProof));
  proof[31] ^= 0x80;
  EXPECT_TRUE(VerifyPairProof(secret, proof, t).error().Is(kErrBadPairProof));
}

TEST(RelayTest, ProfileSignaturesAndLabelsDiffer) {
  const auto a = TestIdentity(0);
  const PublicKey pk = a->Public();
  const auto profile = Bytes("{\"device\":\"x\"}");
  Signature sig = a->SignRelayProfile(profile);
  EXPECT_TRUE(VerifyRelayProfile(pk, profile, sig));
  EXPECT_FALSE(VerifyRelayProfile(std::span(pk).first(31), profile, sig));
  EXPECT_FALSE(VerifyRelayProfile(TestIdentity(1)->Public(), profile, sig));
  // A profile signature is not an envelope signature.
  EXPECT_FALSE(VerifyLabeled(pk, kRelayEnvelopeLabel, profile, sig));
  EXPECT_FALSE(VerifyRelayProfile(pk, profile, a->SignRelayEnvelope(profile)));
  sig[0] ^= 1;
  EXPECT_FALSE(VerifyRelayProfile(pk, profile, sig));
}

TEST(RelayTest, X25519KeyMatchesTheMontgomeryFormOfThePublicKey) {
  for (uint8_t first : {0, 50, 200}) {
    const auto id = TestIdentity(first);
    const X25519PrivateKey sk = *id->RelayX25519Key();
    std::array<uint8_t, 32> from_sk, from_pk;
    ASSERT_EQ(crypto_scalarmult_curve25519_base(from_sk.data(), sk.data()), 0);
    const PublicKey pk = id->Public();
    ASSERT_EQ(crypto_sign_ed25519_pk_to_curve25519(from_pk.data(), pk.data()), 0);
    EXPECT_EQ(from_sk, from_pk);
  }
}

TEST(ObjectMsgTest, Layout) {
  Digest d;
  d.fill(1);
  auto msg = ObjectMsg(Bytes("ab"), "dev", 0x0102, 0x0304, d);
  ASSERT_TRUE(msg);
  ASSERT_EQ(msg->size(), 15u + 2 + 2 + 2 + 3 + 8 + 8 + 32);
  EXPECT_EQ((*msg)[15], 0);
  EXPECT_EQ((*msg)[16], 2);
  EXPECT_EQ((*msg)[19], 0);
  EXPECT_EQ((*msg)[20], 3);
  EXPECT_EQ((*msg)[30], 0x01);
  EXPECT_EQ((*msg)[31], 0x02);
  EXPECT_EQ((*msg)[38], 0x03);
  EXPECT_EQ((*msg)[39], 0x04);
  EXPECT_FALSE(ObjectMsg(std::vector<uint8_t>(65536), "dev", 0, 0, d));
}

}  // namespace
}  // namespace zuvi::identity
