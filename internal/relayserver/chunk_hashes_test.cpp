#include "internal/relayserver/chunk_hashes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/relaycrypto/envelope.h"

namespace zuvi::relay {
namespace {

// Transfer row with an envelope listing hashes, signed sig.
TransferRecord Transfer(int64_t row, std::vector<std::string> hashes, std::string sig = "s") {
  relaycrypto::Envelope env;
  env.v = 1;
  env.chunk_hashes = std::move(hashes);
  env.sig = sig;
  TransferRecord t;
  t.row = row;
  t.sig = std::move(sig);
  t.envelope_json = relaycrypto::EncodeEnvelope(env);
  return t;
}

// A transfer's list is decoded once and handed out again while it is kept; a row whose envelope
// is another (its signature differs) gets its own list, and an envelope that does not decode none.
TEST(ChunkHashesTest, ATransfersHashesAreDecodedOnceAndAreItsOwn) {
  ChunkHashes cache(4);
  const ChunkHashes::List first = cache.Get(Transfer(7, {"h0", "h1"}));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(*first, (std::vector<std::string>{"h0", "h1"}));
  EXPECT_EQ(cache.Get(Transfer(7, {"h0", "h1"})), first);

  const ChunkHashes::List other = cache.Get(Transfer(7, {"x0"}, "another"));
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(*other, std::vector<std::string>{"x0"});
  EXPECT_EQ(*first, (std::vector<std::string>{"h0", "h1"}));  // still whole for its holder

  TransferRecord broken = Transfer(8, {"h"});
  broken.envelope_json = "{not json";
  EXPECT_EQ(cache.Get(broken), nullptr);
}

// Past its capacity the cache keeps the transfers used last: the one used longest ago is
// decoded again when it comes back.
TEST(ChunkHashesTest, PastItsCapacityTheTransferUsedLongestAgoGoes) {
  ChunkHashes cache(2);
  const ChunkHashes::List one = cache.Get(Transfer(1, {"a"}));
  const ChunkHashes::List two = cache.Get(Transfer(2, {"b"}));
  EXPECT_EQ(cache.Get(Transfer(1, {"a"})), one);  // row 1 used after row 2
  cache.Get(Transfer(3, {"c"}));
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.Get(Transfer(1, {"a"})), one);
  const ChunkHashes::List again = cache.Get(Transfer(2, {"b"}));
  EXPECT_NE(again, two);
  EXPECT_EQ(*again, std::vector<std::string>{"b"});
  EXPECT_EQ(cache.size(), 2u);
}

}  // namespace
}  // namespace zuvi::relay
