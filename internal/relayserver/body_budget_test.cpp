// The budget of all connections' request bodies: what one access key may hold of it, how a full
// one is shared between addresses and the keys of one; a chunked body meets its route's cap as it
// comes. Against the relay as zuvi-relay starts it, against a listener of small limits, and of
// the plan of who gives way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "internal/relayclient/client.h"
#include "internal/relaycrypto/relaycrypto.h"
#include "internal/relayserver/body_budget.h"
#include "internal/relayserver/default_relay_test_util.h"
#include "internal/relayserver/raw_http_test_util.h"
#include "internal/relayserver/store.h"

namespace zuvi::relay {
namespace {

using testing::AnswerWaiting;
using testing::DefaultRelay;

size_t CountAnswered(std::vector<platform::TcpConn>& conns) {
  size_t n = 0;
  for (platform::TcpConn& c : conns) n += AnswerWaiting(c) ? 1 : 0;
  return n;
}

// One access key from one address opens 60 sender registrations that announce 5 MiB bodies and
// send a byte of them: the honest owner of another key goes on registering its senders.
TEST(BodyBudgetTest, OneKeyFromOneAddressLeavesTheBudgetToOthers) {
  DefaultRelay relay("sqlite");
  ASSERT_TRUE(relay.ok()) << relay.error();
  ASSERT_TRUE(relay.AddKey("attacker"));
  ASSERT_TRUE(relay.AddKey("honest"));
  const HttpServer& server = relay.service().control_server();
  const uint16_t port = relay.service().control_port();

  constexpr size_t kAttackers = 60;
  constexpr size_t kClaimed = 5 << 20;
  const std::string head =
      "PUT /v1/relay/mailboxes/m/senders/y HTTP/1.1\r\nHost: a\r\nX-Zuvi-Relay-Key: attacker\r\n"
      "Content-Type: application/json\r\nContent-Length: " +
      std::to_string(kClaimed) + "\r\n\r\n{";
  std::vector<platform::TcpConn> attack;
  for (size_t i = 0; i < kAttackers; ++i) {
    attack.push_back(DialFrom("127.0.0.2", port));
    WriteAll(attack.back(), head);
  }
  // Each of them holds what it announced, or was answered.
  ASSERT_TRUE(Eventually(
      [&] { return CountAnswered(attack) + server.InflightBodyBytes() / kClaimed >= kAttackers; }));
  // And one more claims what is left, when they left some.
  const size_t budget = ServerHandlers{}.max_inflight_body_bytes;
  if (const size_t left = budget - std::min(budget, server.InflightBodyBytes()); left > 0) {
    const size_t before = server.InflightBodyBytes();
    std::string rest = head;
    rest.replace(rest.find(std::to_string(kClaimed)), std::to_string(kClaimed).size(),
                 std::to_string(left));
    attack.push_back(DialFrom("127.0.0.2", port));
    WriteAll(attack.back(), rest);
    ASSERT_TRUE(Eventually(
        [&] { return AnswerWaiting(attack.back()) || server.InflightBodyBytes() > before; }));
  }
  const size_t held = server.InflightBodyBytes();

  relayclient::Config cfg;
  cfg.base_url = relay.service().origin();
  cfg.access_key = "honest";
  cfg.clock = &relay.clock();
  auto client = relayclient::Client::New(std::move(cfg)).value();
  auto owner = testing::SeededDevice(7);
  const std::string mailbox =
      relaycrypto::DeriveMailboxID(relay.service().origin(), owner->Public()).value();
  constexpr int kTrips = 30;
  int served = 0;
  std::string refusal;
  for (int i = 0; i < kTrips; ++i) {
    const std::string sender = relaycrypto::TokenHash("sender " + std::to_string(i));
    const base::Status st =
        client->RegisterSender(base::Context::Background(), owner.get(), mailbox, sender, 1000);
    if (st) {
      ++served;
    } else {
      refusal = st.error().message();
    }
  }
  std::printf("attack holds %zu MiB of the budget; honest registrations served: %d of %d\n",
              held >> 20, served, kTrips);
  EXPECT_GE(served * 10, kTrips * 9) << refusal;
  EXPECT_LE(held, size_t{64} << 20);
}

// One owner of the relay: an access key, its client and its mailbox with one sender.
struct KeyHolder {
  KeyHolder(DefaultRelay& relay, std::string key, uint8_t device) : key(std::move(key)) {
    EXPECT_TRUE(relay.AddKey(this->key));
    relayclient::Config cfg;
    cfg.base_url = relay.service().origin();
    cfg.access_key = this->key;
    cfg.clock = &relay.clock();
    client = relayclient::Client::New(std::move(cfg)).value();
    owner = testing::SeededDevice(device);
    mailbox = relaycrypto::DeriveMailboxID(relay.service().origin(), owner->Public()).value();
    token = relaycrypto::NewDeliveryToken().value();
    EXPECT_TRUE(client->RegisterSender(base::Context::Background(), owner.get(), mailbox,
                                       relaycrypto::TokenHash(token), 0));
  }

