#include "internal/relaycrypto/envelope.h"

#include <gtest/gtest.h>

#include <functional>

#include "internal/identity/identity.h"
#include "internal/relaycrypto/chunks.h"
#include "internal/relaycrypto/relaycrypto.h"
#include "internal/relaycrypto/test_util.h"

namespace zuvi::relaycrypto {
namespace {

using testing::kOrigin;
constexpr int64_t kNow = 1'700'000'000'000;

// A sender, a recipient and one sealed transfer of a given shape.
class EnvelopeTest : public ::testing::Test {
 protected:
  EnvelopeTest()
      : sender_id_(testing::TestIdentity(1)),
        recipient_id_(testing::TestIdentity(2)),
        sender_(IdentitySigner(sender_id_)),
        recipient_(IdentitySigner(recipient_id_)) {}

  base::Result<Envelope> Seal(int64_t chunks, int64_t chunk_size, int64_t created,
                              int64_t expires) {
    hashes_.assign(static_cast<size_t>(chunks), Hash32{});
    for (size_t i = 0; i < hashes_.size(); ++i) hashes_[i][0] = static_cast<uint8_t>(i + 1);
    const auto rpk = recipient_id_->Public();
    SealParams p;
    p.transfer_id = "00112233445566778899aabbccddeeff";
    p.recipient_public = rpk;
    p.created_ms = created;
    p.expires_ms = expires;
    p.chunk_size = chunk_size;
    p.total_chunks = chunks;
    p.total_ciphertext_bytes = 1000;
    p.chunk_hashes = hashes_;
    p.cek = cek_;
    return SealEnvelope(sender_.get(), kOrigin, p);
  }

  base::Result<VerifiedEnvelope> Verify(const Envelope& env, int64_t now = kNow,
                                        std::string_view origin = kOrigin) {
    const auto spk = sender_id_->Public();
    return VerifyEnvelope(origin, recipient_id_->DeviceID(), spk, env, now);
  }

