// Listings whose readers take their answers slowly or not at all, on either store: each holds
// about a page of its listing while it waits, a reader below the listener's minimum rate is cut,
// and meanwhile another key's creates and an honest listing are served as without them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/relayserver/heap_meter_test_util.h"
#include "internal/relayserver/probe_test_util.h"
#include "internal/relayserver/transfer_listing.h"

namespace zuvi::relay {
namespace {

using testing::ProbeDevice;

class SlowReaderTest : public testing::ProbeTest {
 protected:
  // The attacker's mailbox (key k1): a small transfer first, so that the first page of a listing
  // finds short transfers, then kLong of the longest envelopes (about 190 KB of listing each).
  static constexpr int kLong = 24;
  void FillMailbox() {
    attacker_ = NewClient("k1");
    mailbox_ = OpenMailbox(*attacker_, *owner_);
    ASSERT_TRUE(CreateSmall(*attacker_, *owner_, mailbox_, 1));
    for (int i = 0; i < kLong; ++i) {
      const relaycrypto::Envelope env = LargestEnvelope(*owner_, testing::ProbeTransferID(100 + i));
      ASSERT_TRUE(store().CreateTransfer(ctx_, testing::PresignedRecord(env, mailbox_, token_)))
          << i;
    }
  }

  // n listings of the mailbox on connections of their own that read nothing after the headers.
  std::vector<platform::TcpConn> UnreadListings(size_t n) {
    const std::string target = "/v1/relay/mailboxes/" + mailbox_ + "/transfers";
    std::vector<platform::TcpConn> out;
    for (size_t i = 0; i < n; ++i) {
      relayclient::HttpRequest req;
      req.url = service_->origin() + target;
      EXPECT_TRUE(attacker_->SignOwnerRequest(req, owner_.get(), ""));
      std::string raw =
          "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Zuvi-Relay-Key: k1\r\n";
      for (const auto& [name, value] : req.headers) raw += name + ": " + value + "\r\n";
      out.push_back(DialFrom("127.0.0." + std::to_string(2 + i % 8), service_->control_port()));
      WriteAll(out.back(), raw + "\r\n");
      EXPECT_NE(ReadUntil(out.back(), "\r\n\r\n").find(" 200 "), std::string::npos) << i;
    }
    return out;
  }

  std::shared_ptr<const relaycrypto::Signer> owner_ = ProbeDevice(30);
  std::unique_ptr<relayclient::Client> attacker_;
  std::string mailbox_;
};

// Readers that never read, left to the listener (no minimum rate): each holds a page of its
// listing and the piece being written, though the transfers after the first are long.
TEST_P(SlowReaderTest, AnUnreadListingHoldsAboutAPage) {
  StartRelay([](Options& o) {
    o.min_answer_bytes_per_s = 1;
    o.answer_rate_window_ms = 600'000;
  });
  FillMailbox();
  // A first batch fills what the store keeps of what it read (SQLite's page cache of each of
  // its connections), which is no reader's; the second's are measured.
  constexpr size_t kReaders = 16;
  std::vector<platform::TcpConn> readers;
  int64_t before = 0;
  for (int batch = 0; batch < 2; ++batch) {
    if (batch == 1) before = testing::HeapInUse();
    const size_t before_conns = service_->control_server().ActiveConnections();
    for (platform::TcpConn& c : UnreadListings(kReaders)) readers.push_back(std::move(c));
    // Every one stopped moving: its answer fills what the sockets hold.
    ASSERT_TRUE(Eventually([&] {
      return service_->control_server().ClosableConnections() >= readers.size() &&
             service_->control_server().ActiveConnections() >= before_conns + kReaders;
    }));
  }
  const int64_t each = (testing::HeapInUse() - before) / static_cast<int64_t>(kReaders);
  std::printf("%s: an unread listing holds %lld KB\n", GetParam().c_str(),
              static_cast<long long>(each >> 10));
  EXPECT_LT(each, static_cast<int64_t>(kListingPageBytes + kToEndPieceBytes + (64 << 10)));
}

// Readers that take nothing are cut once they stay below the minimum for the window (the time an
// answer may go without its peer taking a byte is longer than the wait here); while they are there
// another key's creates are served, and the owner's own listing, read as a client reads it, is
// whole. (What the creates take beside them is bench/relay_slow_links_bench's.)
TEST_P(SlowReaderTest, ReadersBelowTheMinimumAreCutAndOthersAreServed) {
  StartRelay([](Options& o) {
    o.min_answer_bytes_per_s = 64 << 10;
    o.answer_rate_window_ms = 1000;
    o.response_write_limit_ms = 3'600'000;
  });
  FillMailbox();
  auto owner = ProbeDevice(31);
  auto user = NewClient("k2");
  const std::string mailbox = OpenMailbox(*user, *owner);
  int64_t next_id = 1;
  const auto create = [&] {
    const base::Status st = CreateSmall(*user, *owner, mailbox, next_id++);
    EXPECT_TRUE(st) << st.error().message();
  };
  constexpr size_t kReaders = 32;
  std::vector<platform::TcpConn> readers = UnreadListings(kReaders);
  for (int i = 0; i < 16; ++i) create();
  auto listed = attacker_->ListTransfers(ctx_, owner_.get(), mailbox_);
  ASSERT_TRUE(listed.has_value()) << listed.error().message();
  EXPECT_EQ(listed->size(), size_t{kLong + 1});
  // No answer left to write: the readers' were cut.
  ASSERT_TRUE(Eventually([&] { return service_->control_server().AnsweringConnections() == 0; }));
  for (platform::TcpConn& r : readers) EXPECT_TRUE(EndsWithin(r, 60000));
}

INSTANTIATE_TEST_SUITE_P(Stores, SlowReaderTest, ::testing::Values("sqlite", "postgres"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

}  // namespace
}  // namespace zuvi::relay
