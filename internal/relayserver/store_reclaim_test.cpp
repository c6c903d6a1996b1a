// What an acknowledgement or a delete leaves of a transfer's chunks: the quota they took is free at
// once and no read finds them, however many bytes they hold, and their bytes are reclaimed in the
// background afterwards, by a relay started again too. With PostgreSQL the test holds the chunks'
// rows locked (a reclaim that cannot go on): an ack that deleted them itself would wait for the
// test and fail at its deadline.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "internal/relayserver/pg_session_test_util.h"
#include "internal/relayserver/store_probe_test_util.h"

namespace zuvi::relay::testing {
namespace {

// Chunks whose bytes a test stores: many rows (and files), each of the smallest full chunk.
constexpr int kStoredChunks = 32;

class ReclaimTest : public StoreProbeTest {
 protected:
  // A transfer of the largest kind (1 GiB declared) created in mailbox through client, with
  // kStoredChunks chunks' bytes stored; its row.
  int64_t CreateHeld(relayclient::Client& client, const relaycrypto::Signer& owner,
                     const std::string& mailbox, int64_t n) {
    const relaycrypto::Envelope env = LargestEnvelope(owner, ProbeTransferID(n));
    auto created = client.CreateTransfer(ctx_, mailbox, token_, env);
    EXPECT_TRUE(created.has_value()) << created.error().message();
    const int64_t row = store().GetTransfer(ctx_, mailbox, env.transfer_id, Marks::kNone)->row;
    const std::string bytes(relaycrypto::kMinMultiChunkBytes + relaycrypto::kGcmTagBytes, 'b');
    for (int i = 0; i < kStoredChunks; ++i) EXPECT_TRUE(store().PutChunk(ctx_, row, i, bytes));
    return row;
  }

  // Whether a create of the largest kind in mailbox is taken (its transfer deleted again) or
  // refused for the quota ("resource_exhausted").
  std::string TryLargest(relayclient::Client& client, const relaycrypto::Signer& owner,
                         const std::string& mailbox, int64_t n) {
    const relaycrypto::Envelope env = LargestEnvelope(owner, ProbeTransferID(n));
    auto created = client.CreateTransfer(ctx_, mailbox, token_, env);
    if (!created) {
      const relayclient::Error* e = relayclient::AsRelayError(created.error());
      return e != nullptr ? e->code : created.error().message();
    }
    EXPECT_TRUE(client.DeleteTransferAsSender(ctx_, mailbox, token_, env.transfer_id));
    return "taken";
  }

  std::filesystem::path ChunkFolder(int64_t row, std::string_view suffix = "") const {
    return dir_ / "data" / "chunks" / (std::to_string(row) + std::string(suffix));
  }

  // Whether nothing of row's chunks is left in the store, nor anything to reclaim.
  bool Reclaimed(int64_t row) {
    if (GetParam() == "postgres") {
      return Sql("SELECT (SELECT count(*) FROM chunk_bytes WHERE row_id = " + std::to_string(row) +
                 ") + (SELECT count(*) FROM chunk_reclaims)") == 0;
    }
    return !std::filesystem::exists(ChunkFolder(row)) &&
           !std::filesystem::exists(ChunkFolder(row, ".gone")) &&
           Sql("SELECT count(*) FROM chunk_reclaims") == 0;
  }

  // With PostgreSQL, row's stored chunks locked by a transaction of the test's own until Release.
  void HoldChunks(int64_t row) {
    if (GetParam() != "postgres") return;
    holder_.emplace(postgres_);
    holder_->Exec("BEGIN");
    EXPECT_EQ(holder_->Exec("SELECT count(*) FROM (SELECT 1 FROM chunk_bytes WHERE row_id = " +
                            std::to_string(row) + " FOR UPDATE) held"),
              std::to_string(kStoredChunks));
  }
  void Release() {
    if (!holder_) return;
    holder_->Exec("COMMIT");
    holder_.reset();
  }

