// Bodies trickled a few bytes at a time by the holders of a few access keys on a few addresses,
// enough of them to fill the listener's body budget, each reconnecting at once when it is cut or
// refused: the other users' creates go on being served, about as fast as without them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/relayserver/default_relay_test_util.h"
#include "internal/relayserver/probe_test_util.h"

namespace zuvi::relay::testing {
namespace {

constexpr size_t kBudget = 4 << 20;
constexpr int kSources = 4;
constexpr size_t kBody = 256 << 10;
// Bodies of kBody that fill one source's (and key's) share of the budget.
constexpr int kBodiesPerSource = static_cast<int>(kBudget / kSources / kBody);

// Sends the head of a create of kBody bytes on one connection after another from source, then a
// byte of its body every quarter of a second (2 bytes a second at most, well inside the stall
// limit), until the relay answers or ends the connection; counts both.
class Trickler {
 public:
  Trickler(uint16_t port, std::string source, std::string head)
      : port_(port), source_(std::move(source)), head_(std::move(head)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Trickler() { Stop(); }
  void Stop() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  int cut() const { return cut_; }
  int refused() const { return refused_; }

 private:
  void Run() {
    for (;;) {
      {
        std::lock_guard lock(mu_);
        if (stop_) return;
      }
      auto conn = platform::DialTcp(base::Context::Background(), source_, "127.0.0.1", port_, 0);
      if (!conn) continue;
      const std::string_view head = head_;
      if (!conn->Write(base::Context::Background(),
                       std::span(reinterpret_cast<const uint8_t*>(head.data()), head.size()))) {
        continue;
      }
      for (;;) {
        if (AnswerWaiting(*conn)) {
          const std::string answer = ReadToEnd(*conn);
          ++(answer.empty() ? cut_ : refused_);
          break;
        }
        std::unique_lock lock(mu_);
        // The attack's pace, not a wait for the relay.
        if (cv_.wait_for(lock, std::chrono::milliseconds(250), [this] { return stop_; })) return;
        lock.unlock();
        const uint8_t byte = '{';
        (void)conn->Write(base::Context::Background(), std::span(&byte, 1));
      }
    }
  }

  const uint16_t port_;
  const std::string source_, head_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::atomic<int> cut_{0}, refused_{0};
  std::thread thread_;
};

struct Served {
  int served = 0;
  double median_ms = 0;  // of every create, served or not
  std::string refusal;
};

class SlowBodyTest : public ProbeTest {
 protected:
  // A relay whose listeners' body budget is budget, a quarter of it for each key, whose bodies
  // are judged over a second of waiting for them (at the usual minimum rate).
  void StartScaledRelay(size_t budget) {
    budget_ = budget;
    StartRelay([budget](Options& o) {
      o.max_inflight_body_bytes = budget;
      o.max_owner_body_bytes = budget / kSources;
      o.body_rate_window_ms = 1000;
    });
  }

  // The attack's keys, one per source, admitted.
  std::vector<std::string> AttackKeys() {
    std::vector<std::string> keys;
    for (int k = 0; k < kSources; ++k) {
      keys.push_back("attacker" + std::to_string(k));
      EXPECT_TRUE(store().AddKey(ctx_, relaycrypto::TokenHash(keys.back()), 0));
    }
    return keys;
  }

  // Runs the attack's tricklers until the budget of server is full and each of their bodies was
  // cut once (or a minute went by: then it holds the budget still), then trips of op; the
  // tricklers are stopped after.
  Served UnderAttack(const HttpServer& server, std::vector<std::unique_ptr<Trickler>>& attack,
                     int trips, const std::function<base::Status()>& op) {
    EXPECT_TRUE(Eventually([&] { return server.InflightBodyBytes() == budget_; }));
    EXPECT_TRUE(Eventually([&] {
      int cut = 0;
      for (const auto& t : attack) cut += t->cut() > 0 ? 1 : 0;
      return cut == static_cast<int>(attack.size());
    }));
    const Served attacked = Measure(trips, op);
    for (const auto& t : attack) {
      t->Stop();
      refused_ += t->refused();
    }
    return attacked;
  }

