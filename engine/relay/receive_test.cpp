#include <gtest/gtest.h>

#include <string>

#include "engine/relay/relay_test_util.h"

namespace zuvi::engine::relay {
namespace {

using testing::Eventually;
using testing::Upload;

class RelayReceiveTest : public testing::RelayReceiveFixture {};

TEST_F(RelayReceiveTest, SealedTransfersLandInHistory) {
  const struct {
    const char* name;
    Upload how;
    size_t text_bytes;
    int64_t chunk_size;
  } cases[] = {
      {"inline", Upload::kInline, 200, 0},
      {"direct", Upload::kDirect, 100'000, 0},
      {"presigned", Upload::kPresigned, 5'000, 0},
      {"several chunks", Upload::kPresigned, 700'000, 262'144},
  };
  size_t want = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::Sealed s = SealText(std::string(c.text_bytes, 'x') + c.name, c.chunk_size);
    ASSERT_TRUE(Post(s, c.how));
    ++want;
    ASSERT_TRUE(Eventually([&] { return HistoryFrom(sender_id_) == want; }));
    // Committed transfers are acknowledged and leave the mailbox.
    ASSERT_TRUE(Eventually([&] { return Waiting() == 0; }));
  }
  EXPECT_EQ(ReceiveStates(), std::vector<std::string>(want, "committed"));
}

}  // namespace
}  // namespace zuvi::engine::relay
