// The relay's sending side against a real zuvi-relay: what engine A commits for B, which it
// reaches only through the relay, is sealed, created and uploaded by A and lands in B's history
// through B's own receiving side.
#include <gtest/gtest.h>

#include <string>

#include "engine/relay/relay_send_test_util.h"

namespace zuvi::engine::relay {
namespace {

using testing::Eventually;

class RelaySendTest : public testing::RelayPair {};

TEST_F(RelaySendTest, CommittedItemsReachThePeerThroughTheRelay) {
  struct Case {
    std::string name;
    std::string mime;
    std::string data;
    bool is_file = false;
  };
  const Case cases[] = {
      {"short text", "text/plain", "sent through the relay"},
      {"several chunks", "text/plain", std::string(2 * 1048576 + 1, 'x')},
      {"file", "application/octet-stream", std::string(70'000, 'f'), true},
  };
  size_t want = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::BytesReader reader(c.data);
    ContentInput in;
    if (c.is_file) {
      in.files.push_back({"notes.bin", c.mime, static_cast<int64_t>(c.data.size()), &reader, {}});
    } else {
      in.representations.push_back({c.mime, static_cast<int64_t>(c.data.size()), &reader});
    }
    SubmissionResult sent = Commit("r-" + c.name, in);
    ASSERT_EQ(sent.sync_disposition, "queued");
    a_.backend->WaitIdle();
    Operation op = Op(sent);
    ASSERT_EQ(op.targets.size(), 1u);
    EXPECT_EQ(op.targets[0].target_id, b_.self());
    EXPECT_EQ(op.targets[0].state, "sent")
        << (op.targets[0].error ? op.targets[0].error->Text() : "");
    EXPECT_EQ(op.targets[0].receipt_stage, "relay_stored");
    EXPECT_EQ(op.targets[0].transport_route, "relay");
    ++want;
    ASSERT_TRUE(Eventually([&] { return HistoryOfBFromA() == want; }));
  }
}

}  // namespace
}  // namespace zuvi::engine::relay
