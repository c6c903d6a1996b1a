// One side's relay traffic over a slow link (a paced proxy in front of the relay's control and
// storage listeners), with the client's time limits scaled down from 30 s to 1 s: an item whose
// upload (A's side) or download (B's side) takes four times that still arrives, because the
// limits follow what moves instead of a fixed time.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/relay/relay_send_test_util.h"
#include "internal/relayclient/paced_link_test_util.h"

namespace zuvi::engine::relay {
namespace {

using testing::Eventually;

constexpr int64_t kLinkBytesPerS = 128 * 1024;
constexpr int64_t kItemBytes = 512 * 1024;  // one chunk: 4 s on the link

class RelaySlowLinkTest : public testing::RelayPair,
                          public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    client_config_ = [this](const std::string& side, relayclient::Config& c) {
      c.pace = relayclient::RequestPace{1'000, 32 * 1024, 10'000};
      if (side != GetParam()) return;
      std::vector<const relayclient::testing::PacedProxy*> proxies{control_.get(), storage_.get()};
      c.http = std::make_shared<relayclient::testing::ThroughProxies>(
          relayclient::NewCurlTransport({c.ca_file}), proxies);
      c.storage_transport = std::make_shared<relayclient::testing::ThroughProxies>(
          relayclient::NewCurlTransport({c.ca_file}), proxies);
    };
    RelayPair::SetUp();
  }

  void ServerStarted() override {
    control_ =
        std::make_unique<relayclient::testing::PacedProxy>(server_->control_port(), kLinkBytesPerS);
    storage_ =
        std::make_unique<relayclient::testing::PacedProxy>(server_->storage_port(), kLinkBytesPerS);
    ASSERT_TRUE(control_->ok() && storage_->ok());
  }

  void TearDown() override {
    RelayPair::TearDown();
    control_.reset();
    storage_.reset();
  }

  // The bytes the slow link carried towards the relay and back.
  int64_t CarriedUp() const { return control_->carried_up() + storage_->carried_up(); }
  int64_t CarriedDown() const { return control_->carried_down() + storage_->carried_down(); }

  std::unique_ptr<relayclient::testing::PacedProxy> control_;
  std::unique_ptr<relayclient::testing::PacedProxy> storage_;
};

TEST_P(RelaySlowLinkTest, AnItemSlowerThanTheBaseLimitArrivesWhileItsBytesMove) {
  const bool uplink = std::string_view(GetParam()) == "a";
  const int64_t up_before = CarriedUp();
  const int64_t down_before = CarriedDown();
  const std::string data(kItemBytes, 's');
  base::BytesReader reader(data);
  ContentInput in;
  in.files.push_back({"slow.bin", "application/octet-stream", kItemBytes, &reader, {}});
  SubmissionResult sent = Commit("r-slow", in);
  ASSERT_EQ(sent.sync_disposition, "queued");
  a_.backend->WaitIdle();
  Operation op = Op(sent);
  ASSERT_EQ(op.targets.size(), 1u);
  EXPECT_EQ(op.targets[0].state, "sent")
      << (op.targets[0].error ? op.targets[0].error->Text() : "");
  ASSERT_TRUE(Eventually([&] { return HistoryOfBFromA() == 1; }, 60'000));
  // The item's bytes took the slow link, in the direction this case slows.
  if (uplink) {
    EXPECT_GE(CarriedUp() - up_before, kItemBytes);
  } else {
    EXPECT_GE(CarriedDown() - down_before, kItemBytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Sides, RelaySlowLinkTest, ::testing::Values("a", "b"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "a" ? "SlowUplink" : "SlowDownlink";
                         });

}  // namespace
}  // namespace zuvi::engine::relay
