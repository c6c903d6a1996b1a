// A transfer lives past the expiry its sender set while its bytes move, within the relay's
// maximum age; one whose bytes stopped goes at its expiry.
#include <gtest/gtest.h>

#include <string>

#include "internal/relayserver/long_transfer_test_util.h"
#include "internal/relayserver/store_probe_test_util.h"
#include "internal/relayserver/transfer_life.h"

namespace zuvi::relay::testing {
namespace {

constexpr int64_t kMinute = 60'000;

class TransferLifeTest : public StoreProbeTest {
 protected:
  std::string StatusLine(const std::string& answer) {
    return answer.substr(0, answer.find("\r\n"));
  }
  // A PUT of the chunk's bytes to its grant's URL, on a connection of its own.
  std::string Put(const std::string& url, const relaycrypto::Bytes& chunk) {
    return StatusLine(AskOnce(service_->storage_port(),
                              "PUT " + url.substr(url.find("/o/")) +
                                  " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                                  "Content-Length: " + std::to_string(chunk.size()) + "\r\n\r\n" +
                                  std::string(chunk.begin(), chunk.end())));
  }
  bool Stored(const std::string& mailbox, const std::string& tid) {
    return store().GetTransfer(ctx_, mailbox, tid, Marks::kNone).has_value();
  }
};

// A two-chunk transfer sent for 14 minutes, one chunk put and committed at 8: still there at 14,
// past the 10 its sender gave it, and its last chunk is taken; one beside it whose bytes never
// moved is swept at its expiry.
TEST_P(TransferLifeTest, ATransferWhoseBytesMoveOutlivesItsExpiry) {
  StartRelay();
  auto owner = ProbeDevice(53);
  auto client = NewClient("k1");
  const std::string mailbox = OpenMailbox(*client, *owner);
  const auto seal = [&](int n) {
    return relaycrypto::testing::SealFor(
        *sender_, *owner, service_->origin(), ProbeTransferID(n),
        relaycrypto::Bytes(2 * relaycrypto::kMinMultiChunkBytes, 'l'), kProbeNow,
        relaycrypto::kMinMultiChunkBytes);
  };
  const relaycrypto::testing::Sealed moving = seal(1), still = seal(2);
  auto created = client->CreateTransfer(ctx_, mailbox, token_, moving.envelope);
  ASSERT_TRUE(created.has_value()) << created.error().message();
  ASSERT_TRUE(client->CreateTransfer(ctx_, mailbox, token_, still.envelope).has_value());
  ASSERT_EQ(created->upload_urls.size(), 2u);

  clock_.Advance(8 * kMinute);
  EXPECT_EQ(Put(created->upload_urls[0].url, moving.chunks[0]), "HTTP/1.1 201 Created");
  ASSERT_TRUE(client->CommitChunk(ctx_, mailbox, token_, moving.transfer_id, 0));

  clock_.Advance(6 * kMinute);
  ASSERT_TRUE(service_->relay().Sweep(ctx_));
  EXPECT_TRUE(Stored(mailbox, moving.transfer_id));
  EXPECT_FALSE(Stored(mailbox, still.transfer_id));
  // The grants the create handed out hold as long as the transfer may live.
  EXPECT_EQ(Put(created->upload_urls[1].url, moving.chunks[1]), "HTTP/1.1 201 Created");
  ASSERT_TRUE(client->CommitChunk(ctx_, mailbox, token_, moving.transfer_id, 1));
  const int64_t expires =
      store().GetTransfer(ctx_, mailbox, moving.transfer_id, Marks::kNone)->expires_ms;
  EXPECT_GE(expires, clock_.Now() + 7 * kMinute);
  // Its sender asking again past the envelope's expiry is told the time the relay now keeps it.
  auto again = client->CreateTransferAgain(ctx_, mailbox, token_, moving.envelope, false);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(again->expires_at_ms, expires);

  // Once nothing moves, it goes at the expiry the last move gave it.
  clock_.Set(expires);
  ASSERT_TRUE(service_->relay().Sweep(ctx_));
  EXPECT_FALSE(Stored(mailbox, moving.transfer_id));
}

// What a move gives a transfer: the moving life from now, never less than it had, never past its
// maximum age; an acknowledged one nothing.
TEST_P(TransferLifeTest, AMoveGivesTheMovingLifeWithinTheMaximumAge) {
  StartRelay();
  Settings settings;
  settings.clock = &clock_;
  settings.transfer_moving_life_ms = 10 * kMinute;
  settings.max_transfer_age_ms = 60 * kMinute;
  RelayCore core;
  core.settings = settings;
  // The relay's store, borrowed for the look.
  struct Borrowed final {
    RelayCore& core;
    ~Borrowed() { (void)core.store.release(); }
  };
  core.store.reset(&store());
  Borrowed borrowed{core};
  const struct Case {
    const char* name;
    int64_t now_min;      // after creation
    int64_t expires_min;  // before the move
    bool acked;
    int64_t want_min;
  } cases[] = {
      {"near its expiry", 8, 10, false, 18},
      {"far from it: kept", 1, 10, false, 10},
      {"past its expiry, not yet swept", 12, 10, false, 22},
      {"near its maximum age", 55, 58, false, 60},
      {"acknowledged", 8, 10, true, 10},
  };
  int n = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const relaycrypto::Envelope env = LongestEnvelope(
        sender_->DeviceID(), "r", ProbeTransferID(n++), kProbeNow, c.expires_min * kMinute);
    TransferRecord t = PresignedRecord(env, "mb", token_);
    auto row = store().CreateTransfer(ctx_, t);
    ASSERT_TRUE(row) << row.error().message();
    if (c.acked) {
      ASSERT_TRUE(store().Ack(ctx_, *row));
    }
    t = store().GetTransferByRow(ctx_, *row, Marks::kNone).value();
    clock_.Set(kProbeNow + c.now_min * kMinute);
    KeepTransferAlive(core, ctx_, t);
    EXPECT_EQ(store().GetTransferByRow(ctx_, *row, Marks::kNone)->expires_ms,
              kProbeNow + c.want_min * kMinute);
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, TransferLifeTest, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace zuvi::relay::testing