  // A transfer of chunks chunks of the largest size, created in the store as a create makes it.
  std::string Transfer(DefaultRelay& relay, int64_t chunks) const {
    constexpr int64_t kSealed = relaycrypto::kMaxMultiChunkBytes + 16;
    TransferRecord t;
    t.mailbox = mailbox;
    t.transfer_id = std::string(32, 'c');
    t.sender_token_hash = relaycrypto::TokenHash(token);
    t.envelope_json = "{}";
    t.total_chunks = chunks;
    t.chunk_size = relaycrypto::kMaxMultiChunkBytes;
    t.total_bytes = chunks * kSealed;
    t.expires_ms = DefaultRelay::kNow + 3'600'000;
    t.created_ms = DefaultRelay::kNow;
    t.upload_mode = "presigned";
    EXPECT_TRUE(relay.service().relay().store().CreateTransfer(base::Context::Background(), t));
    return t.transfer_id;
  }

  std::string key;
  std::unique_ptr<relayclient::Client> client;
  std::shared_ptr<const relaycrypto::Signer> owner;
  std::string mailbox, token;
};

// One access key from one address puts 63 chunks of 4 MiB and stalls after a byte of each: the
// honest sender of another key goes on putting its chunks. (With PostgreSQL a put is read whole
// within the budget; with SQLite it takes a buffer of it.)
class StorageBodyBudgetTest : public ::testing::TestWithParam<std::string> {};

TEST_P(StorageBodyBudgetTest, OneKeysStalledPutsLeaveTheBudgetToOthers) {
  DefaultRelay relay(GetParam());
  ASSERT_TRUE(relay.ok()) << relay.error();
  const base::Context ctx = base::Context::Background();
  KeyHolder attacker(relay, "attacker", 7), honest(relay, "honest", 8);
  const HttpServer& server = relay.service().storage_server();
  constexpr size_t kAttackers = 63;
  constexpr size_t kSealed = relaycrypto::kMaxMultiChunkBytes + 16;
  const std::string stalled = attacker.Transfer(relay, kAttackers);
  std::vector<platform::TcpConn> attack;
  for (size_t i = 0; i < kAttackers; ++i) {
    auto grant = attacker.client->RequestChunkUploadURL(ctx, attacker.mailbox, attacker.token,
                                                        stalled, static_cast<int64_t>(i));
    ASSERT_TRUE(grant.has_value()) << grant.error().message();
    const std::string target = grant->url.substr(grant->url.find('/', grant->url.find("://") + 3));
    attack.push_back(DialFrom("127.0.0.2", relay.service().storage_port()));
    WriteAll(attack.back(), "PUT " + target + " HTTP/1.1\r\nHost: a\r\nContent-Length: " +
                                std::to_string(kSealed) + "\r\n\r\nx");
  }
  // Each holds what it announced (or its buffer), or was answered.
  const size_t each = GetParam() == "postgres" ? kSealed : kStreamPieceBytes;
  ASSERT_TRUE(Eventually(
      [&] { return CountAnswered(attack) + server.InflightBodyBytes() / each >= kAttackers; }));
  const size_t held = server.InflightBodyBytes();

  const std::string id = honest.Transfer(relay, 1);
  const std::string chunk(kSealed, 'h');
  constexpr int kTrips = 30;
  int served = 0;
  std::string refusal;
  for (int i = 0; i < kTrips; ++i) {
    const base::Status st = honest.client->PutChunk(
        ctx, honest.mailbox, honest.token, id, 0,
        std::span(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size()), nullptr);
    if (st) {
      ++served;
    } else {
      refusal = st.error().message();
    }
  }
  std::printf("%s: stalled puts hold %zu MiB of the budget; honest puts served: %d of %d\n",
              GetParam().c_str(), held >> 20, served, kTrips);
  EXPECT_GE(served * 10, kTrips * 9) << refusal;
  EXPECT_LE(held, size_t{64} << 20);
}

INSTANTIATE_TEST_SUITE_P(Stores, StorageBodyBudgetTest, ::testing::Values("sqlite", "postgres"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

// A chunked body is held to its route's cap as it comes: one longer is answered 413 at the chunk
// that passes it, without the listener's whole body limit being set aside for it; one within its
// cap reaches its handler.
TEST(BodyBudgetTest, AChunkedBodyMeetsItsRoutesCapAsItComes) {
  DefaultRelay relay("sqlite");
  ASSERT_TRUE(relay.ok()) << relay.error();
  ASSERT_TRUE(relay.AddKey("k"));
  const HttpServer& server = relay.service().control_server();
  const auto head = [](std::string_view method, std::string_view path, std::string_view type) {
    return std::string(method) + " /v1/relay/mailboxes/m/" + std::string(path) +
           " HTTP/1.1\r\nHost: a\r\nX-Zuvi-Relay-Key: k\r\nContent-Type: " + std::string(type) +
           "\r\nTransfer-Encoding: chunked\r\n\r\n";
  };
  const auto chunk = [](size_t n) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", n);
    return std::string(size) + std::string(n, 'x') + "\r\n";
  };
  struct Case {
    const char* name;
    std::string head;
    size_t declared;  // the size of the body's one chunk, of which a byte is sent
  } too_long[] = {
      {"a presigned create", head("POST", "transfers", "application/json"), 1 << 20},
      {"an inline create", head("POST", "transfers", "application/vnd.zuvi.relay-inline-v1"),
       1 << 20},
      {"a direct create", head("POST", "transfers", "application/vnd.zuvi.relay-direct-v1"),
       3 << 20},
      {"a reserved create", head("POST", "reserved-transfers", "application/json"), 1 << 20},
      {"a sender registration", head("PUT", "senders/y", "application/json"), 64 << 10},
  };
  for (const Case& c : too_long) {
    SCOPED_TRACE(c.name);
    platform::TcpConn conn = DialRaw(relay.service().control_port());
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", c.declared);
    WriteAll(conn, c.head + size + "x");
    // Answered at once. A listener that held its whole limit waiting for the rest would end
    // the connection only when it cuts the body, and without the 413.
    ASSERT_TRUE(Eventually([&] { return AnswerWaiting(conn); }))
        << "it holds " << server.InflightBodyBytes() << " bytes waiting for the rest";
    EXPECT_TRUE(ReadToEnd(conn).starts_with("HTTP/1.1 413 ")) << c.declared;
    WaitConnectionsAtMost(server, 0);
  }
  // Within its cap: read, and refused by its handler for what it says.
  std::string within = head("PUT", "senders/y", "application/json");
  within.insert(within.size() - 2, "Connection: close\r\n");
  const std::string answer =
      AskOnce(relay.service().control_port(), within + chunk(16) + "0\r\n\r\n");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 403 ")) << answer;
}

// Who gives way to whom in a full budget: the bodies PlanRoom cuts for a newcomer, by index.
TEST(BodyBudgetTest, ANewcomerUnderItsShareTakesFromTheSlowestOfTheHolderFurthestPastIt) {
  constexpr size_t kTotal = 1000;
  struct Body {
    const char* source;
    const char* owner;
    size_t bytes;
    double rate;
    bool cuttable = true;
  };
  struct Case {
    const char* name;
    std::vector<Body> held;
    const char* source;
    const char* owner;
    size_t bytes;
    std::vector<size_t> cuts;
  } cases[] = {
      {"from the source holding most, its slowest body",
       {{"a", "k1", 250, 90}, {"a", "k1", 250, 10}, {"a", "k2", 250, 50}, {"b", "k3", 250, 1}},
       "c",
       "k4",
       100,
       {1}},
      {"within that source, from its key holding most",
       {{"a", "k1", 250, 90}, {"a", "k1", 250, 80}, {"a", "k2", 250, 5}, {"b", "k3", 250, 1}},
       "c",
       "k4",
       100,
       {1}},
      {"as many bodies as the room needs, the holders looked at again after each",
       {{"a", "k1", 300, 1},
        {"a", "k1", 300, 2},
        {"b", "k2", 150, 3},
        {"b", "k2", 150, 4},
        {"b", "k2", 100, 5}},
       "c",
       "k3",
       330,
       {0, 2}},
      {"equal holders are not cut for a newcomer past its share",
       {{"a", "k1", 250, 1}, {"b", "k2", 250, 1}, {"c", "k3", 250, 1}, {"d", "k4", 250, 1}},
       "e",
       "k5",
       250,
       {}},
      {"a small newcomer takes from the first of equal holders past its share",
       {{"a", "k1", 500, 1}, {"b", "k2", 500, 1}},
       "c",
       "k3",
       10,
       {0}},
      {"another key at a source that holds it all, from the key holding most there",
       {{"a", "k1", 250, 9}, {"a", "k1", 250, 8}, {"a", "k1", 250, 7}, {"a", "k2", 250, 1}},
       "a",
       "k3",
       250,
       {2}},
      {"the key holding most, its source's other keys not at all",
       {{"a", "k1", 500, 9}, {"a", "k1", 250, 8}, {"a", "k2", 250, 1}},
       "a",
       "k1",
       250,
       {}},
      {"one that was cut cannot cut back",
       {{"a", "k1", 250, 1},
        {"a", "k1", 250, 2},
        {"a", "k1", 250, 3},
        {"c", "k2", 100, 1},
        {"c", "k2", 150, 1}},
       "a",
       "k1",
       250,
       {}},
      {"bodies being handled are not cut",
       {{"a", "k1", 400, 1, false}, {"a", "k1", 400, 1, false}, {"b", "k2", 200, 1}},
       "c",
       "k3",
       200,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<HeldBody> held;
    size_t holding = 0;
    for (const Body& b : c.held) {
      held.push_back(HeldBody{.source = b.source,
                              .owner = b.owner,
                              .bytes = b.bytes,
                              .rate = b.rate,
                              .cuttable = b.cuttable});
      holding += b.bytes;
    }
    const size_t need = holding + c.bytes - kTotal;
    EXPECT_EQ(PlanRoom(c.source, c.owner, c.bytes, need, kTotal, held), c.cuts);
  }
}

// What a listener of a 1 MiB budget gives bodies of 256 KiB once it is full: a newcomer holding
// less than its share cuts the slowest body of the sender past its share, from another address
// or (behind one NAT) from another key of its own; one past its share is answered 503; and no one
// is refused while there is room, however much one address holds.
TEST(BodyBudgetTest, AFullBudgetIsSharedBetweenAddressesAndTheKeysOfOne) {
  constexpr size_t kBody = 256 << 10;
  struct Holder {
    const char* source;
    const char* owner;
    size_t sent;  // of its body, beyond the headers: the one that sent least is the slowest
  };
  struct Case {
    const char* name;
    std::vector<Holder> holders;
    const char* newcomer_source;
    const char* newcomer_owner;
    const char* answer;
    int closed;  // the holder closed for the newcomer, or -1
    size_t owner_cap = 1 << 20;
  } cases[] = {
      {"room left for another body of an address holding much",
       {{"127.0.0.2", "a", 1}, {"127.0.0.2", "b", 1}},
       "127.0.0.2",
       "c",
       "200",
       -1},
      {"another address takes from the slowest of the one holding all",
       {{"127.0.0.2", "a", 4096},
        {"127.0.0.2", "a", 1},
        {"127.0.0.2", "b", 4096},
        {"127.0.0.2", "b", 4096}},
       "127.0.0.3",
       "c",
       "200",
       1},
      {"another key behind the same address takes from the key holding most there",
       {{"127.0.0.2", "a", 4096},
        {"127.0.0.2", "a", 4096},
        {"127.0.0.2", "a", 1},
        {"127.0.0.2", "b", 4096}},
       "127.0.0.2",
       "c",
       "200",
       2},
      {"a newcomer past its share among equal holders waits",
       {{"127.0.0.2", "a", 1}, {"127.0.0.3", "b", 1}, {"127.0.0.4", "c", 1}, {"127.0.0.5", "d", 1}},
       "127.0.0.6",
       "e",
       "503",
       -1},
      {"the key holding most waits",
       {{"127.0.0.2", "a", 1}, {"127.0.0.2", "a", 1}, {"127.0.0.2", "a", 1}, {"127.0.0.2", "b", 1}},
       "127.0.0.2",
       "a",
       "503",
       -1},
      {"an owner past its cap from several addresses",
       {{"127.0.0.2", "a", 1}, {"127.0.0.3", "a", 1}},
       "127.0.0.4",
       "a",
       "503",
       -1,
       512 << 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerHandlers handlers;
    handlers.http = AnswerBodyLength;
    handlers.body_terms = [](const httpd::Request& req) {
      return BodyTerms{.cap = 1 << 20, .owner = req.HeaderValue("X-Owner")};
    };
    handlers.max_inflight_body_bytes = 1 << 20;
    handlers.max_owner_body_bytes = c.owner_cap;
    // The holders wait for the test: none is cut but for the newcomer.
    handlers.min_body_bytes_per_s = 0;
    handlers.stall_limit_ms = 600000;
    auto server = HttpServer::Start("127.0.0.1", 0, handlers).value();
    const auto head = [](std::string_view owner) {
      return "POST /x HTTP/1.1\r\nHost: a\r\nX-Owner: " + std::string(owner) +
             "\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n";
    };
    std::vector<platform::TcpConn> holders;
    for (const Holder& h : c.holders) {
      holders.push_back(DialFrom(h.source, server->port()));
      const size_t before = server->InflightBodyBytes();
      WriteAll(holders.back(), head(h.owner) + std::string(h.sent, 's'));
      ASSERT_TRUE(Eventually([&] { return server->InflightBodyBytes() > before; }));
    }
    platform::TcpConn newcomer = DialFrom(c.newcomer_source, server->port());
    WriteAll(newcomer, head(c.newcomer_owner) + std::string(kBody, 'n'));
    const std::string answer = ReadUntil(newcomer, "\r\n\r\n");
    EXPECT_NE(answer.find(std::string(" ") + c.answer + " "), std::string::npos) << answer;
    for (size_t i = 0; i < holders.size(); ++i) {
      const bool closed = static_cast<int>(i) == c.closed;
      if (closed) {
        EXPECT_EQ(ReadToEnd(holders[i]), "") << i;
      } else {
        EXPECT_FALSE(AnswerWaiting(holders[i])) << i;
      }
    }
    server->Stop();
  }
}

}  // namespace
}  // namespace zuvi::relay