  void ExpectServedAsWithout(const Served& attacked, const Served& quiet, int trips) {
    std::printf(
        "%s: served %d of %d (median %.1f ms) under the attack, %d of %d (median %.1f ms) "
        "without; the attack's bodies refused meanwhile: %d\n",
        GetParam().c_str(), attacked.served, trips, attacked.median_ms, quiet.served, trips,
        quiet.median_ms, refused_);
    // The times are printed, not held to a bound: on a loaded machine a moment's load moves a
    // median of milliseconds by more than the attack does.
    EXPECT_GE(attacked.served * 10, quiet.served * 9) << attacked.refusal;
  }

  // trips of op, one after another.
  static Served Measure(int trips, const std::function<base::Status()>& op) {
    Served out;
    std::vector<double> ms;
    for (int i = 0; i < trips; ++i) {
      const auto start = std::chrono::steady_clock::now();
      const base::Status st = op();
      ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count());
      if (st) {
        ++out.served;
      } else {
        out.refusal = st.error().message();
      }
    }
    std::sort(ms.begin(), ms.end());
    out.median_ms = ms[ms.size() / 2];
    return out;
  }

  size_t budget_ = 0;
  int64_t transfers_ = 0;
  int refused_ = 0;
};

TEST_P(SlowBodyTest, TrickledCreatesLeaveTheBudgetToOtherUsers) {
  StartScaledRelay(kBudget);
  auto owner = ProbeDevice(2);
  auto client = NewClient("k1");
  const std::string mailbox = OpenMailbox(*client, *owner);
  const auto create = [&] { return CreateSmall(*client, *owner, mailbox, ++transfers_); };
  constexpr int kTrips = 20;
  const Served quiet = Measure(kTrips, create);
  ASSERT_EQ(quiet.served, kTrips) << quiet.refusal;

  std::vector<std::unique_ptr<Trickler>> attack;
  const std::vector<std::string> keys = AttackKeys();
  for (int k = 0; k < kSources; ++k) {
    const std::string head = "POST /v1/relay/mailboxes/" + mailbox +
                             "/transfers HTTP/1.1\r\nHost: a\r\nX-Zuvi-Relay-Key: " + keys[k] +
                             "\r\nContent-Type: application/vnd.zuvi.relay-direct-v1\r\n"
                             "Content-Length: " +
                             std::to_string(kBody) + "\r\n\r\n";
    for (int i = 0; i < kBodiesPerSource; ++i) {
      attack.push_back(std::make_unique<Trickler>(service_->control_port(),
                                                  "127.0.0." + std::to_string(2 + k), head));
    }
  }
  const Served attacked = UnderAttack(service_->control_server(), attack, kTrips, create);
  ExpectServedAsWithout(attacked, quiet, kTrips);
}

// The same on storage, where PostgreSQL reads a chunk's put whole within the budget (SQLite
// streams it through a buffer that alone counts).
TEST_P(SlowBodyTest, TrickledChunkPutsLeaveTheBudgetToOtherUploads) {
  if (GetParam() == "sqlite") GTEST_SKIP() << "SQLite streams a put through a 64 KiB buffer";
  // Puts of chunks of the smallest multi-chunk size, kPuts of them filling a source's share.
  constexpr int64_t kChunk = relaycrypto::kMinMultiChunkBytes;
  constexpr int64_t kSealed = kChunk + 16;
  constexpr int kPuts = 4;
  StartScaledRelay(kSources * kPuts * kSealed);
  const auto transfer = [&](const std::string& mailbox, int64_t chunks) {
    TransferRecord t;
    t.mailbox = mailbox;
    t.transfer_id = ProbeTransferID(++transfers_);
    t.sender_token_hash = relaycrypto::TokenHash(token_);
    t.envelope_json = "{}";
    t.total_chunks = chunks;
    t.chunk_size = kChunk;
    t.total_bytes = chunks * kSealed;
    t.expires_ms = kProbeNow + 3'600'000;
    t.created_ms = kProbeNow;
    t.upload_mode = "presigned";
    EXPECT_TRUE(store().CreateTransfer(ctx_, t));
    return t.transfer_id;
  };
  auto owner = ProbeDevice(2);
  auto client = NewClient("k1");
  const std::string mailbox = OpenMailbox(*client, *owner);
  const std::string mine = transfer(mailbox, 1);
  const std::string chunk(kSealed, 'h');
  const auto put = [&] {
    return client->PutChunk(ctx_, mailbox, token_, mine, 0,
                            std::span(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size()),
                            nullptr);
  };
  constexpr int kTrips = 20;
  const Served quiet = Measure(kTrips, put);
  ASSERT_EQ(quiet.served, kTrips) << quiet.refusal;

  std::vector<std::unique_ptr<Trickler>> attack;
  const std::vector<std::string> keys = AttackKeys();
  for (int k = 0; k < kSources; ++k) {
    auto attacker = NewClient(keys[k]);
    auto their_owner = ProbeDevice(static_cast<uint16_t>(20 + k));
    const std::string their_mailbox = OpenMailbox(*attacker, *their_owner);
    const std::string tid = transfer(their_mailbox, kPuts);
    for (int i = 0; i < kPuts; ++i) {
      auto grant = attacker->RequestChunkUploadURL(ctx_, their_mailbox, token_, tid, i);
      ASSERT_TRUE(grant.has_value()) << grant.error().message();
      const std::string target =
          grant->url.substr(grant->url.find('/', grant->url.find("://") + 3));
      attack.push_back(std::make_unique<Trickler>(
          service_->storage_port(), "127.0.0." + std::to_string(2 + k),
          "PUT " + target + " HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(kSealed) +
              "\r\n\r\n"));
    }
  }
  const Served attacked = UnderAttack(service_->storage_server(), attack, kTrips, put);
  ExpectServedAsWithout(attacked, quiet, kTrips);
}

// A listener whose bodies must keep 1,000 bytes a second over 200 ms of waiting for them: one that
// stops after a byte is cut, and no one is made to wait for it: its address, its owner from
// another address and both at once are served right after.
TEST(SlowBodyRuleTest, ABodyBelowTheRateIsCutAndBarsNoOne) {
  ServerHandlers handlers;
  handlers.http = AnswerBodyLength;
  handlers.body_terms = [](const httpd::Request& req) {
    return BodyTerms{.owner = req.HeaderValue("X-Owner")};
  };
  handlers.stall_limit_ms = 600000;
  // Far past the wait below: only the rate cuts the slow body here.
  handlers.request_read_limit_ms = 600000;
  handlers.body_rate_window_ms = 200;
  handlers.min_body_bytes_per_s = 1000;
  auto server = HttpServer::Start("127.0.0.1", 0, handlers).value();
  const auto head = [](std::string_view owner, size_t length) {
    return "POST /x HTTP/1.1\r\nHost: a\r\nConnection: close\r\nX-Owner: " + std::string(owner) +
           "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  };
  platform::TcpConn slow = DialFrom("127.0.0.3", server->port());
  WriteAll(slow, head("b", 1000) + "x");
  ASSERT_TRUE(EndsWithin(slow, 60000));

  struct Case {
    const char* name;
    const char* source;
    const char* owner;
  } cases[] = {
      {"its address", "127.0.0.3", "c"},
      {"its owner from another address", "127.0.0.4", "b"},
      {"its owner from its address", "127.0.0.3", "b"},
      {"another address and owner", "127.0.0.4", "c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer =
        AskOnce(server->port(), head(c.owner, 10) + std::string(10, 'n'), c.source);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
  }
  server->Stop();
}

// A body that keeps coming, a little at a time, is read to its end however long it takes in all:
// the read limit is the longest its peer may go without sending a byte, as a slow link's client
// sends for minutes.
TEST(SlowBodyRuleTest, ABodyThatKeepsComingIsReadPastTheReadLimit) {
  ServerHandlers handlers;
  handlers.http = AnswerBodyLength;
  handlers.request_read_limit_ms = 2000;
  handlers.min_body_bytes_per_s = 0;
  auto server = HttpServer::Start("127.0.0.1", 0, handlers).value();
  // 100 bytes every 100 ms: at least 4.5 s in all.
  constexpr size_t kBody = 4500;
  platform::TcpConn c = DialRaw(server->port());
  WriteAll(c, "POST /x HTTP/1.1\r\nHost: a\r\nConnection: close\r\nContent-Length: " +
                  std::to_string(kBody) + "\r\n\r\n");
  std::mutex mu;
  std::condition_variable never;
  for (size_t sent = 0; sent < kBody; sent += 100) {
    std::unique_lock lock(mu);
    never.wait_for(lock, std::chrono::milliseconds(100));  // the sender's pace
    lock.unlock();
    WriteAll(c, std::string(100, 's'));
  }
  const std::string answer = ReadToEnd(c);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
  EXPECT_TRUE(answer.ends_with(std::to_string(kBody))) << answer;
  server->Stop();
}

// Bodies of one source sharing a slow link each move below the floor, together above it: none is
// cut; the same pace alone on its link is.
TEST(SlowBodyRuleTest, BodiesSharingAMovingLinkAreJudgedByTheirPartOfIt) {
  ServerHandlers handlers;
  handlers.http = AnswerBodyLength;
  handlers.stall_limit_ms = 600000;
  handlers.request_read_limit_ms = 600000;
  handlers.body_rate_window_ms = 300;
  handlers.min_body_bytes_per_s = 1000;
  auto server = HttpServer::Start("127.0.0.1", 0, handlers).value();
  // 60 bytes every 100 ms (600 a second) for 1.8 s: six windows.
  constexpr size_t kPiece = 60, kPieces = 18;
  const auto send = [&](std::vector<platform::TcpConn>& conns) {
    for (platform::TcpConn& c : conns) {
      WriteAll(c, "POST /x HTTP/1.1\r\nHost: a\r\nConnection: close\r\nContent-Length: " +
                      std::to_string(kPiece * kPieces) + "\r\n\r\n");
    }
    std::mutex mu;
    std::condition_variable never;
    for (size_t i = 0; i < kPieces; ++i) {
      std::unique_lock lock(mu);
      never.wait_for(lock, std::chrono::milliseconds(100));  // the link's pace
      lock.unlock();
      for (platform::TcpConn& c : conns) {
        if (!c.Write(base::Context::Background(), base::AsBytes(std::string(kPiece, 's')))) {
          return;
        }
      }
    }
  };
  std::vector<platform::TcpConn> shared;
  for (int i = 0; i < 3; ++i) shared.push_back(DialFrom("127.0.0.5", server->port()));
  send(shared);
  for (platform::TcpConn& c : shared) {
    const std::string answer = ReadToEnd(c);
    EXPECT_TRUE(answer.ends_with(std::to_string(kPiece * kPieces))) << answer;
  }
  std::vector<platform::TcpConn> alone;
  alone.push_back(DialFrom("127.0.0.6", server->port()));
  send(alone);
  const std::string cut = ReadToEnd(alone[0]);
  EXPECT_FALSE(cut.starts_with("HTTP/1.1 200 ")) << cut;
  server->Stop();
}

INSTANTIATE_TEST_SUITE_P(Stores, SlowBodyTest, ::testing::Values("sqlite", "postgres"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

}  // namespace
}  // namespace zuvi::relay::testing
