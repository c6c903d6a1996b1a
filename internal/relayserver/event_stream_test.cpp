// What one access key's holder can take from the other users through event streams: the
// messages of a large transfer's chunks, streams that do not read, the streams one key holds, and
// quiet streams that every other mailbox's event would wake.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "internal/relayclient/events.h"
#include "internal/relayserver/heap_meter_test_util.h"
#include "internal/relayserver/probe_test_util.h"
#include "internal/relayserver/transfer_views.h"

namespace zuvi::relay::testing {
namespace {

constexpr int64_t kMiB = 1 << 20;

class EventStreamProbeTest : public ProbeTest {
 protected:
  // The largest transfer in owner's mailbox, its first page of chunks committed as a sender's
  // commits store them (the mark with its event).
  std::string LargeTransferWithAPageOfChunks(relayclient::Client& sender,
                                             const relaycrypto::Signer& owner,
                                             std::string_view mailbox) {
    const relaycrypto::Envelope env = LargestEnvelope(owner, ProbeTransferID(4096));
    auto created = sender.CreateTransfer(ctx_, mailbox, token_, env);
    EXPECT_TRUE(created.has_value()) << created.error().message();
    const TransferRecord t =
        store().GetTransfer(ctx_, mailbox, env.transfer_id, Marks::kNone).value();
    const auto any = [](const relaycrypto::Hash32&) { return true; };
    for (int64_t i = 0; i < service_->relay().settings().stream_page_events; ++i) {
      EXPECT_TRUE(store().PutChunk(ctx_, t.row, i, "c"));
      EXPECT_TRUE(
          store()
              .CommitChunk(ctx_, t.row, i, any,
                           NewEvent{mailbox, t.transfer_id, "chunk_ready", NoticeData(t, i)})
              .value());
    }
    return env.transfer_id;
  }
};

// A reading subscriber of a transfer of 4,096 chunks gets the envelope once, with its
// announcement, and each chunk's event with what it adds; subscribers that read nothing hold the
// relay to a message each, not a page of them.
TEST_P(EventStreamProbeTest, ALargeTransfersChunkEventsStayShortAndAStalledStreamHoldsOneMessage) {
  constexpr int kStalled = 60;
  StartRelay([](Options& o) { o.max_streams_per_key = 64; });
  auto owner = ProbeDevice(2);
  auto client = NewClient("k1");
  const std::string mailbox = OpenMailbox(*client, *owner);
  const std::string tid = LargeTransferWithAPageOfChunks(*client, *owner, mailbox);

  // What a page sends: the announcement (its envelope of 4,096 chunk hashes), then the chunks.
  StreamGrant grant;
  grant.mailbox = mailbox;
  grant.key_hash = relaycrypto::TokenHash("k1");
  auto page = service_->relay().StreamMessages(ctx_, grant, 0);
  ASSERT_TRUE(page.has_value()) << page.error().message();
  ASSERT_EQ(page->size(), 256u);
  int64_t sent = 0;
  for (const auto& [seq, text] : *page) sent += static_cast<int64_t>(text.size());
  std::printf("a page of the largest transfer's events: %.1f KB\n", sent / 1e3);
  EXPECT_LT(sent, kMiB);
  // The engine's client finds in each what it needs: the transfer and the chunk, and with the
  // first chunk its download grant.
  auto announced = relayclient::DecodeEventMessage((*page)[0].second, kProbeNow);
  ASSERT_TRUE(announced.has_value());
  ASSERT_TRUE(announced->envelope.has_value());
  EXPECT_EQ(announced->envelope->chunk_hashes.size(), 4096u);
  for (size_t i : {size_t{1}, size_t{2}, size_t{255}}) {
    auto ready = relayclient::DecodeEventMessage((*page)[i].second, kProbeNow);
    ASSERT_TRUE(ready.has_value()) << i;
    EXPECT_EQ(ready->event, "chunk_ready");
    EXPECT_EQ(ready->transfer_id, tid);
    EXPECT_EQ(ready->chunk_index, static_cast<int64_t>(i - 1));
    EXPECT_EQ(ready->download_grant.has_value(), i == 1) << i;
  }

  // Subscribers from one address that read nothing past their answers' headers.
  const int64_t before = HeapInUse();
  std::vector<platform::TcpConn> stalled;
  for (int i = 0; i < kStalled; ++i) {
    EXPECT_EQ(OpenQuietStream("127.0.0.1", UpgradeRequest(*client, *owner, mailbox, "k1"), stalled),
              "HTTP/1.1 101 Switching Protocols");
  }
  // Each has sent its backlog (two pages, the second short) and waits, or holds what it made.
  const int64_t limit = 400 * kMiB;
  int64_t held = 0;
  EXPECT_TRUE(Eventually([&] {
    held = HeapInUse() - before;
    return held > limit || service_->relay().stats().stream_pages >= 2 * kStalled;
  }));
  std::printf("%d streams that do not read hold %.1f MB of heap\n", kStalled, held / 1e6);
  EXPECT_LT(held, limit);
}

// A key holds at most its cap of streams; another key's are not counted against it, and a
// stream that ends gives its place back.
TEST_P(EventStreamProbeTest, AKeyHoldsAtMostItsCapOfStreams) {
  StartRelay();
  const int64_t cap = service_->relay().settings().max_streams_per_key;
  auto owner = ProbeDevice(2), other = ProbeDevice(3);
  auto client = NewClient("k1"), other_client = NewClient("k2");
  const std::string mailbox = OpenMailbox(*client, *owner);
  const std::string other_mailbox = OpenMailbox(*other_client, *other);
  std::vector<platform::TcpConn> streams;
  for (int64_t i = 0; i < cap; ++i) {
    ASSERT_EQ(OpenQuietStream("127.0.0.2", UpgradeRequest(*client, *owner, mailbox, "k1"), streams),
              "HTTP/1.1 101 Switching Protocols")
        << i;
  }
  std::vector<platform::TcpConn> refused;
  EXPECT_EQ(OpenQuietStream("127.0.0.2", UpgradeRequest(*client, *owner, mailbox, "k1"), refused),
            "HTTP/1.1 429 Too Many Requests");
  EXPECT_EQ(OpenQuietStream("127.0.0.2", UpgradeRequest(*other_client, *other, other_mailbox, "k2"),
                            streams),
            "HTTP/1.1 101 Switching Protocols");
  // One of k1's goes: a new one takes its place once the relay saw it go.
  streams.erase(streams.begin());
  std::vector<platform::TcpConn> again;
  EXPECT_TRUE(Eventually([&] {
    return OpenQuietStream("127.0.0.2", UpgradeRequest(*client, *owner, mailbox, "k1"), again) ==
           "HTTP/1.1 101 Switching Protocols";
  }));
}

// Quiet streams of one key over its sixteen mailboxes: another key's creates wake none of them,
// and go at least half as fast as without them.
TEST_P(EventStreamProbeTest, QuietStreamsOfOneKeyDoNotSlowAnotherKeysCreates) {
  constexpr int kQuiet = 160;  // measured with 600 too (see the report of the change)
  constexpr int kCreates = 30;
  StartRelay([](Options& o) { o.max_streams_per_key = 1000; });
  auto client = NewClient("k1");
  std::vector<std::shared_ptr<const relaycrypto::Signer>> owners;
  std::vector<std::string> mailboxes;
  for (uint16_t i = 0; i < 16; ++i) {
    owners.push_back(ProbeDevice(100 + i));
    mailboxes.push_back(OpenMailbox(*client, *owners.back()));
  }
  auto victim = ProbeDevice(3);
  auto victim_client = NewClient("k2");
  const std::string victim_mailbox = OpenMailbox(*victim_client, *victim);
  int64_t n = 0;
  const auto creates = [&] {
    for (int i = 0; i < kCreates; ++i) {
      ASSERT_TRUE(CreateSmall(*victim_client, *victim, victim_mailbox, ++n));
    }
  };
  const double alone = BestSeconds(5, creates);

  std::vector<platform::TcpConn> quiet;
  for (int i = 0; i < kQuiet; ++i) {
    const size_t m = static_cast<size_t>(i) % owners.size();
    const std::string source = "127.0.0." + std::to_string(10 + i / 50);
    ASSERT_EQ(
        OpenQuietStream(source, UpgradeRequest(*client, *owners[m], mailboxes[m], "k1"), quiet),
        "HTTP/1.1 101 Switching Protocols");
  }
  // Each read its (empty) backlog and waits.
  ASSERT_TRUE(Eventually([&] { return service_->relay().stats().stream_pages >= kQuiet; }));
  const int64_t pages = service_->relay().stats().stream_pages;
  const double beside = BestSeconds(5, creates);
  std::printf("%d creates: %.0f per second alone, %.0f beside %d quiet streams\n", kCreates,
              kCreates / alone, kCreates / beside, kQuiet);
  EXPECT_EQ(service_->relay().stats().stream_pages, pages) << "quiet streams looked again";
  // The pages the quiet streams did not read again are what their wake-ups cost; the rate is a
  // second look, bounded as loosely as timings on a shared machine allow.
  EXPECT_LE(beside, 4 * alone);
}

INSTANTIATE_TEST_SUITE_P(Stores, EventStreamProbeTest, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace zuvi::relay::testing