  std::optional<PgSession> holder_;
};

// A key's quota holds one transfer of the largest kind: acknowledged or deleted, its room is free
// at once for the next, its chunks are gone to every read, and their bytes go after.
TEST_P(ReclaimTest, AnAckOrADeleteFreesTheQuotaAtOnceWhateverTheChunksHold) {
  StartRelay([](Options& o) { o.key_quota_bytes = int64_t{3} << 29; });  // 1.5 GiB
  auto owner = ProbeDevice(40);
  auto client = NewClient("k1");
  const std::string mailbox = OpenMailbox(*client, *owner);
  int64_t n = 0;
  for (const bool ack : {true, false}) {
    SCOPED_TRACE(ack ? "acknowledged" : "deleted");
    const std::string id = ProbeTransferID(++n);
    const int64_t row = CreateHeld(*client, *owner, mailbox, n);
    EXPECT_EQ(TryLargest(*client, *owner, mailbox, 100 + n), "resource_exhausted");
    HoldChunks(row);
    const base::Status done = ack ? client->AckTransfer(ctx_, owner.get(), mailbox, id)
                                  : client->DeleteTransferAsOwner(ctx_, owner.get(), mailbox, id);
    EXPECT_TRUE(done) << done.error().message();
    EXPECT_TRUE(store().ChunkSize(ctx_, row, 0).error().Is(kErrNotFound));
    EXPECT_TRUE(store().GetChunk(ctx_, row, 1).error().Is(kErrNotFound));
    EXPECT_EQ(TryLargest(*client, *owner, mailbox, 200 + n), "taken");
    Release();
    EXPECT_TRUE(Eventually([&] { return Reclaimed(row); }));
  }
}

// What an ack left to reclaim when its relay stopped is reclaimed by the relay started again.
// With PostgreSQL the relay stops while the test holds the chunks; with SQLite, whose reclaim the
// test cannot hold, the stopped relay's store is given what a stop right after the ack leaves: the
// transfer on the list and its chunk files in their place.
TEST_P(ReclaimTest, ARelayStartedAgainFinishesWhatItLeftToReclaim) {
  StartRelay();
  auto owner = ProbeDevice(41);
  auto client = NewClient("k1");
  const std::string mailbox = OpenMailbox(*client, *owner);
  const int64_t row = CreateHeld(*client, *owner, mailbox, 1);
  HoldChunks(row);
  ASSERT_TRUE(client->AckTransfer(ctx_, owner.get(), mailbox, ProbeTransferID(1)));
  if (GetParam() == "sqlite") ASSERT_TRUE(Eventually([&] { return Reclaimed(row); }));
  StopRelay();
  Release();
  if (GetParam() == "postgres") {
    EXPECT_EQ(Sql("SELECT count(*) FROM chunk_bytes WHERE row_id = " + std::to_string(row)),
              kStoredChunks);
  } else {
    std::filesystem::create_directories(ChunkFolder(row));
    for (int i = 0; i < kStoredChunks; ++i) {
      std::ofstream(ChunkFolder(row) / std::to_string(i)) << "chunk";
    }
    Sql("INSERT INTO chunk_reclaims(row) VALUES (" + std::to_string(row) + ")");
  }
  ASSERT_FALSE(Reclaimed(row));
  StartRelay();
  EXPECT_TRUE(Eventually([&] { return Reclaimed(row); }));
}

// Large transfers deleted one after another: each one's chunks take the space the last one's left
// in the database, rather than the database growing by each.
TEST_P(ReclaimTest, TheSpaceOfReclaimedChunksIsTakenByTheNextOnes) {
  if (GetParam() != "postgres") GTEST_SKIP() << "SQLite's chunks are files, removed";
  StartRelay();
  auto owner = ProbeDevice(42);
  auto client = NewClient("k1");
  const std::string mailbox = OpenMailbox(*client, *owner);
  const auto vacuums = [&] {
    return Sql("SELECT vacuum_count FROM pg_stat_all_tables WHERE relname = 'chunk_bytes'");
  };
  int64_t first = 0;
  for (int64_t n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    const int64_t before = vacuums();
    const int64_t row = CreateHeld(*client, *owner, mailbox, n);
    const int64_t size = Sql("SELECT pg_total_relation_size('chunk_bytes')");
    if (n == 1) first = size;
    // Within a few pages of the first transfer's, not four times it.
    EXPECT_LE(size, first + first / 4);
    ASSERT_TRUE(client->DeleteTransferAsOwner(ctx_, owner.get(), mailbox, ProbeTransferID(n)));
    ASSERT_TRUE(Eventually([&] { return Reclaimed(row) && vacuums() > before; }));
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, ReclaimTest, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace zuvi::relay::testing
