// How the relay ends an event stream whose access key is revoked: with a close frame that says
// why, so that its subscriber can tell it from a network drop.
#include <gtest/gtest.h>

#include <string>

#include "internal/relayserver/event_stream.h"
#include "internal/relayserver/probe_test_util.h"

namespace zuvi::relay::testing {
namespace {

class StreamCloseTest : public ProbeTest {};

TEST_P(StreamCloseTest, ARevokedKeysStreamEndsWithAClosingFrameThatSaysWhy) {
  StartRelay();
  auto owner = ProbeDevice(2);
  auto client = NewClient("k2");
  const std::string mailbox = OpenMailbox(*client, *owner);
  std::vector<platform::TcpConn> keep;
  ASSERT_EQ(OpenQuietStream("127.0.0.1", UpgradeRequest(*client, *owner, mailbox, "k2"), keep),
            "HTTP/1.1 101 Switching Protocols");
  const std::string answer =
      service_->relay().HandleAdmin(ctx_, "{\"op\":\"revoke_key\",\"key\":\"k2\"}");
  ASSERT_NE(answer.find("\"revoked\":true"), std::string::npos) << answer;
  // The quiet mailbox sent nothing before: what comes is the closing frame, then the end.
  const std::string frames = ReadToEnd(keep[0]);
  const std::string reason(kStreamKeyRevokedReason);
  std::string want = {'\x88', static_cast<char>(2 + reason.size()),
                      static_cast<char>(kStreamKeyRevokedClose >> 8),
                      static_cast<char>(kStreamKeyRevokedClose & 0xff)};
  want += reason;
  EXPECT_EQ(frames, want);
}

INSTANTIATE_TEST_SUITE_P(Stores, StreamCloseTest, ::testing::Values("sqlite", "postgres"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

}  // namespace
}  // namespace zuvi::relay::testing
