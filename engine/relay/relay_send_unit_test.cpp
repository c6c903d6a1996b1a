// The sealed relay send of one plan, called directly: the checks before sealing with their
// errors, the create chosen for the payload, the progress reported and a send superseded once its
// chunks are stored.
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "engine/core/error.h"
#include "engine/peer/send_queue.h"
#include "engine/relay/content_test_util.h"
#include "engine/relay/fallbacks.h"
#include "engine/relay/relay_send.h"
#include "engine/relay/relay_send_test_util.h"
#include "internal/relayclient/error.h"

namespace zuvi::engine::relay {
namespace {

using testing::Eventually;
using testing::PartSpec;
using testing::ViewOf;

using testing::RecordingHost;

class SendViaRelayTest : public testing::RelayPair {
 protected:
  peer::RelayPlan PlanFor(const sync::BackendView& view) {
    RelayFallbacksOf fallbacks(a_coord_, std::string(sync::kBuiltinP2P), clock_);
    peer::RelayPlans plans = fallbacks.Plan({}, view);
    EXPECT_EQ(plans.plans.size(), 1u);
    return plans.plans.empty() ? peer::RelayPlan{} : plans.plans[0];
  }
  base::Result<peer::RelaySendOutcome> Send(const peer::RelayPlan& plan, const base::Context& ctx) {
    return SendViaRelay(*a_coord_, std::string(sync::kBuiltinP2P), ctx, host_, 0, plan);
  }
  base::Result<peer::RelaySendOutcome> Send(const peer::RelayPlan& plan) {
    return Send(plan, ctx_);
  }
  static ::testing::AssertionResult Refused(const base::Result<peer::RelaySendOutcome>& r,
                                            std::string_view code, std::string_view message) {
    if (r) return ::testing::AssertionFailure() << "sent";
    const Error e = ErrorOf(r.error());
    if (e.code != code || e.message != message) {
      return ::testing::AssertionFailure() << e.code << ": " << e.message;
    }
    return ::testing::AssertionSuccess();
  }

