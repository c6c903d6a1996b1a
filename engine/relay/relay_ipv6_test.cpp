// A relay reached by IPv6: its origin and storage URLs carry a bracketed address, and an item of
// several chunks goes from A to B through it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/relay/content_test_util.h"
#include "engine/relay/fallbacks.h"
#include "engine/relay/relay_send.h"
#include "engine/relay/relay_send_test_util.h"
#include "platform/tcp.h"

namespace zuvi::engine::relay {
namespace {

using testing::Eventually;
using testing::RecordingHost;
using testing::ViewOf;

class RelayIPv6Test : public testing::RelayPair {
 protected:
  void SetUp() override {
    if (!platform::TcpListener::Listen("::1", 0)) {
      GTEST_SKIP() << "this machine has no IPv6 loopback address (::1) to run a relay on";
    }
    adjust_server_ = [](zuvi::relay::Options& o) {
      o.listen = "[::1]:0";
      o.storage_listen = "[::1]:0";
    };
    RelayPair::SetUp();
  }
};

TEST_F(RelayIPv6Test, AnItemOfSeveralChunksArrivesThroughARelayOnIPv6) {
  ASSERT_TRUE(relay_origin_.starts_with("http://[::1]:")) << relay_origin_;
  const sync::BackendView view = ViewOf({{"text/plain", 3'300'000}});
  RelayFallbacksOf fallbacks(a_coord_, std::string(sync::kBuiltinP2P), clock_);
  peer::RelayPlans plans = fallbacks.Plan({}, view);
  ASSERT_EQ(plans.plans.size(), 1u);
  EXPECT_EQ(plans.plans[0].route.RelayOrigin, relay_origin_);
  RecordingHost host;
  auto sent =
      SendViaRelay(*a_coord_, std::string(sync::kBuiltinP2P), ctx_, host, 0, plans.plans[0]);
  ASSERT_TRUE(sent.has_value()) << sent.error().message();
  EXPECT_EQ(sent->state, "sent");
  EXPECT_EQ(sent->receipt_stage, "relay_stored");
  EXPECT_TRUE(sent->upload_complete);
  ASSERT_TRUE(Eventually([&] { return HistoryOfBFromA() == 1; }));
}

}  // namespace
}  // namespace zuvi::engine::relay
