// Relay send planning over A's store (the RelayPair fixture gives A a route to B), and the wire
// header and text-only test the send path uses.
#include "engine/relay/relay_plan.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/content/content_types.h"
#include "engine/peer/hedge.h"
#include "engine/relay/content_test_util.h"
#include "engine/relay/relay_send_test_util.h"
#include "engine/sync/send_set.h"

namespace zuvi::engine::relay {
namespace {

using testing::Content;
using testing::PartSpec;
using testing::ViewOf;

class RelayPlanTest : public testing::RelayPair {
 protected:
  peer::RelayPlans Plan(const sync::BackendView& view, const std::set<std::string>& exclude = {}) {
    auto snap = a_coord_->SnapshotClient();
    EXPECT_TRUE(snap);
    PlanInputs in;
    in.db = &a_.db();
    in.client = snap ? snap->client.get() : nullptr;
    in.backend_id = std::string(sync::kBuiltinP2P);
    in.self_id = a_.self();
    in.max_bytes = 25 * 1048576;
    return PlanRelayFallbacks(in, exclude, view);
  }
  store::RelayRoute Route() { return a_.db().GetRelayRoute(b_.self()).value(); }
  void SetRoute(const std::function<void(store::RelayRoute&)>& fn) {
    store::RelayRoute r = Route();
    fn(r);
    ASSERT_TRUE(a_.db().UpsertRelayRoute(r));
  }
};

TEST_F(RelayPlanTest, OnlyTrustedTargetedPeersWithARouteArePlanned) {
  // A pending device with a route of its own never gets a plan.
  const std::string pending = "pending-device-id";
  ASSERT_TRUE(a_.db().AddDevice(pending, base::RandomBytes(32), "pending"));
  store::RelayRoute other = Route();
  other.DeviceID = pending;
  ASSERT_TRUE(a_.db().UpsertRelayRoute(other));

  const sync::BackendView view = ViewOf({{"text/plain"}});
  peer::RelayPlans all = Plan(view);
  ASSERT_EQ(all.plans.size(), 1u);
  const peer::RelayPlan& p = all.plans[0];
  EXPECT_EQ(p.peer_id, b_.self());
  EXPECT_EQ(p.key, (sync::TargetKey{std::string(sync::kBuiltinP2P), "device", b_.self()}));
  const auto pk = b_.core().ident->Public();
  EXPECT_EQ(p.peer_key, std::vector<uint8_t>(pk.begin(), pk.end()));
  EXPECT_EQ(p.route.MailboxID, Route().MailboxID);
  EXPECT_EQ(p.clip.origin, a_.self());
  EXPECT_FALSE(p.rejection);

  EXPECT_TRUE(Plan(view, {b_.self()}).plans.empty());
  sync::BackendView targeted = view;
  targeted.devices = {pending};
  EXPECT_TRUE(Plan(targeted).plans.empty());
  targeted.devices = {b_.self()};
  EXPECT_EQ(Plan(targeted).plans.size(), 1u);
}

TEST_F(RelayPlanTest, AnAutomaticFileSendFollowsThePeersBinding) {
  auto b = a_.db().InstanceBinding(b_.self(), sync::kBuiltinP2P).value();
  ASSERT_TRUE(
      a_.db().SetBindingPolicy(b.ID, b.Revision,
                               store::BindingPolicy{std::string(store::kPolicyBidirectional),
                                                    std::string(store::kPolicyBidirectional),
                                                    std::string(store::kPolicyReceiveOnly)}));
  const sync::BackendView automatic = ViewOf({{"text/plain"}, {"text/plain", 9, true}}, false);
  EXPECT_TRUE(Plan(automatic).plans.empty());
  EXPECT_TRUE(automatic.filtered);
  const sync::BackendView manual = ViewOf({{"text/plain"}, {"text/plain", 9, true}}, true);
  EXPECT_EQ(Plan(manual).plans.size(), 1u);
  EXPECT_FALSE(manual.filtered);
}

TEST_F(RelayPlanTest, TheCapIsTheRoutesWhenItIsSmaller) {
  const struct {
    int64_t route_cap;
    int64_t want;
  } cases[] = {{0, 25 * 1048576}, {30 * 1048576, 25 * 1048576}, {10 * 1048576, 10 * 1048576}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route_cap);
    SetRoute([&](store::RelayRoute& r) { r.MaxBytes = c.route_cap; });
    peer::RelayPlans plans = Plan(ViewOf({{"text/plain"}}));
    ASSERT_EQ(plans.plans.size(), 1u);
    EXPECT_EQ(plans.plans[0].effective_max, c.want);
  }
}

TEST_F(RelayPlanTest, OriginalImagesNeedARouteThatTakesThem) {
  SetRoute([](store::RelayRoute& r) {
    r.OriginalImages = true;
    r.OriginalImagesV2 = false;
  });
  const struct {
    const char* mime;
    bool rejected;
  } cases[] = {
      {"image/heic", true}, {"image/webp", true}, {"image/jpeg", false}, {"image/png", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mime);
    peer::RelayPlans plans = Plan(ViewOf({{c.mime}}));
    ASSERT_EQ(plans.plans.size(), 1u);
    ASSERT_EQ(plans.plans[0].rejection.has_value(), c.rejected);
    if (c.rejected) {
      EXPECT_EQ(ErrorOf(*plans.plans[0].rejection).code, codes::kUnsupported);
      EXPECT_EQ(ErrorOf(*plans.plans[0].rejection).message,
                "the receiving device needs a newer version to receive original images");
    }
  }
  SetRoute([](store::RelayRoute& r) { r.OriginalImages = false; });
  peer::RelayPlans plans = Plan(ViewOf({{"image/jpeg"}}));
  ASSERT_EQ(plans.plans.size(), 1u);
  EXPECT_TRUE(plans.plans[0].rejection);
}

TEST_F(RelayPlanTest, AManualSendTooLargeForTheRelayIsRefused) {
  const int64_t big = 30 * 1048576;
  peer::RelayPlans text = Plan(ViewOf({{"text/plain", big}}));
  EXPECT_TRUE(text.plans.empty());
  ASSERT_TRUE(text.err);
  EXPECT_EQ(ErrorOf(*text.err).message, "content exceeds relay size limit while peer is offline");
  // Automatic sends skip the peer quietly.
  EXPECT_FALSE(Plan(ViewOf({{"text/plain", big}}, false)).err);
  // TIFF shrinks when packed: the send measures it then.
  SetRoute([](store::RelayRoute& r) { r.OriginalImages = true; });
  EXPECT_EQ(Plan(ViewOf({{"image/tiff", big}})).plans.size(), 1u);
}

TEST(WireClipTest, HeaderFieldsAndPartKinds) {
  sync::BackendView v = ViewOf({{"image/png"},
                                {"image/webp"},
                                {std::string(kDirectoryManifestMIME)},
                                {"text/plain", 3, true}});
  v.ts_ms = -5;
  wire::Clip c = peer::WireClipOf(v, "self-id");
  EXPECT_EQ(c.t, "clip");
  EXPECT_EQ(c.id, v.id);
  EXPECT_EQ(c.origin, "self-id");
  EXPECT_EQ(c.ts, 0);
  EXPECT_EQ(c.hash, v.set.hash);
  EXPECT_EQ(c.send_seq, 0u);
  EXPECT_EQ(c.send_intent, "");
  ASSERT_EQ(c.parts.size(), 4u);
  const std::pair<std::string, std::string> want[] = {{"fmt", "image/png"},
                                                      {"image", "image/webp"},
                                                      {"fmt", std::string(kDirectoryManifestMIME)},
                                                      {"file", "file-4"}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(c.parts[i].kind, want[i].first) << i;
    EXPECT_EQ(c.parts[i].name, want[i].second) << i;
    EXPECT_EQ(c.parts[i].packed_size, 0);
  }
  v.send_seq = 7;
  v.manual = false;
  c = peer::WireClipOf(v, "self-id");
  EXPECT_EQ(c.send_seq, 7u);
  EXPECT_EQ(c.send_intent, "automatic");
}

TEST(TextOnlySendSetTest, MimeTypesAndKinds) {
  const struct {
    const char* name;
    std::vector<PartSpec> parts;
    bool want;
  } cases[] = {
      {"plain", {{"text/plain"}}, true},
      {"capitals with a parameter", {{" TEXT/PLAIN; charset=utf-8"}}, true},
      {"two texts", {{"text/plain"}, {"text/html"}}, true},
      {"too short", {{"text"}}, false},
      {"an image beside", {{"text/plain"}, {"image/png"}}, false},
      {"a file", {{"text/plain", 4, true}}, false},
      {"empty", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sync::SendSet set;
    set.c = Content(c.parts);
    for (const PartRec& p : set.c->parts) set.parts.push_back(&p);
    EXPECT_EQ(IsTextOnlySendSet(set), c.want);
  }
}

}  // namespace
}  // namespace zuvi::engine::relay
