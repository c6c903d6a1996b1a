// How the relay's users share its store: the turns go round the access keys and kinds of request,
// so that one key's flood of uploads queues behind itself, and a store that stops answering is
// answered 503 at each call's deadline and served again once it answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/relayserver/store_probe_test_util.h"
#include "internal/relayserver/store_turns.h"

namespace zuvi::relay {
namespace {

using testing::ProbeDevice;

// One slot: a claimant with three calls waiting and another with one come in turns, each
// claimant's calls in their order; a call whose context ends while it waits gives its place up
// and the round goes on without it.
TEST(StoreTurnsTest, TurnsGoRoundTheClaimants) {
  StoreTurns turns(1);
  const base::Context ctx = base::Context::Background();
  std::optional<StoreTurns::Turn> held(turns.Take(ctx, "a").value());
  std::mutex mu;
  std::vector<std::string> served;
  std::vector<std::thread> callers;
  auto [gone, give_up] = base::WithCancel(ctx);
  const auto ask = [&](std::string claimant, std::string name, base::Context c) {
    const size_t waiting = turns.Waiting();
    callers.emplace_back([&, claimant, name, c] {
      auto turn = turns.Take(c, claimant);
      std::lock_guard lock(mu);
      served.push_back(turn ? name : name + " gave up");
    });
    // Queued in this order.
    while (turns.Waiting() == waiting) std::this_thread::yield();
  };
  ask("a", "a1", ctx);
  ask("a", "a2", ctx);
  ask("c", "c1", gone);
  ask("a", "a3", ctx);
  ask("b", "b1", ctx);
  give_up();
  while (turns.Waiting() != 4) std::this_thread::yield();
  held.reset();
  for (auto& t : callers) t.join();
  EXPECT_EQ(served, (std::vector<std::string>{"c1 gave up", "a1", "b1", "a2", "a3"}));
  // Every slot is free again.
  auto again = turns.Take(ctx, "b");
  EXPECT_TRUE(again.has_value());
}

// Of two slots one claimant holds one at most: its next call waits though a slot is free, and
// another's is served at once; the first gets the slot the other leaves.
TEST(StoreTurnsTest, OneClaimantLeavesASlotToOthers) {
  StoreTurns turns(2);
  const base::Context ctx = base::Context::Background();
  std::optional<StoreTurns::Turn> a1(turns.Take(ctx, "a").value());
  std::atomic<bool> a2_served{false};
  std::thread a2([&] {
    auto turn = turns.Take(ctx, "a");
    a2_served.store(turn.has_value());
  });
  while (turns.Waiting() == 0) std::this_thread::yield();
  {
    auto b1 = turns.Take(ctx, "b");
    ASSERT_TRUE(b1.has_value());
    EXPECT_FALSE(a2_served.load());
  }
  // b's slot went back; a still holds its share, so a2 waits for a1.
  EXPECT_EQ(turns.Waiting(), 1u);
  a1.reset();
  a2.join();
  EXPECT_TRUE(a2_served.load());
}

// A store whose calls wait, as one that stopped answering, until it is thawed or their context
// ends.
class Freezer {
 public:
  base::Status Enter(const base::Context& ctx) {
    std::unique_lock lock(mu_);
    if (!frozen_) return {};
    return ctx.Wait(lock, cv_, [&] { return !frozen_; });
  }
  void Set(bool frozen) {
    std::lock_guard lock(mu_);
    frozen_ = frozen;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool frozen_ = false;
};

// Thaws with thaw after limit_s unless Done comes first: a relay that waits for its store for
// good fails its test instead of holding it.
class Watchdog {
 public:
  Watchdog(std::function<void()> thaw, int limit_s)
      : thread_([this, thaw = std::move(thaw), limit_s] {
          std::unique_lock lock(mu_);
          if (!cv_.wait_for(lock, std::chrono::seconds(limit_s), [&] { return done_; })) thaw();
        }) {}
  ~Watchdog() {
    Done();
    thread_.join();
  }
  void Done() {
    std::lock_guard lock(mu_);
    done_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

class StoreShareTest : public testing::StoreProbeTest {
 protected:
  // The raw HTTP of owner's signed listing of mailbox.
  std::string ListingRequest(relayclient::Client& client, const relaycrypto::Signer& owner,
                             std::string_view mailbox, std::string_view key) {
    const std::string target = "/v1/relay/mailboxes/" + std::string(mailbox) + "/transfers";
    relayclient::HttpRequest req;
    req.url = service_->origin() + target;
    EXPECT_TRUE(client.SignOwnerRequest(req, &owner, ""));
    std::string raw = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                      "X-Zuvi-Relay-Key: " + std::string(key) + "\r\n";
    for (const auto& [name, value] : req.headers) raw += name + ": " + value + "\r\n";
    return raw + "\r\n";
  }

  // The status line of a listing asked on a connection of its own, and the seconds its answer
  // took.
  std::pair<std::string, double> AskListing(relayclient::Client& client,
                                            const relaycrypto::Signer& owner,
                                            std::string_view mailbox, std::string_view key) {
    const auto start = std::chrono::steady_clock::now();
    const std::string answer =
        AskOnce(service_->control_port(), ListingRequest(client, owner, mailbox, key));
    return {answer.substr(0, answer.find("\r\n")) +
                (answer.find("store_unavailable") != std::string::npos ? " store_unavailable" : ""),
            testing::SecondsSince(start)};
  }
};

// While the store answers nothing, a listing and a create are answered 503 at the deadline, not
// held for as long as it is stopped; once it answers again they are served.
TEST_P(StoreShareTest, AFrozenStoreIsAnswered503UntilItAnswersAgain) {
  StartHooked([](Options& o) { o.store_call_deadline_ms = 300; });
  Freezer freezer;
  hooked_->before_call = [&](const base::Context& c) { return freezer.Enter(c); };
  auto owner = ProbeDevice(10);
  auto client = NewClient("k1");
  const std::string mailbox = OpenMailbox(*client, *owner);
  ASSERT_TRUE(CreateSmall(*client, *owner, mailbox, 1));

  freezer.Set(true);
  {
    Watchdog watchdog([&] { freezer.Set(false); }, 20);
    const auto [status, took] = AskListing(*client, *owner, mailbox, "k1");
    EXPECT_EQ(status, "HTTP/1.1 503 Service Unavailable store_unavailable");
    EXPECT_LT(took, 10.0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(CreateSmall(*client, *owner, mailbox, 2));
    EXPECT_LT(testing::SecondsSince(start), 10.0);
  }
  freezer.Set(false);
  EXPECT_EQ(AskListing(*client, *owner, mailbox, "k1").first, "HTTP/1.1 200 OK");
  EXPECT_TRUE(CreateSmall(*client, *owner, mailbox, 3));
}

// The same of a PostgreSQL server whose every process is stopped (SIGSTOP), connections left
// open: each call gives up at its deadline and drops its connection, and once the server goes on
// the relay connects again.
TEST_P(StoreShareTest, AStoppedDatabaseIsAnswered503UntilItGoesOn) {
  if (GetParam() != "postgres") GTEST_SKIP() << "the database of PostgreSQL alone can be stopped";
  StartRelay([](Options& o) { o.store_call_deadline_ms = 500; });
  auto owner = ProbeDevice(11);
  auto client = NewClient("k1");
  const std::string mailbox = OpenMailbox(*client, *owner);
  ASSERT_TRUE(CreateSmall(*client, *owner, mailbox, 1));

  PgCluster& pg = PgCluster::Shared();
  ASSERT_TRUE(pg.Freeze());
  {
    Watchdog watchdog([&] { (void)pg.Thaw(); }, 20);
    const auto [status, took] = AskListing(*client, *owner, mailbox, "k1");
    EXPECT_EQ(status, "HTTP/1.1 503 Service Unavailable store_unavailable");
    EXPECT_LT(took, 10.0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(CreateSmall(*client, *owner, mailbox, 2));
    EXPECT_LT(testing::SecondsSince(start), 10.0);
    // A listing that came meanwhile does too, though the calls before it left their connections
    // waiting on the stopped server.
    EXPECT_EQ(AskListing(*client, *owner, mailbox, "k1").first,
              "HTTP/1.1 503 Service Unavailable store_unavailable");
  }
  ASSERT_TRUE(pg.Thaw());
  EXPECT_TRUE(Eventually(
      [&] { return AskListing(*client, *owner, mailbox, "k1").first == "HTTP/1.1 200 OK"; }));
  EXPECT_TRUE(CreateSmall(*client, *owner, mailbox, 3));
}

// One access key's senders upload again and again chunks they never commit (which costs them no
// quota) on a dozen connections; another key's creates take about what they take without them.
TEST_P(StoreShareTest, AnotherKeysUploadsDoNotQueueCreates) {
  StartRelay();
  auto attacker_owner = ProbeDevice(20);
  auto attacker = NewClient("k1");
  const std::string attacked = OpenMailbox(*attacker, *attacker_owner);
  auto owner = ProbeDevice(21);
  auto user = NewClient("k2");
  const std::string mailbox = OpenMailbox(*user, *owner);

  constexpr int kUploaders = 12;
  constexpr int64_t kChunk = 1 << 20;
  const relaycrypto::testing::Sealed s = relaycrypto::testing::SealFor(
      *sender_, *attacker_owner, service_->origin(), testing::ProbeTransferID(1000),
      relaycrypto::Bytes(size_t{kUploaders} * kChunk, 'u'), testing::kProbeNow, kChunk);
  auto created = attacker->CreateTransfer(ctx_, attacked, token_, s.envelope);
  ASSERT_TRUE(created.has_value()) << created.error().message();
  ASSERT_EQ(created->upload_urls.size(), size_t{kUploaders});

  int64_t next_id = 1;
  (void)MedianCreateSeconds(*user, *owner, mailbox, 3,
                            next_id);  // connections and statements warmed up
  const double alone = MedianCreateSeconds(*user, *owner, mailbox, 15, next_id);

  std::atomic<bool> stop{false};
  std::atomic<int64_t> puts{0};
  std::vector<std::thread> uploaders;
  for (int i = 0; i < kUploaders; ++i) {
    uploaders.emplace_back([&, i] {
      auto client = NewClient("k1");
      const auto index = static_cast<size_t>(i);
      while (!stop.load()) {
        if (client->PutChunk(ctx_, attacked, token_, s.envelope.transfer_id, i, s.chunks[index],
                             &created->upload_urls[index])) {
          puts.fetch_add(1);
        }
      }
    });
  }
  // Under way: every uploader's first chunk is in.
  ASSERT_TRUE(Eventually([&] { return puts.load() >= kUploaders; }));
  const double attacked_median = MedianCreateSeconds(*user, *owner, mailbox, 15, next_id);
  stop.store(true);
  for (auto& t : uploaders) t.join();
  std::printf("%s: a create takes %.1f ms alone, %.1f ms beside %d uploaders (%lld puts)\n",
              GetParam().c_str(), alone * 1e3, attacked_median * 1e3, kUploaders,
              static_cast<long long>(puts.load()));
  EXPECT_LT(attacked_median, 4 * alone + 0.1);
}

// Uploads of two keys hold every turn of the store at chunk bytes, and more wait for one: another
// key's creates are served beside them, and the uploads go on once they are let go.
TEST_P(StoreShareTest, CreatesPassBesideUploadsThatHoldEveryTurnAtChunkBytes) {
  constexpr StoreLanes kLanes{.control = 4, .bulk = 4};
  Freezer uploads;
  std::atomic<size_t> holding{0};
  // A create that waited for a turn behind the uploads would fail at this deadline.
  StartHooked([](Options& o) { o.store_call_deadline_ms = 20'000; },
              [&](testing::HookedStore& h) {
                h.lanes = kLanes;
                h.before_upload = [&](const base::Context& c) {
                  holding.fetch_add(1);
                  return uploads.Enter(c);
                };
              });
  ASSERT_TRUE(store().AddKey(ctx_, relaycrypto::TokenHash("k3"), 0));
  auto owner = ProbeDevice(30);
  auto user = NewClient("k3");
  const std::string mailbox = OpenMailbox(*user, *owner);

  // Three uploads of each key's transfer: one key takes three of the four turns at most, the
  // other the fourth, and two wait.
  constexpr int kPerKey = 3;
  std::vector<std::thread> uploaders;
  std::atomic<int> uploaded{0};
  uploads.Set(true);
  for (const char* key : {"k1", "k2"}) {
    auto uploader_owner = ProbeDevice(key[1] == '1' ? 31 : 32);
    auto client = NewClient(key);
    const std::string box = OpenMailbox(*client, *uploader_owner);
    const relaycrypto::testing::Sealed s = relaycrypto::testing::SealFor(
        *sender_, *uploader_owner, service_->origin(), testing::ProbeTransferID(key[1]),
        relaycrypto::Bytes(kPerKey * relaycrypto::kMinMultiChunkBytes, 'u'), testing::kProbeNow,
        relaycrypto::kMinMultiChunkBytes);
    auto created = client->CreateTransfer(ctx_, box, token_, s.envelope);
    ASSERT_TRUE(created.has_value()) << created.error().message();
    for (int i = 0; i < kPerKey; ++i) {
      uploaders.emplace_back([&, key, box, s, grant = created->upload_urls[size_t(i)], i] {
        auto c = NewClient(key);
        base::Status st =
            c->PutChunk(ctx_, box, token_, s.envelope.transfer_id, i, s.chunks[size_t(i)], &grant);
        EXPECT_TRUE(st) << st.error().message();
        uploaded.fetch_add(1);
      });
    }
  }
  ASSERT_TRUE(Eventually([&] { return holding.load() == kLanes.bulk; }));

  int64_t next = 1;
  for (int i = 0; i < 5; ++i) {
    base::Status st = CreateSmall(*user, *owner, mailbox, next++);
    EXPECT_TRUE(st) << st.error().message();
  }
  EXPECT_EQ(holding.load(), kLanes.bulk);  // no upload got a turn meanwhile
  EXPECT_EQ(uploaded.load(), 0);
  uploads.Set(false);
  for (auto& t : uploaders) t.join();
  EXPECT_EQ(uploaded.load(), 2 * kPerKey);
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreShareTest, ::testing::Values("sqlite", "postgres"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

}  // namespace
}  // namespace zuvi::relay