  std::shared_ptr<const identity::Identity> sender_id_, recipient_id_;
  std::shared_ptr<const Signer> sender_, recipient_;
  Bytes cek_ = Bytes(32, 0x42);
  std::vector<Hash32> hashes_;
};

TEST_F(EnvelopeTest, SealVerifyOpenRoundTrip) {
  auto env = Seal(1, 100, kNow, kNow + 600000);
  ASSERT_TRUE(env.has_value()) << env.error().message();
  EXPECT_EQ(env->sender_id, sender_id_->DeviceID());
  EXPECT_EQ(env->recipient_id, recipient_id_->DeviceID());
  EXPECT_EQ(env->eph_pub.size(), 43u);
  EXPECT_EQ(env->wrapped_cek.size(), 64u);
  EXPECT_EQ(env->sig.size(), 86u);
  ASSERT_EQ(env->chunk_hashes.size(), 1u);
  EXPECT_EQ(env->chunk_hashes[0].size(), 43u);

  auto verified = Verify(*env);
  ASSERT_TRUE(verified.has_value()) << verified.error().message();
  EXPECT_EQ(verified->chunk_hashes, hashes_);
  auto cek = OpenCEK(recipient_.get(), kOrigin, *verified);
  ASSERT_TRUE(cek.has_value()) << cek.error().message();
  EXPECT_EQ(*cek, cek_);
  // Another device cannot unwrap it.
  auto stranger = IdentitySigner(testing::TestIdentity(3));
  auto other = OpenCEK(stranger.get(), kOrigin, *verified);
  ASSERT_FALSE(other.has_value());
  EXPECT_TRUE(other.error().Is(kErrDecryption));

  // The JSON keeps the field order and every member.
  const std::string json = EncodeEnvelope(*env);
  EXPECT_TRUE(json.starts_with("{\"v\":1,\"transfer_id\":")) << json;
  EXPECT_NE(json.find("\"chunk_hashes\":[\""), std::string::npos);
  EXPECT_EQ(DecodeEnvelope(json).value(), *env);
}

TEST_F(EnvelopeTest, AnyChangeFailsVerification) {
  auto sealed = Seal(2, 1048576, kNow, kNow + 600000);
  ASSERT_TRUE(sealed.has_value());
  const Envelope env = *sealed;
  const auto flip = [](std::string& b64) {
    Bytes raw = DecodeRelayBase64(b64).value();
    raw[0] ^= 1;
    b64 = EncodeRelayBase64(raw);
  };
  struct Case {
    const char* name;
    std::function<void(Envelope&)> change;
    const base::ErrorKind* kind;
  };
  const Case cases[] = {
      {"transfer_id", [](Envelope& e) { e.transfer_id[0] = 'f'; }, &kErrInvalidSignature},
      {"created_ms", [](Envelope& e) { e.created_ms -= 1; }, &kErrInvalidSignature},
      {"expires_ms", [](Envelope& e) { e.expires_ms += 1; }, &kErrInvalidSignature},
      {"chunk_size", [](Envelope& e) { e.chunk_size += 1; }, &kErrInvalidSignature},
      {"total_ciphertext_bytes", [](Envelope& e) { e.total_ciphertext_bytes += 1; },
       &kErrInvalidSignature},
      {"chunk hash", [&](Envelope& e) { flip(e.chunk_hashes[1]); }, &kErrInvalidSignature},
      {"chunk order", [](Envelope& e) { std::swap(e.chunk_hashes[0], e.chunk_hashes[1]); },
       &kErrInvalidSignature},
      {"eph_pub", [&](Envelope& e) { flip(e.eph_pub); }, &kErrInvalidSignature},
      {"wrapped_cek", [&](Envelope& e) { flip(e.wrapped_cek); }, &kErrInvalidSignature},
      {"sig", [&](Envelope& e) { flip(e.sig); }, &kErrInvalidSignature},
      {"version", [](Envelope& e) { e.v = 2; }, &kErrInvalidEnvelope},
      {"recipient", [](Envelope& e) { e.recipient_id = "someoneelse"; }, &kErrInvalidEnvelope},
      {"sender", [](Envelope& e) { e.sender_id = "someoneelse"; }, &kErrInvalidKey},
      {"short sig", [](Envelope& e) { e.sig.resize(84); }, &kErrInvalidSignature},
      {"short eph", [](Envelope& e) { e.eph_pub.resize(42); }, &kErrInvalidEnvelope},
      {"padded hash", [](Envelope& e) { e.chunk_hashes[0] += "="; }, &kErrInvalidEnvelope},
      {"hash count", [](Envelope& e) { e.chunk_hashes.pop_back(); }, &kErrInvalidEnvelope},
  };
  for (const Case& c : cases) {
    Envelope changed = env;
    c.change(changed);
    auto got = Verify(changed);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_TRUE(got.error().Is(*c.kind)) << c.name << ": " << got.error().message();
  }
  // The sender's own ID as recipient is refused as an invalid envelope.
  const auto spk = sender_id_->Public();
  auto self = VerifyEnvelope(kOrigin, sender_id_->DeviceID(), spk, env, kNow);
  EXPECT_TRUE(self.error().Is(kErrInvalidEnvelope));
  // Another key for the claimed sender.
  const auto other = testing::TestIdentity(5)->Public();
  auto wrong_key = VerifyEnvelope(kOrigin, recipient_id_->DeviceID(), other, env, kNow);
  EXPECT_TRUE(wrong_key.error().Is(kErrInvalidKey));
  // Another origin fails; the same origin spelled otherwise does not.
  EXPECT_TRUE(Verify(env, kNow, "https://relay.example.com:8443").error().Is(kErrInvalidSignature));
  EXPECT_TRUE(Verify(env, kNow, "https://relay.example.com/x").error().Is(kErrInvalidSignature));
  EXPECT_TRUE(Verify(env, kNow, "HTTPS://relay.example.com:443/").has_value());
  EXPECT_TRUE(Verify(env, kNow, "relay.example.com").error().Is(kErrInvalidOrigin));
  // A 63-byte signature is an invalid signature.
  Envelope short_sig = env;
  Bytes raw = DecodeRelayBase64(short_sig.sig).value();
  raw.pop_back();
  short_sig.sig = EncodeRelayBase64(raw);
  EXPECT_TRUE(Verify(short_sig).error().Is(kErrInvalidSignature));
}

TEST_F(EnvelopeTest, TimeWindow) {
  struct Case {
    int64_t created, expires, now;
    bool ok;
  };
  const Case cases[] = {
      {kNow + 299999, kNow + 600000, kNow, true},
      {kNow + 300000, kNow + 600000, kNow, true},
      {kNow + 300001, kNow + 600000, kNow, false},
      {kNow - 1000, kNow, kNow, false},  // expires exactly now
      {kNow - 1000, kNow + 1, kNow, true},
      {kNow, kNow + 1800000, kNow, true},  // thirty minutes exactly
      {kNow, kNow + 1800001, kNow, false},
  };
  for (const Case& c : cases) {
    auto env = Seal(1, 100, c.created, c.expires);
    ASSERT_TRUE(env.has_value());
    auto got = Verify(*env, c.now);
    EXPECT_EQ(got.has_value(), c.ok) << c.created - kNow << " " << c.expires - kNow;
    if (!c.ok) {
      EXPECT_TRUE(got.error().Is(kErrEnvelopeTime)) << got.error().message();
    }
  }
}

TEST_F(EnvelopeTest, ChunkSizeBounds) {
  struct Case {
    int64_t chunks, size;
    bool ok;
  };
  const Case cases[] = {
      {1, 1, true},       {1, 2097152, true},  {1, 2097153, false},
      {2, 262143, false}, {2, 262144, true},   {2, 1048576, true},
      {2, 4194304, true}, {2, 4194305, false}, {4096, 1048576, true},
  };
  for (const Case& c : cases) {
    auto env = Seal(c.chunks, c.size, kNow, kNow + 600000);
    ASSERT_TRUE(env.has_value()) << c.chunks << " " << c.size;
    auto got = Verify(*env);
    EXPECT_EQ(got.has_value(), c.ok) << c.chunks << " " << c.size;
    if (!c.ok) {
      EXPECT_TRUE(got.error().Is(kErrInvalidEnvelope));
    }
  }
}

TEST_F(EnvelopeTest, SealRefusals) {
  const auto rpk = recipient_id_->Public();
  SealParams p;
  p.transfer_id = "00112233445566778899aabbccddeeff";
  p.recipient_public = rpk;
  p.created_ms = kNow;
  p.expires_ms = kNow + 1;
  p.chunk_size = 1;
  p.total_chunks = 1;
  p.total_ciphertext_bytes = 17;
  std::vector<Hash32> one(1);
  p.chunk_hashes = one;
  p.cek = cek_;
  EXPECT_TRUE(SealEnvelope(nullptr, kOrigin, p).error().Is(kErrInvalidInput));
  const Bytes short_cek(31, 1);
  SealParams q = p;
  q.cek = short_cek;
  EXPECT_TRUE(SealEnvelope(sender_.get(), kOrigin, q).error().Is(kErrInvalidInput));
  const Bytes zero_key(32, 0);
  q = p;
  q.recipient_public = zero_key;
  EXPECT_TRUE(SealEnvelope(sender_.get(), kOrigin, q).error().Is(kErrInvalidKey));
  q = p;
  q.transfer_id = "ABCDEF0123456789";
  EXPECT_TRUE(SealEnvelope(sender_.get(), kOrigin, q).error().Is(kErrInvalidEnvelope));
  EXPECT_TRUE(SealEnvelope(sender_.get(), "ftp://x", p).error().Is(kErrInvalidOrigin));
  // A fixed ephemeral key makes the envelope reproducible.
  const Bytes eph(32, 9);
  q = p;
  q.ephemeral_private = eph;
  EXPECT_EQ(SealEnvelope(sender_.get(), kOrigin, q).value(),
            SealEnvelope(sender_.get(), kOrigin, q).value());
}

TEST(ValidTransferIDTest, Table) {
  EXPECT_TRUE(ValidTransferID(std::string(16, 'a')));
  EXPECT_TRUE(ValidTransferID(std::string(64, '0')));
  EXPECT_FALSE(ValidTransferID(std::string(15, 'a')));
  EXPECT_FALSE(ValidTransferID(std::string(65, 'a')));
  EXPECT_FALSE(ValidTransferID("00112233445566778899AABBCCDDEEFF"));
  EXPECT_FALSE(ValidTransferID("0011223344556677889g"));
}

}  // namespace
}  // namespace zuvi::relaycrypto
