#include "internal/relayclient/events.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/context.h"
#include "internal/identity/identity.h"
#include "internal/relayclient/client.h"
#include "internal/relayclient/test_util.h"
#include "internal/relaycrypto/relaycrypto.h"
#include "platform/tcp.h"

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
      {"envelope not an object",
       Message("transfer_announced", "{\"envelope\":[1],\"inline_chunk_b64\":\"AQID\"}"), false,
       false, 0},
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

// A one-shot latch for the threads of a test.
class Latch {
 public:
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// The context ends while the stream is dialling, and the ending thread is held inside the dial's
// cancel callback until the dial has failed and released its connection: the late callback must
// not reach the connection that is gone (the sanitizers report it otherwise).
TEST(EventsTest, ACancelStillRunningWhenTheDialEndsLeavesTheConnectionAlone) {
  auto listener = platform::TcpListener::Listen("127.0.0.1", 0).value();
  Latch callback_started;
  Latch subscribe_returned;
  Config cfg;
  cfg.base_url = "http://127.0.0.1:" + std::to_string(listener.port());
  cfg.http = std::make_shared<testing::FakeTransport>();
  cfg.storage_transport = std::make_shared<testing::FakeTransport>();
  cfg.on_dial_cancel = [&] {
    callback_started.Open();
    subscribe_returned.Wait();
  };
  auto client = Client::New(std::move(cfg)).value();
  auto id = identity::Identity::FromSeed(std::vector<uint8_t>(32, 5)).value();
  auto signer = relaycrypto::IdentitySigner(id);

  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::optional<base::Status> result;
  std::thread subscriber([&] {
    result = client->SubscribeEvents(ctx, signer.get(), "mbx", "", nullptr);
    subscribe_returned.Open();
  });
  // The relay takes the connection and the handshake's request, and never answers it.
  auto conn = listener.Accept(base::Context::Background()).value();
  std::string request;
  std::vector<uint8_t> buf(4096);
  while (request.find("\r\n\r\n") == std::string::npos) {
    auto n = conn.Read(base::Context::Background(), buf);
    ASSERT_TRUE(n.has_value()) << n.error().message();
    request.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
  std::thread canceller([&, cancel = std::move(cancel)]() mutable { cancel(); });
  callback_started.Wait();
  // The callback has started and not yet closed the socket: the relay's end fails the handshake,
  // the dial returns and releases the connection while the callback is still held.
  conn.Shutdown();
  subscriber.join();
  canceller.join();
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(*result);
  EXPECT_TRUE(result->error().Is(base::kCanceled)) << result->error().message();
}

}  // namespace
}  // namespace zuvi::relayclient
