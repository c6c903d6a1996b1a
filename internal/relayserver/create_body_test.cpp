// What a create's body may hold: the largest valid envelope is read, and what no valid create
// holds is refused without the memory its claims would take.
#include "internal/relayserver/create_body.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/random.h"
#include "internal/identity/identity.h"
#include "internal/relaycrypto/envelope.h"
#include "internal/relaycrypto/frames.h"
#include "internal/relaycrypto/relaycrypto.h"
#include "internal/relayserver/heap_meter_test_util.h"

namespace zuvi::relay {
namespace {

using testing::HeapMeter;

constexpr int64_t kCreatedAt = 1'700'000'000'000;
// What a create's parse may take at most (create_body.h).
constexpr int64_t kParseBound = 2'000'000;

// An envelope of chunks chunks of the largest size, sealed as a sender seals it.
relaycrypto::Envelope SealedEnvelope(int64_t chunks) {
  auto sender = relaycrypto::IdentitySigner(
      identity::Identity::FromSeed(std::vector<uint8_t>(32, 1)).value());
  auto recipient = identity::Identity::FromSeed(std::vector<uint8_t>(32, 2)).value();
  std::vector<relaycrypto::Hash32> hashes;
  for (int64_t i = 0; i < chunks; ++i) {
    hashes.push_back(relaycrypto::Sha256(base::AsBytes(std::to_string(i))));
  }
  const std::vector<uint8_t> cek = base::RandomBytes(32);
  const auto public_key = recipient->Public();
  relaycrypto::SealParams p;
  p.transfer_id = std::string(64, 'e');
  p.recipient_public = public_key;
  p.created_ms = kCreatedAt;
  p.expires_ms = kCreatedAt + relaycrypto::kMaxLifetimeMs;
  p.chunk_size = chunks == 1 ? relaycrypto::kMaxSingleChunkBytes : relaycrypto::kMaxMultiChunkBytes;
  p.total_chunks = chunks;
  p.total_ciphertext_bytes = chunks * (p.chunk_size + 16);
  p.chunk_hashes = hashes;
  p.cek = cek;
  return relaycrypto::SealEnvelope(sender.get(), "https://relay.example", p).value();
}

std::string Frame(std::string_view envelope_json, size_t chunk_bytes) {
  std::string frame(4, '\0');
  const auto len = static_cast<uint32_t>(envelope_json.size());
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>(len >> (24 - 8 * i));
  frame += envelope_json;
  frame.append(chunk_bytes, 'c');
  return frame;
}

// A JSON array of n copies of item.
std::string Repeated(std::string_view item, size_t n) {
  std::string out = "[";
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out += ",";
    out += item;
  }
  return out + "]";
}

TEST(CreateBodyTest, TheLargestValidEnvelopesAreReadWithinTheirBound) {
  const Settings settings;
  (void)ReadCreateBody(CreateKind::kPresigned, "{}", settings);  // the bounds, worked out once
  for (const int64_t chunks : {int64_t{1}, relaycrypto::kMaxChunks}) {
    SCOPED_TRACE(chunks);
    const relaycrypto::Envelope env = SealedEnvelope(chunks);
    const std::string json = relaycrypto::EncodeEnvelope(env);
    EXPECT_LE(json.size(), MaxEnvelopeJsonBytes(chunks));
    EXPECT_LE(json.size(), MaxCreateBodyBytes(CreateKind::kPresigned, settings));
    std::variant<CreateBody, httpd::Response> read;
    int64_t peak = 0;
    {
      HeapMeter meter;
      read = ReadCreateBody(CreateKind::kPresigned, json, settings);
      peak = meter.peak();
    }
    ASSERT_TRUE(std::holds_alternative<CreateBody>(read)) << std::get<httpd::Response>(read).body;
    EXPECT_EQ(std::get<CreateBody>(read).envelope, env);
    // The stated bound of a create's parse.
    EXPECT_LT(peak, kParseBound) << json.size();
  }
  // The largest single frame of each cap is read too.
  const std::string one = relaycrypto::EncodeEnvelope(SealedEnvelope(1));
  for (const auto& [kind, cap] : {std::pair(CreateKind::kInline, settings.inline_max_bytes),
                                  std::pair(CreateKind::kDirect, settings.direct_max_bytes)}) {
    relaycrypto::Envelope env = SealedEnvelope(1);
    env.total_ciphertext_bytes = cap;
    const std::string frame = Frame(relaycrypto::EncodeEnvelope(env), static_cast<size_t>(cap));
    EXPECT_LE(frame.size(), MaxCreateBodyBytes(kind, settings));
    auto read = ReadCreateBody(kind, frame, settings);
    EXPECT_TRUE(std::holds_alternative<CreateBody>(read)) << std::get<httpd::Response>(read).body;
  }
}

TEST(CreateBodyTest, WhatNoValidCreateHoldsIsRefusedBeforeItsClaimsAreHeld) {
  const Settings settings;
  const std::string valid = relaycrypto::EncodeEnvelope(SealedEnvelope(4));
  struct Case {
    const char* name;
    CreateKind kind;
    std::string body;
    int status;
    int64_t max_peak;  // bytes the read may take at most
  };
  const Case cases[] = {
      // 5 MB of envelope listing 1.7 million chunk hashes: refused unparsed.
      {"1.7 million chunk hashes", CreateKind::kPresigned,
       "{\"v\":1,\"chunk_hashes\":" + Repeated("\"\"", 1'700'000) + "}", 413, 64 << 10},
      // Within the length of the largest envelope, but with far more values than it holds.
      {"values past the largest envelope's", CreateKind::kPresigned,
       "{\"v\":1,\"chunk_hashes\":" +
           Repeated("0", (MaxCreateBodyBytes(CreateKind::kPresigned, settings) - 64) / 2) + "}",
       400, kParseBound},
      {"a valid envelope after a long blank", CreateKind::kPresigned,
       std::string(MaxCreateBodyBytes(CreateKind::kPresigned, settings), ' ') + valid, 413,
       64 << 10},
      // A single frame's envelope holds one chunk's values, whatever its length says.
      {"a single frame of many values", CreateKind::kDirect,
       Frame("{\"v\":1,\"chunk_hashes\":" + Repeated("0", 100'000) + "}", 100), 400, 256 << 10},
      {"a single frame past its cap", CreateKind::kInline,
       Frame(relaycrypto::EncodeEnvelope(SealedEnvelope(1)), 1 << 20), 413, 64 << 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::variant<CreateBody, httpd::Response> read;
    int64_t peak = 0;
    {
      HeapMeter meter;
      read = ReadCreateBody(c.kind, c.body, settings);
      peak = meter.peak();
    }
    EXPECT_LT(peak, c.max_peak);
    ASSERT_TRUE(std::holds_alternative<httpd::Response>(read));
    EXPECT_EQ(std::get<httpd::Response>(read).status, c.status);
  }
}

}  // namespace
}  // namespace zuvi::relay
