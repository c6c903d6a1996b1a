#include "engine/relay/routes.h"

#include <gtest/gtest.h>

#include "internal/relayclient/client.h"

namespace zuvi::engine::relay {
namespace {

TEST(RelayRoutesTest, MaxBytesIsCutToItsBounds) {
  const struct {
    int64_t configured;
    int64_t want;
  } cases[] = {{0, 26'214'400},
               {-5, 26'214'400},
               {1'000, 1'000},
               {104'857'600, 104'857'600},
               {104'857'601, 104'857'600}};
  for (const auto& c : cases)
    EXPECT_EQ(EffectiveRelayMaxBytes(c.configured), c.want) << c.configured;
}

store::RelayRoute Route(std::string origin, bool multi = false) {
  store::RelayRoute r;
  r.DeviceID = "peer";
  r.RelayOrigin = std::move(origin);
  r.MailboxID = "mb";
  r.DeliveryToken = "tok";
  r.MultiOrigin = multi;
  return r;
}

TEST(RelayRoutesTest, RouteRules) {
  relayclient::Config cfg;
  cfg.base_url = "https://relay.example.org";
  auto client = relayclient::Client::New(cfg).value();
  const std::string official(relayclient::kOfficialOrigin);
  const std::vector<std::string> fleet_list{official, "https://r2.zuvi.app"};
  store::RelayRoute no_token = Route("https://relay.example.org");
  no_token.DeliveryToken.clear();
  store::RelayRoute no_mailbox = Route("https://relay.example.org");
  no_mailbox.MailboxID.clear();
  const struct {
    const char* name;
    store::RelayRoute route;
    bool fleet;
    bool want;
  } cases[] = {
      {"same origin", Route("https://relay.example.org"), false, true},
      {"same origin, other spelling", Route("https://RELAY.example.org/"), false, true},
      {"other origin", Route("https://other.example.org"), false, false},
      {"no token", no_token, false, false},
      {"no mailbox", no_mailbox, false, false},
      {"fleet, legacy at the official origin", Route(official), true, true},
      {"fleet, legacy elsewhere", Route("https://r2.zuvi.app"), true, false},
      {"fleet, multi-origin listed", Route("https://r2.zuvi.app", true), true, true},
      {"fleet, multi-origin not canonical", Route("https://r2.zuvi.app/", true), true, false},
      {"fleet, multi-origin unlisted", Route("https://r3.zuvi.app", true), true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RelayRouteAllowed(*client, fleet_list, c.fleet, c.route), c.want) << c.name;
  }
  // Without a directory a route may be refreshed at its own origin only in fleet mode.
  EXPECT_TRUE(
      RelayRouteCanRefresh(*client, std::nullopt, true, Route("https://r3.zuvi.app", true)));
  EXPECT_FALSE(RelayRouteCanRefresh(*client, std::vector<std::string>{}, true,
                                    Route("https://r3.zuvi.app", true)));
}

TEST(RelayRoutesTest, SignedMessageCoversRecipientAndNumbers) {
  plugin::rpc::RelayProfile p{"https://o", "mb", "tok", 1000, 1, false, false, ""};
  const auto base = SignedProfileMessage("dev-b", p);
  EXPECT_EQ(base.size(), 2 + 5 + 2 + 9 + 2 + 2 + 2 + 3 + 8 + 8u);
  plugin::rpc::RelayProfile images = p;
  images.original_images = true;
  EXPECT_EQ(SignedProfileMessage("dev-b", images), base);
  plugin::rpc::RelayProfile cap = p;
  cap.max_bytes = 1001;
  EXPECT_NE(SignedProfileMessage("dev-b", cap), base);
  plugin::rpc::RelayProfile epoch = p;
  epoch.epoch = 2;
  EXPECT_NE(SignedProfileMessage("dev-b", epoch), base);
  EXPECT_NE(SignedProfileMessage("dev-c", p), base);
}

}  // namespace
}  // namespace zuvi::engine::relay
