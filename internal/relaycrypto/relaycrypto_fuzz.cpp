// Bytes a relay or a peer hands over: envelope JSON, single frames, plaintext header frames and
// bitmaps. Decoding must never crash, and what decodes must encode back to the same meaning.
#include <gtest/gtest.h>

#include "base/fuzz.h"
#include "base/io.h"
#include "internal/relaycrypto/chunks.h"
#include "internal/relaycrypto/envelope.h"
#include "internal/relaycrypto/frames.h"
#include "internal/relaycrypto/test_util.h"

namespace zuvi::relaycrypto {
namespace {

namespace fuzz = base::fuzz;

Envelope Sample() {
  Envelope e;
  e.v = 1;
  e.transfer_id = "00112233445566778899aabbccddeeff";
  e.sender_id = "sender";
  e.recipient_id = "recipient";
  e.created_ms = 1700000000000;
  e.expires_ms = 1700000600000;
  e.chunk_size = 5;
  e.total_chunks = 1;
  e.total_ciphertext_bytes = 21;
  e.eph_pub = std::string(43, 'A');
  e.wrapped_cek = std::string(64, 'B');
  e.chunk_hashes = {std::string(43, 'C')};
  e.sig = std::string(86, 'D');
  return e;
}

TEST(RelayCryptoFuzz, EnvelopesAndFrames) {
  const std::string json = EncodeEnvelope(Sample());
  const Bytes frame = EncodeSingleFrame(Bytes(21, 7), Sample()).value();
  const std::vector<std::string> corpus = {json, std::string(frame.begin(), frame.end())};
  fuzz::Options opt;
  opt.iterations = 3000;
  opt.dictionary = {
      "\"chunk_hashes\":", "\"total_chunks\":",   "-1", "4097", "null", "[]", "\"v\":",
      "\\u0000",           "99999999999999999999"};
  const auto spk = testing::TestIdentity(1)->Public();
  fuzz::Run(corpus, opt, [&](std::string_view in) {
    if (auto env = DecodeEnvelope(in)) {
      auto again = DecodeEnvelope(EncodeEnvelope(*env));
      ASSERT_TRUE(again.has_value()) << fuzz::CurrentInput();
      EXPECT_EQ(*again, *env);
      // Verification of anything decoded fails cleanly.
      EXPECT_FALSE(VerifyEnvelope(testing::kOrigin, "recipient", spk, *env, 1700000001000));
    }
    auto f = DecodeSingleFrame(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(in.data()), in.size()));
    if (f) {
      EXPECT_LE(f->chunk.size(), in.size());
    }
  });
}

TEST(RelayCryptoFuzz, PlaintextHeaders) {
  wire::Clip c;
  c.t = "clip";
  c.id = "0123456789abcdef0123456789abcdef";
  c.origin = "dev";
  c.parts.push_back(wire::PartMeta{.kind = "fmt", .name = "text/plain", .size = 3});
  const Bytes frame = EncodePlaintextHeader(c).value();
  fuzz::Options opt;
  opt.iterations = 2000;
  fuzz::Run({std::string(frame.begin(), frame.end()) + "abc"}, opt, [&](std::string_view in) {
    base::BytesReader r(in);
    auto clip = ReadPlaintextHeader(r);
    if (!clip) return;
    EXPECT_EQ(clip->t, "clip");
    EXPECT_TRUE(clip->Validate().has_value());
  });
}

TEST(RelayCryptoFuzz, Bitmaps) {
  fuzz::Options opt;
  opt.iterations = 3000;
  fuzz::Run({"_wM", "AQ", std::string(683, 'A')}, opt, [&](std::string_view in) {
    for (int64_t n : {1, 8, 10, 4096}) {
      auto b = DecodeBitmap(in, n);
      if (!b) continue;
      EXPECT_EQ(b->size(), static_cast<size_t>((n + 7) / 8));
      EXPECT_EQ(EncodeBitmap(*b), in);
      EXPECT_LE(CountBits(*b, n), n);
    }
  });
}

}  // namespace
}  // namespace zuvi::relaycrypto
