// Relay sends of several chunks that hand chunks over the peer's live session: the rescue of a
// failed relay upload, its refusals and retries, and the switch watcher that moves the rest of a
// stalled relay upload to the session.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "engine/core/error.h"
#include "engine/relay/content_test_util.h"
#include "engine/relay/fallbacks.h"
#include "engine/relay/handoff_bridge_test_util.h"
#include "engine/relay/handoff_pair_test_util.h"
#include "engine/relay/relay_send.h"
#include "engine/relay/relay_send_test_util.h"
#include "internal/relaycrypto/chunks.h"

namespace zuvi::engine::relay {
namespace {

using testing::Eventually;
using testing::LoopbackBridge;
using testing::StorageGate;
using testing::ViewOf;

using SendResult = base::Result<peer::RelaySendOutcome>;

constexpr int64_t kOneMiB = int64_t{1} << 20;

class HandoffSendTest : public testing::HandoffPair {
 protected:
  HandoffSendTest() {
    auto storage = client_config_;
    client_config_ = [this, storage](const std::string& side, relayclient::Config& c) {
      storage(side, c);
      if (side == "a") c.http = deletes_;
    };
  }

  peer::RelayPlan PlanOf(int64_t bytes) {
    RelayFallbacksOf fallbacks(a_coord_, std::string(sync::kBuiltinP2P), clock_);
    peer::RelayPlans plans = fallbacks.Plan({}, ViewOf({{"text/plain", bytes}}));
    EXPECT_EQ(plans.plans.size(), 1u);
    return plans.plans.empty() ? peer::RelayPlan{} : plans.plans[0];
  }

  struct Running {
    std::future<SendResult> result;
    base::CancelFunc cancel;
  };
  Running Start(const peer::RelayPlan& plan) {
    auto [ctx, cancel] = base::WithCancel(ctx_);
    return {std::async(std::launch::async,
                       [this, plan, ctx = ctx] {
                         return SendViaRelay(*a_coord_, std::string(sync::kBuiltinP2P), ctx, host_,
                                             0, plan);
                       }),
            cancel};
  }

  SendResult Drive(Running& run, int64_t step_ms) {
    return HandoffPair::Drive(run.result, run.cancel, step_ms);
  }
  // The same, with the clock left alone once the session carried `chunks` chunks: what follows
  // is the receiver committing the item, real work that the time limit of the confirmation's
  // wait must not overtake on a busy machine.
  SendResult DriveUntilSessionCarried(Running& run, int64_t step_ms, size_t chunks) {
    return HandoffPair::Drive(run.result, run.cancel, [this, step_ms, chunks]() -> int64_t {
      return a_bridge_->ChunksSent().size() >= chunks ? 0 : step_ms;
    });
  }

  static ::testing::AssertionResult Is(const SendResult& r, std::string_view state,
                                       std::string_view stage, std::string_view route) {
    if (!r) return ::testing::AssertionFailure() << r.error().message();
    if (r->state != state || r->receipt_stage != stage || r->route != route) {
      return ::testing::AssertionFailure()
             << r->state << " " << r->receipt_stage << " " << r->route;
    }
    return ::testing::AssertionSuccess();
  }

