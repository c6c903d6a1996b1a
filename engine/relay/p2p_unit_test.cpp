// The pieces of a P2P-first send that need no peer: its chunk layout, the slow-peer marks, the
// relay continuation's upload order and error mapping, and the progress a set of delivered
// chunks is worth.
#include <gtest/gtest.h>

#include "base/clock.h"
#include "engine/core/error.h"
#include "engine/relay/continuation.h"
#include "engine/relay/continuation_upload.h"
#include "engine/relay/p2p_first.h"
#include "engine/relay/p2p_slow.h"
#include "internal/relayclient/error.h"

namespace zuvi::engine::relay {
namespace {

constexpr int64_t kKiBytes = 1024;
constexpr int64_t kMiBytes = 1024 * kKiBytes;

TEST(P2PChunkLayoutTest, BandsAndLimits) {
  struct Case {
    int64_t m;
    int64_t chunk_size;  // 0: no layout
    int64_t count;
  };
  const Case cases[] = {
      {1, 1, 1},
      {256 * kKiBytes, 256 * kKiBytes, 1},
      {256 * kKiBytes + 1, 256 * kKiBytes, 2},
      {2 * kMiBytes, 256 * kKiBytes, 8},
      {2 * kMiBytes + 1, kMiBytes, 3},
      {4096 * kMiBytes, kMiBytes, 4096},
      {4096 * kMiBytes + 1, 0, 0},
      {0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m);
    auto layout = P2PChunkLayout(c.m);
    if (c.chunk_size == 0) {
      EXPECT_FALSE(layout);
      continue;
    }
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->chunk_size, c.chunk_size);
    EXPECT_EQ(layout->count, c.count);
  }
}

TEST(SlowMarksTest, AMarkHoldsForItsConnectionForFiveSeconds) {
  base::ManualClock clock(1'000'000);
  SlowMarks marks(clock);
  marks.Mark("peer", "conn-a");
  EXPECT_TRUE(marks.CoolingDown("peer", "conn-a"));
  clock.Advance(4'999);
  EXPECT_TRUE(marks.CoolingDown("peer", "conn-a"));
  clock.Advance(1);
  EXPECT_FALSE(marks.CoolingDown("peer", "conn-a"));

  // A session on another connection does not see the mark, and the look removes it.
  marks.Mark("peer", "conn-a");
  EXPECT_FALSE(marks.CoolingDown("peer", "conn-b"));
  EXPECT_FALSE(marks.CoolingDown("peer", "conn-a"));

  // Nothing is marked without a peer or a connection.
  marks.Mark("", "conn-a");
  marks.Mark("peer", "");
  EXPECT_FALSE(marks.CoolingDown("peer", ""));
}

TEST(SlowMarksTest, ClearingTakesTheMarksConnectionOrAny) {
  struct Case {
    const char* clear_conn;
    bool still_slow;
  };
  const Case cases[] = {{"conn-a", false}, {"", false}, {"conn-b", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clear_conn);
    base::ManualClock clock(1'000'000);
    SlowMarks marks(clock);
    marks.Mark("peer", "conn-a");
    marks.Clear("peer", c.clear_conn);
    EXPECT_EQ(marks.CoolingDown("peer", "conn-a"), c.still_slow);
  }
}

TEST(ContinuationUploadTest, OrderPutsHeldChunksLastAndSkipsVerified) {
  relaycrypto::Bitmap verified = relaycrypto::NewBitmap(8);
  relaycrypto::SetBit(verified, 1);
  relaycrypto::SetBit(verified, 5);
  EXPECT_EQ(ContinuationUpload::Order(8, verified, {2, 5, 3}),
            (std::vector<int64_t>{0, 4, 6, 7, 2, 3}));
  EXPECT_EQ(ContinuationUpload::Order(3, relaycrypto::NewBitmap(3), {}),
            (std::vector<int64_t>{0, 1, 2}));
}

TEST(ContinuationUploadTest, RelayRefusalsReportTheirMeaning) {
  struct Case {
    int status;
    const char* code;
    const char* message;
    bool retryable;
  };
  const Case cases[] = {
      {413, "limit_exceeded", "relay refused the encrypted payload size", false},
      {429, "resource_exhausted", "relay quota or rate limit reached", true},
      {503, nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const base::Error err = relayclient::MakeError(c.status, "some_code");
    const base::Error mapped = ContinuationUpload::MapError(err);
    if (c.code == nullptr) {
      ASSERT_NE(relayclient::AsRelayError(mapped), nullptr);
      EXPECT_EQ(relayclient::AsRelayError(mapped)->status, c.status);
      continue;
    }
    const Error e = ErrorOf(mapped);
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(e.retryable, c.retryable);
  }
}

TEST(ContinuationTest, ProgressCountsContentBytesOnly) {
  // A header of 300 bytes fills the first 100-byte chunks and part of the fourth.
  constexpr int64_t kChunk = 100;
  RelayBodies spool = RelayBodies::InMemory(kChunk + 16, 4 * (kChunk + 16) + 66, 5);
  for (int64_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(
        spool.Write(i, std::vector<uint8_t>(static_cast<size_t>(i < 4 ? kChunk + 16 : 66))));
  }
  struct Case {
    std::vector<int64_t> have;
    int64_t bytes;
  };
  const Case cases[] = {
      {{0}, 0},        // header only
      {{0, 1, 2}, 0},  // still header only
      {{3}, 50},       // half header, half content
      {{4}, 50},       // the short last chunk
      {{0, 1, 2, 3, 4}, 100},
  };
  for (const Case& c : cases) {
    relaycrypto::Bitmap have = relaycrypto::NewBitmap(5);
    for (int64_t i : c.have) relaycrypto::SetBit(have, i);
    EXPECT_EQ(Continuation::ContentBytes(have, 5, kChunk, 350, spool), c.bytes);
  }
}

}  // namespace
}  // namespace zuvi::engine::relay
