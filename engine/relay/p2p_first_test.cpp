// P2P-first sends from A to B over their linked sessions with the real relay behind them: a
// session that takes every chunk, the items the session sends itself, the offer that times out
// (the peer is then slow and the next item goes through the relay), and the window that stalls
// and hands the rest to the relay.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <string>

#include "engine/core/error.h"
#include "engine/peer/send_log.h"
#include "engine/relay/content_test_util.h"
#include "engine/relay/continuation.h"
#include "engine/relay/fallbacks.h"
#include "engine/relay/handoff_pair_test_util.h"
#include "engine/relay/p2p_policy.h"
#include "engine/relay/p2p_slow.h"

namespace zuvi::engine::relay {
namespace {

using testing::LoopbackBridge;
using testing::PartSpec;
using testing::ViewOf;

constexpr int64_t kItemMiB = int64_t{1} << 20;

class P2PFirstTest : public testing::HandoffPair {
 protected:
  void SetUp() override {
    testing::HandoffPair::SetUp();
    a_bridge_->caps = {true, true, true, true};
    b_bridge_->caps = {true, true, true, true};
    fallbacks_ =
        std::make_shared<RelayFallbacksOf>(a_coord_, std::string(sync::kBuiltinP2P), clock_);
    session_.conn = "conn-1";
    session_.peer_id = b_.self();
    session_.trust_rev = a_.table->TrustRevision(b_.self()).value_or(0);
    session_.connected = true;
  }

  struct Running {
    std::future<peer::P2PFirstOutcome> result;
    base::CancelFunc cancel;
  };
  Running Start(std::vector<PartSpec> parts) {
    auto [ctx, cancel] = base::WithCancel(ctx_);
    sync::BackendView view = ViewOf(parts);
    return {
        std::async(std::launch::async,
                   [this, view, ctx = ctx] {
                     peer::PeerSendLog log(&hooks_, &clock_, "vartel", "text");
                     const sync::TargetKey key{std::string(sync::kBuiltinP2P), "device", b_.self()};
                     return fallbacks_->SendP2PFirst(ctx, "", host_, log, session_, view, key,
                                                     clock_.Now());
                   }),
        cancel};
  }
  // step_ms 0 leaves the clock alone: no time-out of the send can pass.
  peer::P2PFirstOutcome Send(std::vector<PartSpec> parts, int64_t step_ms = 0) {
    Running run = Start(std::move(parts));
    return Drive(run.result, run.cancel, step_ms);
  }

  static ::testing::AssertionResult Is(const peer::P2PFirstOutcome& o, std::string_view state,
                                       std::string_view stage, std::string_view route) {
    if (!o.handled) return ::testing::AssertionFailure() << "not handled";
    if (o.err) return ::testing::AssertionFailure() << o.err->message();
    if (o.state != state || o.receipt_stage != stage || o.route != route) {
      return ::testing::AssertionFailure() << o.state << " " << o.receipt_stage << " " << o.route;
    }
    return ::testing::AssertionSuccess();
  }

  std::vector<std::string> Routes() {
    std::lock_guard lock(host_->mu);
    return host_->routes;
  }