  std::shared_ptr<testing::DeleteGate> deletes_ = std::make_shared<testing::DeleteGate>(false);
};

// The relay refuses every chunk; the session carries the whole item and the receiver confirms it.
TEST_F(HandoffSendTest, AFailedRelayUploadIsRescuedOverTheSession) {
  a_bridge_->caps = {true, true, false, false};  // no watcher: only the rescue hands over
  storage_->Set(StorageGate::Mode::kFail);
  const peer::RelayPlan plan = PlanOf(3 * kOneMiB);
  auto f = Start(plan);
  const SendResult r = DriveUntilSessionCarried(f, 10, 4);
  EXPECT_TRUE(Is(r, "sent", "remote_received", "hybrid"));
  EXPECT_EQ(a_bridge_->OfferCount(), 1u);
  EXPECT_EQ(a_bridge_->ChunksSent().size(), 4u);  // 3 MiB and the header in 1 MiB chunks
  {
    std::lock_guard lock(host_.mu);
    EXPECT_EQ(host_.routes, std::vector<std::string>{"hybrid"});
    ASSERT_FALSE(host_.progress.empty());
    EXPECT_EQ(host_.progress.back().stage, "local_written");
  }
  ASSERT_TRUE(Eventually([&] { return HistoryOfBFromA() == 1; }));
}

// Refusals of the rescue offer: the receiver's discard ends the send as discarded and removes the
// transfer; a busy receiver is asked again after 500 ms and 1 s before the send gives up.
TEST_F(HandoffSendTest, RescueRefusalsEndOrRetryTheSend) {
  a_bridge_->caps = {true, true, false, false};
  storage_->Set(StorageGate::Mode::kFail);
  struct Case {
    const char* reason;
    size_t offers;
    const char* code;  // nullptr: discarded by the receiver
    const char* message;
  };
  const Case cases[] = {
      {"policy", 1, nullptr, nullptr},
      {"limit_exceeded", 1, nullptr, nullptr},
      {"unsupported", 1, "unavailable", "peer rejected recovery handoff"},
      {"resource_exhausted", 3, "unavailable", "peer rejected recovery handoff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    std::mutex mu;
    std::vector<int64_t> offered_at;
    a_bridge_->offer_script = [&, reason = std::string(c.reason)](const LoopbackBridge::Offer& o)
        -> std::optional<base::Result<LoopbackBridge::OfferAck>> {
      {
        std::lock_guard lock(mu);
        offered_at.push_back(clock_.Now());
      }
      LoopbackBridge::OfferAck ack;
      ack.transfer_id = o.transfer_id;
      ack.reason = reason;
      return ack;
    };
    const size_t before = a_bridge_->OfferCount();
    const peer::RelayPlan plan = PlanOf(3 * kOneMiB);
    auto f = Start(plan);
    const SendResult r = Drive(f, 50);
    EXPECT_EQ(a_bridge_->OfferCount() - before, c.offers);
    if (c.code == nullptr) {
      EXPECT_TRUE(Is(r, "discarded", "remote_discarded", "hybrid"));
    } else {
      ASSERT_FALSE(r);
      const Error e = ErrorOf(r.error());
      EXPECT_EQ(e.code, c.code);
      EXPECT_EQ(e.message, c.message);
    }
    if (c.offers == 3) {
      std::lock_guard lock(mu);
      ASSERT_EQ(offered_at.size(), 3u);
      EXPECT_GE(offered_at[1] - offered_at[0], 500);
      EXPECT_GE(offered_at[2] - offered_at[1], 1000);
    }
    EXPECT_FALSE(AtRelay(plan.clip.id));
  }
}

// Without the receiver's confirmation the relay copy stays for it; a session that ends while a
// rescue waits for the confirmation fails the send and removes the copy.
TEST_F(HandoffSendTest, TheRescuesConfirmationWait) {
  a_bridge_->caps = {true, true, false, false};
  storage_->Set(StorageGate::Mode::kFail);
  b_bridge_->drop_clip_acks = true;
  const peer::RelayPlan unconfirmed = PlanOf(3 * kOneMiB);
  auto f = Start(unconfirmed);
  const SendResult timed_out = Drive(f, 100);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(ErrorOf(timed_out.error()).code, "timeout");
  EXPECT_EQ(ErrorOf(timed_out.error()).message, "timed out waiting for peer handoff confirmation");
  // The sender leaves its copy (the receiver, which has the item, may remove it as its owner).
  EXPECT_EQ(deletes_->DeletesOf(unconfirmed.clip.id), 0);
  // The receiver has the whole item from the session. It acknowledges the relay's copy once its
  // assembly has ended, and only then takes the next offer.
  ASSERT_TRUE(Eventually([&] { return HistoryOfBFromA() == 1; }));
  ASSERT_TRUE(Eventually([&] { return !AtRelay(unconfirmed.clip.id); }));

  host_.on_progress = [this](int64_t sent, int64_t total) {
    if (sent == total) a_bridge_->EndSession();
  };
  const peer::RelayPlan cut = PlanOf(3 * kOneMiB);
  auto g = Start(cut);
  const SendResult disconnected = Drive(g, 100);
  ASSERT_FALSE(disconnected);
  EXPECT_EQ(ErrorOf(disconnected.error()).message, "peer disconnected during recovery handoff");
  EXPECT_FALSE(AtRelay(cut.clip.id));
}

// How the watcher's offer and probe end a stalled relay phase, or leave the relay to finish; the
// receiver's answers are scripted.
TEST_F(HandoffSendTest, WatcherEndings) {
  struct Case {
    const char* name;
    const char* refusal;  // nullptr: accepted, every chunk wanted
    const char* probe_status;
    const char* state;
    const char* stage;
    const char* route;
    bool at_relay;
  };
  const Case cases[] = {
      {"offer refused by policy", "policy", "", "discarded", "remote_discarded", "hybrid", false},
      {"offer refused for now", "resource_exhausted", "", "sent", "relay_stored", "relay", true},
      {"probe already held", nullptr, "duplicate", "sent", "relay_stored", "relay", true},
      {"probe completes the item", nullptr, "completed", "sent", "remote_received", "hybrid", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    storage_->Set(StorageGate::Mode::kHold);
    // The stalled uploads are let go once the watcher has had its say.
    a_bridge_->offer_script = [&](const LoopbackBridge::Offer& o)
        -> std::optional<base::Result<LoopbackBridge::OfferAck>> {
      LoopbackBridge::OfferAck ack;
      ack.transfer_id = o.transfer_id;
      if (c.refusal == nullptr) {
        ack.accept = true;
        ack.want_p2p_bitmap = EveryChunk(o);
        return ack;
      }
      if (std::string_view(c.refusal) != "policy") storage_->Set(StorageGate::Mode::kPass);
      ack.reason = c.refusal;
      return ack;
    };
    a_bridge_->chunk_script = [&](int64_t index) -> std::optional<LoopbackBridge::ChunkAck> {
      storage_->Set(StorageGate::Mode::kPass);
      LoopbackBridge::ChunkAck ack;
      ack.index = index;
      ack.status = c.probe_status;
      return ack;
    };
    const peer::RelayPlan plan = PlanOf(5 * kOneMiB);
    auto f = Start(plan);
    EXPECT_TRUE(Is(Drive(f, 5), c.state, c.stage, c.route));
    EXPECT_EQ(AtRelay(plan.clip.id), c.at_relay);
  }
}

// The relay's uploads stall; the watcher's probe over the session qualifies it and the session
// carries the rest, while the relay's held uploads are called off.
TEST_F(HandoffSendTest, TheWatcherMovesAStalledRelayUploadToTheSession) {
  storage_->Set(StorageGate::Mode::kHold);
  const peer::RelayPlan plan = PlanOf(5 * kOneMiB);
  auto f = Start(plan);
  const SendResult r = DriveUntilSessionCarried(f, 5, 6);
  EXPECT_TRUE(Is(r, "sent", "remote_received", "hybrid"));
  const std::vector<int64_t> sent = a_bridge_->ChunksSent();
  ASSERT_EQ(sent.size(), 6u);  // every chunk once: the probe first
  EXPECT_EQ(sent.front(), 4);  // the highest of the largest chunks no worker holds
  EXPECT_EQ(a_bridge_->OfferCount(), 1u);
  // The workers' first uploads, never finished, and none after them (on a loaded machine the
  // session may carry everything before the last worker has begun).
  EXPECT_GE(storage_->puts(), 1);
  EXPECT_LE(storage_->puts(), 3);
  ASSERT_TRUE(Eventually([&] { return HistoryOfBFromA() == 1; }));
}

// A peer that already holds every chunk by the watcher's offer gets no probe.
TEST_F(HandoffSendTest, APeerHoldingEverythingEndsTheSendWithoutAProbe) {
  storage_->Set(StorageGate::Mode::kHold);
  a_bridge_->offer_script =
      [](const LoopbackBridge::Offer& o) -> std::optional<base::Result<LoopbackBridge::OfferAck>> {
    LoopbackBridge::OfferAck ack;
    ack.transfer_id = o.transfer_id;
    ack.accept = true;
    ack.have_bitmap = EveryChunk(o);
    return ack;
  };
  auto f = Start(PlanOf(3 * kOneMiB));
  const SendResult r = Drive(f, 5);
  EXPECT_TRUE(Is(r, "sent", "remote_received", "hybrid"));
  EXPECT_TRUE(a_bridge_->ChunksSent().empty());
}

}  // namespace
}  // namespace zuvi::engine::relay
