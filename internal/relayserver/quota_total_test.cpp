// What one access key's holder can make every create pay, and what its refused requests leave
// behind: the key's held bytes, read from running totals whatever the key holds, and owner
// requests for mailboxes past the key's cap, refused before anything of them is stored.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "internal/relayserver/store_probe_test_util.h"

namespace zuvi::relay::testing {
namespace {

class QuotaProbeTest : public StoreProbeTest {
 protected:
  // Stores n transfers of about a kilobyte in mailbox in one statement, as held by a relay that
  // kept no totals: the totals go, and the next start computes them.
  void StoreHeldTransfers(std::string_view mailbox, int64_t n) {
    const std::string m(mailbox);
    const std::string expires = std::to_string(kProbeNow + 600'000);
    if (GetParam() == "postgres") {
      Sql("INSERT INTO transfers(mailbox, transfer_id, sender_token, sig, envelope, total_chunks,"
          " chunk_size, total_bytes, expires_ms, created_ms, reserved, upload_mode) SELECT '" +
          m + "', 'held' || i, '', '', repeat('e', 1000), 1, 64, 80, " + expires + ", " +
          std::to_string(kProbeNow) + ", FALSE, 'inline' FROM generate_series(1, " +
          std::to_string(n) + ") i; DROP TABLE IF EXISTS mailbox_holdings;");
      return;
    }
    Sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(n) +
        ") INSERT INTO transfers(mailbox, transfer_id, sender_token, sig, envelope, total_chunks,"
        " chunk_size, total_bytes, expires_ms, created_ms, reserved, upload_mode) SELECT '" +
        m + "', 'held' || i, '', '', hex(zeroblob(500)), 1, 64, 80, " + expires + ", " +
        std::to_string(kProbeNow) + ", 0, 'inline' FROM n; DROP TABLE IF EXISTS mailbox_holdings;");
  }
};

// A key's create reads what the key holds from its totals, as fast with 20,000 transfers held
// as with none; a database without totals gets them from its transfers at the next start.
TEST_P(QuotaProbeTest, CreatesAfterThousandsOfHeldTransfersRunAsFastAsTheFirst) {
  constexpr int64_t kHeld = 20000;
  constexpr int kCreates = 20;
  StartRelay();
  auto owner = ProbeDevice(2);
  auto client = NewClient("k1");
  const std::string mailbox = OpenMailbox(*client, *owner);
  int64_t n = 0;
  const auto creates = [&] {
    for (int i = 0; i < kCreates; ++i) ASSERT_TRUE(CreateSmall(*client, *owner, mailbox, ++n));
  };
  // The check a create makes, alone: a create's time is mostly its flushes to the disk.
  const auto reads = [&] {
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(store().HeldBytes(ctx_, mailbox));
  };
  const double first = BestSeconds(5, creates);
  const double first_reads = BestSeconds(5, reads);
  const int64_t held_before = store().HeldBytes(ctx_, mailbox).value();
  StopRelay();
  StoreHeldTransfers(mailbox, kHeld);
  StartRelay();
  // The transfers stored meanwhile are counted, each at least its kilobyte of envelope.
  EXPECT_GT(store().HeldBytes(ctx_, mailbox).value(), held_before + kHeld * 1000);
  const double after = BestSeconds(5, creates);
  const double after_reads = BestSeconds(5, reads);
  std::printf(
      "%d creates: %.0f per second first, %.0f with %lld transfers held; the key's held"
      " bytes read in %.0f us, then %.0f us\n",
      kCreates, kCreates / first, kCreates / after, static_cast<long long>(kHeld),
      first_reads * 1e4, after_reads * 1e4);
  // Timings on a shared machine vary by a few times between rounds; a sum over the key's
  // transfers took a hundred times as long (SQLite) and eight times (PostgreSQL) here.
  EXPECT_LE(after, 4 * first);
  EXPECT_LE(after_reads, 4 * first_reads);

  // What the check reads is the kept total, not the transfers: with the transfers gone behind
  // the relay's back (no total is kept for that), it still says what they held.
  const int64_t kept = store().HeldBytes(ctx_, mailbox).value();
  StopRelay();
  Sql("DELETE FROM transfers WHERE mailbox = '" + mailbox + "'");
  StartRelay();
  EXPECT_EQ(store().HeldBytes(ctx_, mailbox).value(), kept);
}

// The totals kept through creates, acknowledgements, deletes and the sweep of expired transfers
// are the ones computed from the transfers kept.
TEST_P(QuotaProbeTest, KeptTotalsAreTheOnesComputedFromTheTransfers) {
  StartRelay();
  auto client = NewClient("k1");
  auto owner = ProbeDevice(2), second = ProbeDevice(3);
  const std::string mailbox = OpenMailbox(*client, *owner);
  const std::string other = OpenMailbox(*client, *second);
  const auto transfer = [&](std::string mb, int64_t n, int64_t chunks, int64_t expires) {
    TransferRecord t;
    t.mailbox = std::move(mb);
    t.transfer_id = ProbeTransferID(n);
    t.sender_token_hash = relaycrypto::TokenHash(token_);
    t.envelope_json = std::string(static_cast<size_t>(100 * n), 'e');
    t.total_chunks = chunks;
    t.chunk_size = relaycrypto::kMinMultiChunkBytes;
    t.total_bytes = chunks * (t.chunk_size + 16);
    t.expires_ms = expires;
    t.upload_mode = "presigned";
    return store().CreateTransfer(ctx_, t).value();
  };
  const int64_t later = kProbeNow + 600'000;
  transfer(mailbox, 1, 1, later);
  const int64_t acked = transfer(mailbox, 2, 3, later);
  const int64_t deleted = transfer(other, 3, 5, later);
  transfer(other, 4, 2, later);
  transfer(mailbox, 5, 4, kProbeNow + 1000);
  const int64_t empty = store().HeldBytes(ctx_, "unknown").value();
  ASSERT_TRUE(store().Ack(ctx_, acked));
  ASSERT_TRUE(store().Ack(ctx_, acked));  // once only
  ASSERT_TRUE(store().DeleteTransfer(ctx_, deleted));
  clock_.Advance(2000);
  ASSERT_TRUE(service_->relay().Sweep(ctx_));
  const int64_t kept = store().HeldBytes(ctx_, mailbox).value();
  EXPECT_EQ(store().HeldBytes(ctx_, other).value(), kept);  // one key's
  EXPECT_GT(kept, 3 * int64_t{relaycrypto::kMinMultiChunkBytes});
  EXPECT_EQ(empty, 0);
  StopRelay();
  Sql("DROP TABLE mailbox_holdings");
  StartRelay();
  EXPECT_EQ(store().HeldBytes(ctx_, mailbox).value(), kept);
}

// Owner requests of fresh key pairs past their key's cap of mailboxes are refused before their
// nonces (or a signer's fence) are stored.
TEST_P(QuotaProbeTest, RequestsForMailboxesPastTheCapStoreNothing) {
  StartRelay([](Options& o) { o.max_mailboxes_per_key = 2; });
  auto client = NewClient("k1");
  for (uint16_t i = 0; i < 2; ++i) OpenMailbox(*client, *ProbeDevice(10 + i));
  const std::string rows =
      GetParam() == "postgres"
          ? "SELECT (SELECT COUNT(*) FROM nonces) + (SELECT COUNT(*) FROM mailboxes)"
          : "SELECT (SELECT COUNT(*) FROM nonces) + (SELECT COUNT(*) FROM nonce_fences) +"
            " (SELECT COUNT(*) FROM mailboxes)";
  const int64_t stored = Sql(rows);
  for (uint16_t i = 0; i < 20; ++i) {
    auto fresh = ProbeDevice(200 + i);
    const std::string mailbox =
        relaycrypto::DeriveMailboxID(service_->origin(), fresh->Public()).value();
    base::Status st =
        client->RegisterSender(ctx_, fresh.get(), mailbox, relaycrypto::TokenHash(token_), 0);
    ASSERT_FALSE(st);
    const relayclient::Error* e = relayclient::AsRelayError(st.error());
    ASSERT_NE(e, nullptr) << st.error().message();
    EXPECT_EQ(e->status, 429);
  }
  EXPECT_EQ(Sql(rows), stored);
}

INSTANTIATE_TEST_SUITE_P(Stores, QuotaProbeTest, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace zuvi::relay::testing
