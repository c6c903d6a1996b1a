// Two services on one machine with their peer-to-peer plugins and a relay on 127.0.0.1: once
// paired they exchange relay profiles through the plugin, each binding reports its relay route
// ready, and a text copied on one while the other is away reaches it through the relay when it
// comes back, either way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/relay/service.h"
#include "app/service/cmd/vazez/two_profiles_test_util.h"
#include "base/context.h"
#include "internal/localapi/localapi.h"
#include "platform/host.h"

namespace zuvi {
namespace {

using twoservices::PeerOf;
using twoservices::Side;
using twoservices::TwoProfiles;
using vazeztest::Eventually;

constexpr std::string_view kKey = "two-services-relay-key-41c7";

std::string RelayConfig(const std::string& origin) {
  return "[sync]\nenabled = true\n[sync.relay]\nenabled = true\nurl = \"" + origin +
         "\"\naccess_key = \"" + std::string(kKey) + "\"\nmax_bytes = \"10MiB\"\n";
}

// Whether side's binding of the device peer_id reports its relay route ready.
bool RouteReady(Side& side, const std::string& peer_id) {
  std::optional<api::PeerStatus> peer = twoservices::PeerOf(side, peer_id);
  if (!peer) return false;
  for (const base::json::Value& b : peer->bindings) {
    const base::json::Value* ready = b.Find("relay_route_ready");
    if (ready && ready->kind() == base::json::Value::Kind::kBool && ready->bool_value()) {
      return true;
    }
  }
  return false;
}

// Whether the device peer_id is connected as side sees it.
bool Connected(Side& side, const std::string& peer_id) {
  std::optional<api::PeerStatus> peer = PeerOf(side, peer_id);
  return peer && peer->connected;
}

bool Has(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

class TwoServicesRelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("ZUVI_BIN_DIR") == nullptr) GTEST_SKIP() << "ZUVI_BIN_DIR not set";
    relay::Options ro;
    relay_dir_ = ::testing::TempDir() + "zuvi-two-relay-" + std::to_string(platform::CurrentPid());
    ro.data_dir = relay_dir_;
    auto server = relay::Service::Start(ro);
    ASSERT_TRUE(server.has_value()) << server.error().message();
    server_ = std::move(*server);
    ASSERT_NE(server_->relay()
                  .HandleAdmin(base::Context::Background(),
                               R"({"op":"add_key","key":")" + std::string(kKey) + R"("})")
                  .find("true"),
              std::string::npos);
    two_ = std::make_unique<TwoProfiles>(RelayConfig(server_->origin()));
  }
  void TearDown() override {
    two_.reset();
    if (server_) server_->Stop();
    if (!relay_dir_.empty()) std::filesystem::remove_all(relay_dir_);
  }

  std::string relay_dir_;
  std::unique_ptr<relay::Service> server_;
  std::unique_ptr<TwoProfiles> two_;
};

TEST_F(TwoServicesRelayTest, PairedServicesExchangeRoutesAndATextCrossesThroughTheRelay) {
  ASSERT_TRUE(two_->Start());
  two_->Pair();
  if (HasFatalFailure()) return;
  Side& a = two_->a();
  Side& b = two_->b();
  const std::string a_id = two_->a_id(), b_id = two_->b_id();

  // The profiles went through each side's plugin over the session.
  ASSERT_TRUE(Eventually([&] { return RouteReady(a, b_id) && RouteReady(b, a_id); }))
      << "alpha sees beta's route: " << RouteReady(a, b_id)
      << ", beta sees alpha's: " << RouteReady(b, a_id);

  // Beta goes away: alpha has no session to it, only the relay.
  b.Stop();
  ASSERT_TRUE(Eventually([&] { return !Connected(a, b_id); }));
  const std::string text = "through the relay while beta was away";
  const std::string history_id = a.Copy(text, "relay-1");
  ASSERT_FALSE(history_id.empty());
  std::optional<api::HistoryTargetSync> target;
  ASSERT_TRUE(Eventually([&] { return (target = a.SettledTarget(history_id)).has_value(); }));
  EXPECT_EQ(target->state, "sent") << target->error_code;
  EXPECT_EQ(target->transport_route, "relay");

  // Back again, beta finds the text in its mailbox.
  ASSERT_TRUE(b.Start());
  ASSERT_TRUE(Eventually([&] { return Has(b.TextsFrom(a_id), text); }))
      << "the text never reached beta";

  // And the other way: alpha's route was stored by beta just as well.
  a.Stop();
  ASSERT_TRUE(Eventually([&] { return !Connected(b, a_id); }));
  const std::string reply = "and back while alpha was away";
  const std::string reply_id = b.Copy(reply, "relay-2");
  ASSERT_FALSE(reply_id.empty());
  ASSERT_TRUE(Eventually([&] { return (target = b.SettledTarget(reply_id)).has_value(); }));
  EXPECT_EQ(target->state, "sent") << target->error_code;
  EXPECT_EQ(target->transport_route, "relay");
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(Eventually([&] { return Has(a.TextsFrom(b_id), reply); }))
      << "the reply never reached alpha";
}

}  // namespace
}  // namespace zuvi