  RecordingHost host_;
};

TEST_F(SendViaRelayTest, ChecksBeforeSealingRefuseWithTheirErrors) {
  const sync::BackendView text = ViewOf({{"text/plain", 0, false, "hello"}});

  peer::RelayPlan rejected = PlanFor(text);
  rejected.rejection = NewErr(codes::kUnsupported, "prepared by planning");
  auto [done, cancel] = base::WithCancel(ctx_);
  cancel();
  EXPECT_TRUE(Refused(Send(rejected, done), codes::kUnsupported, "prepared by planning"));
  EXPECT_TRUE(Refused(Send(PlanFor(text), done), codes::kCancelled, "the operation was cancelled"));

  peer::RelayPlan stranger = PlanFor(text);
  stranger.peer_id = "no-such-device";
  EXPECT_TRUE(Refused(Send(stranger), codes::kPermissionDenied, "peer is no longer authorized"));

  peer::RelayPlan elsewhere = PlanFor(text);
  elsewhere.route.RelayOrigin = "https://other-relay.example";
  auto unrouted = Send(elsewhere);
  EXPECT_TRUE(Refused(unrouted, codes::kUnavailable, "relay route or credential is unavailable"));
  EXPECT_TRUE(!unrouted && ErrorOf(unrouted.error()).retryable);

  peer::RelayPlan small = PlanFor(ViewOf({{"text/plain", 1000}}));
  small.effective_max = 999;
  EXPECT_TRUE(Refused(Send(small), codes::kLimitExceeded, "content exceeds relay size limit"));
  small.effective_max = 1000;  // the body fits, its header and tag do not
  EXPECT_TRUE(Refused(Send(small), codes::kLimitExceeded, "encrypted payload exceeds relay limit"));

  peer::RelayPlan hedged = PlanFor(text);
  hedged.hedged = true;  // without the hedge's reservation hook
  EXPECT_TRUE(Refused(Send(hedged), codes::kInvalidState, "invalid reserved Relay plan"));
  peer::RelayPlan hedged_big = PlanFor(ViewOf({{"text/plain", 3 * 1048576}}));
  hedged_big.hedged = true;
  hedged_big.reservation_handover = [](std::function<void()>) {};
  EXPECT_TRUE(Refused(Send(hedged_big), codes::kInvalidState, "invalid reserved Relay plan"));
}

TEST_F(SendViaRelayTest, SettingsChecksRefuseWithTheirErrors) {
  struct Case {
    const char* name;
    std::function<void(Settings&)> change;
    std::vector<PartSpec> parts;
    const char* code;
    const char* message;  // nullptr: sent
  };
  const Case cases[] = {
      {"relay off",
       [](Settings& s) { s.sync.relay.enabled = false; },
       {{"text/plain"}},
       "sync_disabled",
       "sync is paused"},
      {"total over the limit",
       [](Settings& s) { s.limits.max_total_bytes = 3; },
       {{"text/plain"}},
       "limit_exceeded",
       "the content is over the configured size limit"},
      {"file over the limit",
       [](Settings& s) { s.limits.max_file_bytes = 3; },
       {{"text/plain", 4, true}},
       "limit_exceeded",
       "a file is over the configured size limit"},
      {"no file may cross",
       [](Settings& s) { s.sync.cross_network_file_max_bytes = 0; },
       {{"text/plain", 4, true}},
       "limit_exceeded",
       "files exceed the cross-network file limit"},
      {"files within the cross-network limit",
       [](Settings& s) { s.sync.cross_network_file_max_bytes = 10; },
       {{"text/plain", 4, true}, {"text/plain", 6, true}},
       nullptr,
       nullptr},
      {"files over the cross-network limit",
       [](Settings& s) { s.sync.cross_network_file_max_bytes = 10; },
       {{"text/plain", 4, true}, {"text/plain", 6, true}, {"text/plain", 1, true}},
       "limit_exceeded",
       "files exceed the cross-network file limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const peer::RelayPlan plan = PlanFor(ViewOf(c.parts));
    Settings before;
    ASSERT_TRUE(a_.UpdateSettings(ctx_, [&](Settings& s) {
      before = s;
      s.sync.relay.access_key = "k1";
      c.change(s);
    }));
    auto r = Send(plan);
    if (c.message == nullptr) {
      EXPECT_TRUE(r) << r.error().message();
    } else {
      EXPECT_TRUE(Refused(r, c.code, c.message));
    }
    ASSERT_TRUE(a_.UpdateSettings(ctx_, [&](Settings& s) {
      s.limits = before.limits;
      s.sync.cross_network_file_max_bytes = before.sync.cross_network_file_max_bytes;
      s.sync.relay.enabled = true;
      s.sync.relay.access_key = "k1";  // copies handed out carry no secrets
    }));
    ASSERT_TRUE(Eventually([&] { return a_coord_->SnapshotClient().has_value(); }));
  }
}

TEST_F(SendViaRelayTest, EachPayloadIsCreatedAndReportedToTheEnd) {
  // A first send teaches the client the relay's single-upload limits.
  auto warm = Send(PlanFor(ViewOf({{"text/plain", 0, false, "warm up"}})));
  ASSERT_TRUE(warm) << warm.error().message();
  host_.Taken();
  const struct {
    const char* name;
    std::vector<PartSpec> parts;
    size_t min_reports;
  } cases[] = {
      {"inline text", {{"text/plain", 0, false, "small text"}}, 1},
      {"direct image", {{"image/png", 50'000}}, 1},
      {"several chunks", {{"text/plain", 3 * 1048576}}, 3},
  };
  ASSERT_TRUE(Eventually([&] { return HistoryOfBFromA() == 1; }));
  size_t want = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const peer::RelayPlan plan = PlanFor(ViewOf(c.parts));
    auto r = Send(plan);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->state, "sent");
    EXPECT_EQ(r->receipt_stage, "relay_stored");
    EXPECT_EQ(r->route, "relay");
    const std::vector<RecordingHost::Progress> reports = host_.Taken();
    ASSERT_GE(reports.size(), c.min_reports);
    if (c.min_reports == 1) {
      EXPECT_EQ(reports.size(), 1u);
    }
    int64_t last = 0;
    for (const auto& p : reports) {
      EXPECT_GE(p.sent, last);
      EXPECT_LE(p.sent, p.total);
      EXPECT_EQ(p.total, plan.view.set.total);
      last = p.sent;
    }
    EXPECT_EQ(last, plan.view.set.total);
    ++want;
    ASSERT_TRUE(Eventually([&] { return HistoryOfBFromA() == want; }));
  }
}

TEST_F(SendViaRelayTest, ASendSupersededOnceEveryChunkIsCommittedCountsAsSent) {
  const peer::RelayPlan plan = PlanFor(ViewOf({{"text/plain", 3 * 1048576}}));
  auto [ctx, cancel] = base::WithCancel(ctx_);
  host_.on_progress = [cancel = cancel](int64_t sent, int64_t total) {
    if (sent == total) cancel(peer::ErrSupersededByExplicit());
  };
  auto r = Send(plan, ctx);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->state, "sent");
  EXPECT_EQ(r->receipt_stage, "relay_stored");
  ASSERT_TRUE(Eventually([&] { return HistoryOfBFromA() == 1; }));
}

}  // namespace
}  // namespace zuvi::engine::relay

namespace zuvi::engine::relay {
namespace {

TEST_F(SendViaRelayTest, AHedgedCopyHandsItsReservationToTheHedge) {
  peer::RelayPlan plan = PlanFor(ViewOf({{"text/plain", 0, false, "hedged text"}}));
  plan.hedged = true;
  std::vector<std::function<void()>> handed;
  plan.reservation_handover = [&](std::function<void()> cancel) {
    handed.push_back(std::move(cancel));
  };
  auto r = Send(plan);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->receipt_stage, "relay_stored");
  EXPECT_TRUE(r->upload_complete);
  ASSERT_FALSE(handed.empty());
  ASSERT_TRUE(handed.back());

  // The same transfer again: the relay refuses it as a conflict, which keeps the cancel function
  // handed over (the reservation made first is still there).
  handed.clear();
  auto again = Send(plan);
  ASSERT_FALSE(again);
  const relayclient::Error* re = relayclient::AsRelayError(again.error());
  ASSERT_NE(re, nullptr);
  EXPECT_EQ(re->status, 409);
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_TRUE(handed[0]);
}

}  // namespace
}  // namespace zuvi::engine::relay