  Hooks hooks_;
  std::shared_ptr<testing::RecordingHost> host_ = std::make_shared<testing::RecordingHost>();
  std::shared_ptr<RelayFallbacksOf> fallbacks_;
  peer::PeerSession session_;
};

// The receiver confirms every chunk over the session: the item arrives over P2P alone, in
// 256 KiB chunks, and nothing is left at the relay.
TEST_F(P2PFirstTest, ASessionThatTakesEveryChunkDeliversOverP2P) {
  const peer::P2PFirstOutcome o = Send({{"text/plain", kItemMiB}});
  EXPECT_TRUE(Is(o, "sent", "remote_received", "p2p"));
  EXPECT_EQ(a_bridge_->OfferCount(), 1u);
  EXPECT_EQ(a_bridge_->ChunksSent(), (std::vector<int64_t>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(Routes().empty());
  EXPECT_EQ(storage_->puts(), 0);
  {
    std::lock_guard lock(host_->mu);
    ASSERT_FALSE(host_->progress.empty());
    EXPECT_EQ(host_->progress.back().stage, "local_written");
    EXPECT_EQ(host_->progress.back().sent, kItemMiB);
    for (size_t i = 1; i < host_->progress.size(); ++i) {
      EXPECT_GE(host_->progress[i].sent, host_->progress[i - 1].sent);
    }
  }
  ASSERT_TRUE(testing::Eventually([&] { return HistoryOfBFromA() == 1; }));
}

// Items the peer stream carries itself are declined before anything is offered.
TEST_F(P2PFirstTest, ItemsTheStreamSendsItselfAreDeclined) {
  struct Case {
    const char* name;
    std::vector<PartSpec> parts;
    plugin::rpc::HandoffCaps caps;
    const char* refusal;  // the receiver's answer to the offer, nullptr: not asked
  };
  const Case cases[] = {
      {"an original image", {{"image/jpeg", 64 * 1024}}, {true, true, true, true}, nullptr},
      {"a text the hedge takes", {{"text/plain", 4096}}, {true, true, true, true}, nullptr},
      {"a peer without the third flag", {{"text/plain", 8192}}, {true, true, false, true}, nullptr},
      {"a receiver without support",
       {{"text/plain", 8192}},
       {true, true, true, true},
       "unsupported"},
      {"a busy receiver", {{"text/plain", 8192}}, {true, true, true, true}, "resource_exhausted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    a_bridge_->caps = c.caps;
    a_bridge_->offer_script = [&](const LoopbackBridge::Offer& o)
        -> std::optional<base::Result<LoopbackBridge::OfferAck>> {
      LoopbackBridge::OfferAck ack;
      ack.transfer_id = o.transfer_id;
      ack.reason = c.refusal != nullptr ? c.refusal : "";
      return ack;
    };
    const size_t offers = a_bridge_->OfferCount();
    const peer::P2PFirstOutcome o = Send(c.parts);
    EXPECT_FALSE(o.handled);
    EXPECT_EQ(a_bridge_->OfferCount() - offers, c.refusal != nullptr ? 1u : 0u);
  }
  EXPECT_TRUE(a_bridge_->ChunksSent().empty());
  EXPECT_EQ(HistoryOfBFromA(), 0u);

  // A single text one byte over the hedge's size is taken.
  a_bridge_->caps = {true, true, true, true};
  a_bridge_->offer_script = nullptr;
  EXPECT_TRUE(Is(Send({{"text/plain", 4097}}), "sent", "remote_received", "p2p"));
}

// A receiver that refuses by policy discards the item.
TEST_F(P2PFirstTest, APolicyRefusalDiscardsTheItem) {
  a_bridge_->offer_script =
      [](const LoopbackBridge::Offer& o) -> std::optional<base::Result<LoopbackBridge::OfferAck>> {
    LoopbackBridge::OfferAck ack;
    ack.transfer_id = o.transfer_id;
    ack.reason = "permission_denied";
    return ack;
  };
  EXPECT_TRUE(Is(Send({{"text/plain", 8192}}), "discarded", "remote_discarded", "p2p"));
}

// The offer gets no answer within 3 s: the peer is marked slow and the relay carries the whole
// item; an item sent within the next 5 s goes straight to the relay without an offer, unless a
// pong on the session's connection cleared the mark.
TEST_F(P2PFirstTest, AnOfferTimeoutMarksThePeerSlowUntilAPong) {
  a_bridge_->unanswered_offers = true;
  for (const bool pong : {false, true}) {
    SCOPED_TRACE(pong ? "pong" : "no pong");
    const size_t offers = a_bridge_->OfferCount();
    const size_t received = HistoryOfBFromA();
    const size_t routes = Routes().size();
    // The clock stands still until a send's offer is out, so that offer's limit lies exactly 3 s
    // ahead; an offer the case does not expect is timed out too, so that the case ends with the
    // count it got.
    size_t expected = 0;
    auto unexpected = [&] { return a_bridge_->OfferCount() - offers > expected; };
    auto time_out_offer = [&] {
      ++expected;
      ASSERT_TRUE(testing::Eventually([&] { return a_bridge_->OfferCount() - offers == expected; }));
      clock_.Advance(kOfferLimitMs);
    };
    const std::function<int64_t()> still = [&] { return unexpected() ? kOfferLimitMs : 0; };
    const std::function<int64_t()> running = [&] { return unexpected() ? kOfferLimitMs : 50; };
    Running first = Start({{"text/plain", kItemMiB}});
    time_out_offer();
    // The relay's first progress comes after the mark.
    ASSERT_TRUE(testing::Eventually([&] { return Routes().size() > routes; }));
    if (pong) fallbacks_->OnPeerPong(b_.self(), session_.conn);
    Running second = Start({{"text/plain", kItemMiB}});
    // While marked, the peer gets no offer and the item goes to the relay with the clock standing
    // still, well within the mark; after the pong its offer times out as the first one did.
    if (pong) time_out_offer();
    const peer::P2PFirstOutcome later = Drive(second.result, second.cancel, pong ? running : still);
    const peer::P2PFirstOutcome timed = Drive(first.result, first.cancel, running);

    EXPECT_TRUE(Is(timed, "sent", "relay_stored", "relay"));
    EXPECT_TRUE(Is(later, "sent", "relay_stored", "relay"));
    EXPECT_EQ(a_bridge_->OfferCount() - offers, pong ? 2u : 1u);
    EXPECT_TRUE(a_bridge_->ChunksSent().empty());
    ASSERT_FALSE(Routes().empty());
    EXPECT_EQ(Routes().back(), "relay");
    ASSERT_TRUE(testing::Eventually([&] { return HistoryOfBFromA() == received + 2; }));
    clock_.Advance(kSlowMarkMs + 1'000);  // the next case starts without a mark
  }
}

// The receiver takes the offer but never confirms a chunk: after 3 s the relay continuation
// uploads everything but the two chunks in flight, releases those 3 s later, and the receiver
// completes the item from the relay.
TEST_F(P2PFirstTest, AStalledWindowHandsTheRestToTheRelay) {
  a_bridge_->chunk_script = [&](int64_t index) -> std::optional<LoopbackBridge::ChunkAck> {
    LoopbackBridge::ChunkAck ack;
    ack.index = index;
    ack.status = "queued";  // not a status the window acts on
    return ack;
  };
  const int64_t began = clock_.Now();
  const peer::P2PFirstOutcome o = Send({{"text/plain", kItemMiB}}, 50);
  ASSERT_TRUE(o.handled);
  EXPECT_FALSE(o.err) << o.err->message();
  EXPECT_EQ(o.state, "sent");
  EXPECT_EQ(o.route, "relay");
  EXPECT_EQ(a_bridge_->ChunksSent(), (std::vector<int64_t>{0, 1}));
  EXPECT_EQ(storage_->puts(), 5);
  EXPECT_GE(clock_.Now() - began, 6'000);  // the stall, then the held chunks' release
  ASSERT_TRUE(testing::Eventually([&] { return HistoryOfBFromA() == 1; }));
}

// The session ends as the third chunk goes: the relay continues with the rest,
// the receiver completes the item from both sources and its receipt reports the hybrid route.
TEST_F(P2PFirstTest, ASessionLostMidwayIsContinuedOverTheRelay) {
  std::atomic<int> sent{0};
  a_bridge_->chunk_script = [&](int64_t) -> std::optional<LoopbackBridge::ChunkAck> {
    if (++sent == 3) a_bridge_->EndSession();
    return std::nullopt;  // the receiver takes it
  };
  EXPECT_TRUE(Is(Send({{"text/plain", kItemMiB}}), "sent", "remote_received", "hybrid"));
  EXPECT_GE(a_bridge_->ChunksSent().size(), 3u);
  EXPECT_GE(storage_->puts(), 1);
  // Only what the receiver had not confirmed: the third chunk went once the first was confirmed
  // (two are in flight at most), and the second's confirmation may still be on its way when the
  // session ends.
  EXPECT_LE(storage_->puts(), 4);
  ASSERT_FALSE(Routes().empty());
  EXPECT_EQ(Routes().back(), "hybrid");
  ASSERT_TRUE(testing::Eventually([&] { return HistoryOfBFromA() == 1; }));
}

// A chunk acknowledgement that ends the item: the receiver discarded it or could not take it.
TEST_F(P2PFirstTest, AChunkAnswerCanEndTheItem) {
  struct Case {
    const char* status;
    const char* state;
    const char* stage;
    const char* message;  // nullptr: no error
  };
  const Case cases[] = {
      {"discarded", "discarded", "remote_discarded", nullptr},
      {"rejected", "failed", "", "receiver could not commit the transfer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    std::mutex mu;
    std::string transfer;
    a_bridge_->offer_script = [&](const LoopbackBridge::Offer& o)
        -> std::optional<base::Result<LoopbackBridge::OfferAck>> {
      std::lock_guard lock(mu);
      transfer = o.transfer_id;
      LoopbackBridge::OfferAck ack;
      ack.transfer_id = o.transfer_id;
      ack.accept = true;
      return ack;
    };
    a_bridge_->chunk_script = [&](int64_t index) -> std::optional<LoopbackBridge::ChunkAck> {
      LoopbackBridge::ChunkAck ack;
      {
        std::lock_guard lock(mu);
        ack.transfer_id = transfer;
      }
      ack.index = index;
      ack.status = c.status;
      return ack;
    };
    const size_t before = a_bridge_->ChunksSent().size();
    peer::P2PFirstOutcome o = Send({{"text/plain", kItemMiB}});
    ASSERT_TRUE(o.handled);
    const size_t sent = a_bridge_->ChunksSent().size() - before;
    EXPECT_GE(sent, 1u);
    EXPECT_LE(sent, 2u);  // the window's two chunks at most
    EXPECT_EQ(o.state, c.state);
    EXPECT_EQ(o.receipt_stage, c.stage);
    EXPECT_EQ(o.route, "p2p");
    if (c.message == nullptr) {
      EXPECT_FALSE(o.err);
    } else {
      ASSERT_TRUE(o.err);
      EXPECT_EQ(ErrorOf(*o.err).message, c.message);
    }
  }
}

// What lets a P2P-first send go on, checked before every step of it.
TEST_F(P2PFirstTest, ThePolicyCheckFollowsSettingsAndLimits) {
  struct Case {
    const char* name;
    std::vector<PartSpec> parts;
    std::function<void(Settings&)> change;
    const char* code;  // nullptr: allowed
    const char* message;
  };
  const auto files_on = [](int64_t cross) {
    return [cross](Settings& s) {
      s.sync.files = true;
      s.sync.cross_network_file_max_bytes = cross;
    };
  };
  const Case cases[] = {
      {"a text", {{"text/plain", 8}}, nullptr, nullptr, nullptr},
      {"sync off",
       {{"text/plain", 8}},
       [](Settings& s) { s.sync.enabled = false; },
       "sync_disabled",
       "sync was turned off during transfer"},
      {"files switched off",
       {{"text/plain", 8}, {"application/pdf", 6, true}},
       [](Settings& s) { s.sync.files = false; },
       "sync_disabled",
       "local sync policy no longer allows this transfer"},
      {"over the total limit",
       {{"text/plain", 64}},
       [](Settings& s) { s.limits.max_total_bytes = 32; },
       "limit_exceeded",
       "the content is over the configured size limit"},
      {"no file may cross",
       {{"application/pdf", 6, true}},
       files_on(0),
       "limit_exceeded",
       "files exceed the cross-network file limit"},
      {"files within the cross limit",
       {{"application/pdf", 6, true}, {"text/csv", 4, true}},
       files_on(10),
       nullptr,
       nullptr},
      {"files over the cross limit",
       {{"application/pdf", 6, true}, {"text/csv", 5, true}},
       files_on(10),
       "limit_exceeded",
       "files exceed the cross-network file limit"},
  };
  const Settings before = a_.engine->GetState(ctx_).value().settings.value;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(a_.UpdateSettings(ctx_, [&](Settings& s) {
      s = before;
      if (c.change) c.change(s);
    }));
    peer::RelayPlan plan;
    plan.peer_id = b_.self();
    plan.view = ViewOf(c.parts);
    const base::Status st = ContinuationPolicy(a_coord_->gate(), *a_.backend, plan, session_);
    if (c.code == nullptr) {
      EXPECT_TRUE(st) << st.error().message();
      continue;
    }
    ASSERT_FALSE(st);
    EXPECT_EQ(ErrorOf(st.error()).code, c.code);
    EXPECT_EQ(ErrorOf(st.error()).message, c.message);
  }

  // A session admitted under an older trust revision no longer counts.
  peer::PeerSession stale = session_;
  stale.trust_rev += 1;
  peer::RelayPlan plan;
  plan.view = ViewOf({{"text/plain", 8}});
  const base::Status st = ContinuationPolicy(a_coord_->gate(), *a_.backend, plan, stale);
  ASSERT_FALSE(st);
  EXPECT_EQ(ErrorOf(st.error()).message, "peer binding no longer allows this transfer");
}

class P2PFirstCleanupTest : public P2PFirstTest {
 protected:
  P2PFirstCleanupTest() {
    auto storage = client_config_;
    client_config_ = [this, storage](const std::string& side, relayclient::Config& c) {
      storage(side, c);
      if (side == "a") c.http = deletes_;
    };
  }
  std::shared_ptr<testing::DeleteGate> deletes_ = std::make_shared<testing::DeleteGate>(true);
};

// The window stalls while the first chunk is still being written, so the relay continuation
// creates the transfer; its uploads are held, the session then carries every chunk and the
// receiver confirms the item over P2P. The relay copy is deleted beside the engine's other work:
// the send ends without waiting for the delete, which still runs to its end.
TEST_F(P2PFirstCleanupTest, AConfirmedItemsRelayCopyIsDeletedInTheBackground) {
  storage_->Set(testing::StorageGate::Mode::kHold);
  std::atomic<bool> first_chunk{true};
  std::atomic<bool> writing_first{false};
  a_bridge_->chunk_script = [&](int64_t) -> std::optional<LoopbackBridge::ChunkAck> {
    if (first_chunk.exchange(false)) {
      writing_first = true;
      // Held until the continuation has created the transfer and begun an upload.
      EXPECT_TRUE(testing::Eventually([&] { return storage_->puts() >= 1; }));
    }
    return std::nullopt;  // the receiver takes it
  };
  // The clock moves once, by the window's stall, when the first chunk is on its way, and stands
  // still before and after it: neither the offer's nor the window's other time limits, nor the
  // held delete's own, can pass however long the machine takes to create the transfer, end the
  // send and reach the checks below.
  std::atomic<bool> stalled{false};
  Running run = Start({{"text/plain", kItemMiB}});
  const peer::P2PFirstOutcome o = Drive(run.result, run.cancel, [&]() -> int64_t {
    if (!writing_first || stalled.exchange(true)) return 0;
    return kStallMs;
  });
  EXPECT_TRUE(Is(o, "sent", "remote_received", "p2p"));
  ASSERT_TRUE(deletes_->WaitFor(1, false));
  EXPECT_EQ(deletes_->finished(), 0);

  deletes_->Release();
  ASSERT_TRUE(deletes_->WaitFor(1, true));
  EXPECT_EQ(deletes_->answered(), 1);
  ASSERT_TRUE(testing::Eventually([&] { return HistoryOfBFromA() == 1; }));
}

}  // namespace
}  // namespace zuvi::engine::relay
