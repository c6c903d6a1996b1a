// Channel routes over the socket, against a service whose engine loads a fake channel backend:
// registering, pairing, the partial update at a revision, removal with the backend leaving the
// remote group, the channels in the status, and the error replies.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/service/internal/daemon/service_test_util.h"
#include "engine/plugins/test_util.h"
#include "internal/localapi/errors.h"

namespace zuvi::daemon {
namespace {

constexpr std::string_view kBackend = "zuvi.group";

class ChannelRoutesTest : public testing::ServiceTest {
 protected:
  std::vector<engine::plugins::PluginInstance> MakePlugins() override {
    plugin::Spec spec = engine::plugins::testing::SpecOf(std::string(kBackend), {"sync_backend"});
    spec.external_channels = true;
    spec.remote_revocation = true;
    plugin_ = std::make_shared<engine::plugins::testing::ChannelPlugin>(spec);
    engine::plugins::PluginInstance inst;
    inst.plugin = plugin_;
    return {inst};
  }

  std::shared_ptr<engine::plugins::testing::ChannelPlugin> plugin_;
};

void ExpectChannelRefused(const base::Status& st, int status, std::string_view reason,
                          std::string_view message, const std::string& what) {
  ASSERT_FALSE(st) << what;
  const api::Error* e = api::FindError(st.error());
  ASSERT_NE(e, nullptr) << what << ": " << st.error().message();
  EXPECT_EQ(e->status, status) << what;
  EXPECT_EQ(e->reason, reason) << what << ": " << e->message;
  EXPECT_EQ(e->message, message) << what;
}

TEST_F(ChannelRoutesTest, AChannelIsPairedChangedListedAndRemoved) {
  auto paired = client_.PairChannel(ctx_, kBackend, "123456", false);
  ASSERT_TRUE(paired.ok()) << paired.error().message();
  EXPECT_EQ(paired->kind, "external");
  EXPECT_EQ(paired->backend_id, kBackend);
  EXPECT_EQ(paired->name, "Team 123456");
  EXPECT_EQ(paired->reported_name, "Team 123456");
  EXPECT_TRUE(paired->enabled);
  EXPECT_TRUE(paired->auto_apply);
  EXPECT_TRUE(paired->connected);
  EXPECT_TRUE(paired->remote_revocation);
  EXPECT_EQ(paired->revision, 1);
  const std::string id = paired->id;

  // Only the keys present change: the name and the switch, not auto-apply.
  api::ChannelUpdate update;
  update.revision = 1;
  update.name = "Family";
  update.enabled = false;
  auto changed = client_.UpdateChannel(ctx_, id, update);
  ASSERT_TRUE(changed.ok()) << changed.error().message();
  EXPECT_EQ(changed->name, "Family");
  EXPECT_EQ(changed->user_name, "Family");
  EXPECT_FALSE(changed->enabled);
  EXPECT_FALSE(changed->connected);
  EXPECT_TRUE(changed->auto_apply);
  EXPECT_EQ(changed->revision, 3);
  // An empty name is a change too: the backend's name shows again.
  api::ChannelUpdate clear;
  clear.revision = 3;
  clear.name = "";
  auto cleared = client_.UpdateChannel(ctx_, id, clear);
  ASSERT_TRUE(cleared.ok()) << cleared.error().message();
  EXPECT_EQ(cleared->name, "Team 123456");
  EXPECT_EQ(cleared->user_name, "");
  // No key but the revision answers the channel as it stands.
  auto same = client_.UpdateChannel(ctx_, id, api::ChannelUpdate{4, {}, {}, {}});
  ASSERT_TRUE(same.ok()) << same.error().message();
  EXPECT_EQ(same->revision, 4);

  auto status = client_.Status(ctx_);
  ASSERT_TRUE(status.ok()) << status.error().message();
  ASSERT_EQ(status->peers.size(), 1u);
  EXPECT_EQ(status->peers[0].id, id);
  EXPECT_EQ(status->peers[0].kind, "external");

  ExpectChannelRefused(client_.RemoveChannel(ctx_, id, 3), 409, "conflict",
                       "the channel changed; reload it", "stale removal");
  EXPECT_TRUE(plugin_->TakeCalls() == engine::plugins::testing::Strings{"pair 123456"});
  ASSERT_TRUE(client_.RemoveChannel(ctx_, id, 4));
  EXPECT_EQ(plugin_->TakeCalls(), (engine::plugins::testing::Strings{"leave " + id}));
  status = client_.Status(ctx_);
  ASSERT_TRUE(status.ok());
  EXPECT_TRUE(status->peers.empty());
}

TEST_F(ChannelRoutesTest, AFailedDepartureKeepsTheChannel) {
  auto added = client_.AddChannel(ctx_, kBackend, "Office");
  ASSERT_TRUE(added.ok()) << added.error().message();
  EXPECT_EQ(added->name, "Office");
  plugin_->FailLeaving(true);
  ExpectChannelRefused(client_.RemoveChannel(ctx_, added->id, 1), 503, "unavailable",
                       "the backend could not leave the remote group", "failed departure");
  auto status = client_.Status(ctx_);
  ASSERT_TRUE(status.ok());
  ASSERT_EQ(status->peers.size(), 1u);
  EXPECT_FALSE(status->peers[0].enabled);
  EXPECT_EQ(status->peers[0].last_error, "remove_failed");
  EXPECT_EQ(status->peers[0].revision, 2);
}

TEST_F(ChannelRoutesTest, Refusals) {
  auto added = client_.AddChannel(ctx_, kBackend, "Office");
  ASSERT_TRUE(added.ok()) << added.error().message();
  const std::string id = added->id;
  const auto post = [&](std::string_view target, std::string body) {
    return client_.DoWithStatus(ctx_, "POST", std::string(target), std::move(body), nullptr, 200);
  };
  struct Case {
    std::string what;
    base::Status st;
    int status;
    std::string reason;
    std::string message;
  };
  const Case cases[] = {
      {"add without backend", client_.AddChannel(ctx_, "", "x").status, 400, "invalid_argument",
       "backend_id: required"},
      {"add to unknown backend", client_.AddChannel(ctx_, "zuvi.none", "x").status, 404,
       "not_found", "no such external-channel backend"},
      {"add without name", client_.AddChannel(ctx_, kBackend, "").status, 400, "invalid_argument",
       "invalid remote context or name"},
      {"pair a short code", client_.PairChannel(ctx_, kBackend, "12345", false).status, 400,
       "invalid_argument", "channel pairing requires six ASCII digits"},
      {"pair without code", client_.PairChannel(ctx_, kBackend, "", false).status, 400,
       "invalid_argument", "code: required unless resuming"},
      {"resume with code", client_.PairChannel(ctx_, kBackend, "123456", true).status, 400,
       "invalid_argument", "code: a resumed pairing takes no code"},
      {"pair an unknown backend", client_.PairChannel(ctx_, "zuvi.none", "123456", false).status,
       404, "not_found", "no such external-channel backend"},
      {"pair body not JSON", post("/v1/channels/pair", "[1"), 400, "invalid_argument", ""},
      {"stale update", client_.UpdateChannel(ctx_, id, api::ChannelUpdate{5, {}, false, {}}).status,
       409, "conflict", "the channel changed; reload it"},
      {"stale update without keys",
       client_.UpdateChannel(ctx_, id, api::ChannelUpdate{5, {}, {}, {}}).status, 409, "conflict",
       "the channel changed; reload it"},
      {"update without revision",
       client_.UpdateChannel(ctx_, id, api::ChannelUpdate{0, {}, true, {}}).status, 400,
       "invalid_argument", "revision: required"},
      {"update unknown",
       client_.UpdateChannel(ctx_, "nope", api::ChannelUpdate{1, {}, true, {}}).status, 404,
       "not_found", "no such channel"},
      {"bad name", client_.UpdateChannel(ctx_, id, api::ChannelUpdate{1, "a\nb", true, {}}).status,
       400, "invalid_argument", "name: at most 64 characters, one line"},
      {"remove unknown", client_.RemoveChannel(ctx_, "nope", 1), 404, "not_found",
       "no such channel"},
      {"remove without revision",
       client_.DoWithStatus(ctx_, "DELETE", "/v1/channels/" + id, std::nullopt, nullptr, 200), 400,
       "invalid_argument", "revision: a decimal revision is required"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.st) << c.what;
    const api::Error* e = api::FindError(c.st.error());
    ASSERT_NE(e, nullptr) << c.what << ": " << c.st.error().message();
    EXPECT_EQ(e->status, c.status) << c.what;
    EXPECT_EQ(e->reason, c.reason) << c.what << ": " << e->message;
    if (!c.message.empty()) {
      EXPECT_EQ(e->message, c.message) << c.what;
    }
  }
  // A refused update with a bad name changed nothing.
  auto status = client_.Status(ctx_);
  ASSERT_TRUE(status.ok());
  ASSERT_EQ(status->peers.size(), 1u);
  EXPECT_EQ(status->peers[0].revision, 1);
  EXPECT_TRUE(status->peers[0].enabled);
}

}  // namespace
}  // namespace zuvi::daemon
