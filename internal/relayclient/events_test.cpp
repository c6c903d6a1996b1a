#include "internal/relayclient/events.h"

#include <gtest/gtest.h>

#include "internal/relayclient/test_util.h"

namespace zuvi::relayclient {
namespace {

constexpr int64_t kEventsNow = 1'700'000'000'000;

std::string Envelope(int chunks, int64_t bytes) {
  std::string hashes;
  for (int i = 0; i < chunks; ++i) hashes += std::string(i ? "," : "") + "\"h\"";
  return "{\"v\":1,\"transfer_id\":\"t\",\"sender_id\":\"s\",\"recipient_id\":\"r\","
         "\"created_ms\":1,\"expires_ms\":2,\"chunk_size\":1,\"total_chunks\":" +
         std::to_string(chunks) + ",\"total_ciphertext_bytes\":" + std::to_string(bytes) +
         ",\"eph_pub\":\"\",\"wrapped_cek\":\"\",\"chunk_hashes\":[" + hashes + "],\"sig\":\"\"}";
}

std::string Message(std::string_view kind, std::string_view data) {
  return "{\"id\":\"7\",\"event\":\"" + std::string(kind) + "\",\"data\":" + std::string(data) +
         "}";
}

TEST(EventsTest, WebSocketURLAndSubscriptionID) {
  EXPECT_EQ(ToWebSocketURL("http://h:1/x?inline=1").value(), "ws://h:1/x?inline=1");
  EXPECT_EQ(ToWebSocketURL("HTTPS://h/x").value(), "wss://h/x");
  EXPECT_FALSE(ToWebSocketURL("ftp://h/x").has_value());
  EXPECT_FALSE(ToWebSocketURL("nope").has_value());

  EXPECT_EQ(ParseSubscriptionID({" abc-1 "}), "abc-1");
  EXPECT_EQ(ParseSubscriptionID({std::string(128, 'a')}), std::string(128, 'a'));
  EXPECT_EQ(ParseSubscriptionID({std::string(129, 'a')}), "");
  EXPECT_EQ(ParseSubscriptionID({"a b"}), "");
  EXPECT_EQ(ParseSubscriptionID({"a", "b"}), "");
  EXPECT_EQ(ParseSubscriptionID({}), "");
}

TEST(EventsTest, DecodeGrantsAndInlineChunks) {
  const std::string grant_ok = "{\"method\":\"GET\",\"url\":\"https://s/o\",\"expires_at_ms\":" +
                               std::to_string(kEventsNow + 1) + ",\"size\":5}";
  const std::string grant_expired =
      "{\"method\":\"GET\",\"url\":\"https://s/o\",\"expires_at_ms\":" +
      std::to_string(kEventsNow) + ",\"size\":5}";
  struct Case {
    const char* name;
    std::string text;
    bool decodes;
    bool grant;
    size_t inline_bytes;
  };
  const Case cases[] = {
      {"chunk 0 with grant",
       Message("chunk_ready",
               "{\"transfer_id\":\"t\",\"chunk_index\":0,\"download_grant\":" + grant_ok + "}"),
       true, true, 0},
      {"chunk 1 never",
       Message("chunk_ready", "{\"chunk_index\":1,\"download_grant\":" + grant_ok + "}"), true,
       false, 0},
      {"expired grant",
       Message("chunk_ready", "{\"chunk_index\":0,\"download_grant\":" + grant_expired + "}"), true,
       false, 0},
      {"inline",
       Message("transfer_announced",
               "{\"envelope\":" + Envelope(1, 3) + ",\"inline_chunk_b64\":\"AQID\"}"),
       true, false, 3},
      {"inline one byte off",
       Message("transfer_announced",
               "{\"envelope\":" + Envelope(1, 4) + ",\"inline_chunk_b64\":\"AQID\"}"),
       true, false, 0},
      {"inline two chunks",
       Message("transfer_single_ready",
               "{\"envelope\":" + Envelope(2, 3) + ",\"inline_chunk_b64\":\"AQID\"}"),
       true, false, 0},
      {"empty data", Message("x", "\"\""), false, false, 0},
      {"data not an object", Message("x", "[1]"), false, false, 0},
      {"not json", "pong-ish", false, false, 0},
  };
  for (const Case& c : cases) {
    auto e = DecodeEventMessage(c.text, kEventsNow);
    ASSERT_EQ(e.has_value(), c.decodes) << c.name;
    if (!e) continue;
    EXPECT_EQ(e->id, "7") << c.name;  // taken from the outer object
    EXPECT_EQ(e->download_grant.has_value(), c.grant) << c.name;
    EXPECT_EQ(e->inline_chunk.size(), c.inline_bytes) << c.name;
  }
}

}  // namespace
}  // namespace zuvi::relayclient
