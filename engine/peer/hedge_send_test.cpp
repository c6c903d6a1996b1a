// Hedged delivery on the sending side, on the manual clock: which items are hedged, the race of
// the peer-session copy against the relay copy, the receiver's queries, answers and notices, and
// the one final report of the target.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "engine/engine_test_util.h"
#include "engine/peer/hedge.h"
#include "engine/peer/peer_test_util.h"

namespace zuvi::engine::peer {
namespace {

namespace rpc = plugin::rpc;
using testing::FakeRelay;
using testing::PeerEngine;

std::string Png(size_t size) {
  std::string s("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0", 29);
  s.append(4, '\0');
  s.resize(size, '\0');
  return s;
}

// What the peer-session copies saw: whether they carried a hedge view, and whether a hung one
// was cancelled.
struct Copies {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<bool> hedged;
  int entered = 0;
  int cancelled = 0;
  bool release = false;

  void Enter(const base::Context& ctx) {
    std::lock_guard lock(mu);
    hedged.push_back(ctx.Value(kHedgeContextKey) != nullptr);
    ++entered;
    cv.notify_all();
  }
  void AwaitEntered(int n) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return entered >= n; });
  }
  // Holds the copy until its context ends or the test releases it.
  base::Result<rpc::SendResult> Hang(const base::Context& ctx) {
    Enter(ctx);
    std::unique_lock lock(mu);
    base::Status st = ctx.Wait(lock, cv, [&] { return release; });
    if (!st) {
      ++cancelled;
      cv.notify_all();
      return base::Err(st.error());
    }
    return base::Err(rpc::MakeError(rpc::kCodeUnavailable));
  }
  void AwaitCancelled() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return cancelled > 0; });
  }
};

class HedgeSendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    relay_ = std::make_shared<FakeRelay>();
    auto quiet = std::make_shared<FakeRelay>();
    quiet->plans = false;
    ASSERT_TRUE(a_.Open(ctx_, clock_, dir_.Sub("a"), true, relay_));
    ASSERT_TRUE(b_.Open(ctx_, clock_, dir_.Sub("b"), true, quiet));
    testing::Pair(a_, b_);
    ASSERT_TRUE(a_.backend->Push(ctx_));
    ASSERT_TRUE(b_.backend->Push(ctx_));
  }
  void TearDown() override {
    {
      std::lock_guard lock(copies_.mu);
      copies_.release = true;
    }
    copies_.cv.notify_all();
    a_.Close(ctx_);
    b_.Close(ctx_);
  }

  SubmissionResult Commit(std::string_view mime, const std::string& data,
                          const std::string& html = "") {
    base::BytesReader reader(data);
    base::BytesReader html_reader(html);
    ContentInput in;
    in.representations.push_back({std::string(mime), static_cast<int64_t>(data.size()), &reader});
    if (!html.empty()) {
      in.representations.push_back({"text/html", static_cast<int64_t>(html.size()), &html_reader});
    }
    auto h = a_.engine->ImportContent(ctx_, in);
    EXPECT_TRUE(h) << (h ? "" : h.error().message());
    CommitRequest req;
    req.request_id = "r-" + std::to_string(++requests_);
    req.lease_id = h ? h->lease_id : "";
    SubmissionResult result;
    EXPECT_TRUE(a_.engine->CommitContent(ctx_, req, &result));
    return result;
  }
  SubmissionResult CommitText(std::string text = "a small copy") {
    return Commit("text/plain", text);
  }
  TargetStatus Target(const SubmissionResult& r) {
    auto op = a_.engine->GetOperation(ctx_, r.operation_id);
    EXPECT_TRUE(op) << r.operation_id;
    if (!op || op->targets.size() != 1) return {};
    return op->targets[0];
  }
  // Moves the clock and waits until the running hedges handled what that made due.
  void Step(int64_t ms) {
    clock_.Advance(ms);
    a_.backend->WaitHedgesCaughtUp();
  }
  void AwaitRelaySends(size_t n) {
    std::unique_lock lock(relay_->mu);
    relay_->cv.wait(lock, [&] { return relay_->sent.size() >= n; });
  }
  void HangPeerCopy() {
    std::lock_guard lock(a_.plugin->mu);
    a_.plugin->send_script.push_back([this](const base::Context& ctx, const rpc::Send&,
                                            rpc::SendSource&) { return copies_.Hang(ctx); });
  }
  void FailPeerCopy(std::string code) {
    std::lock_guard lock(a_.plugin->mu);
    a_.plugin->send_script.push_back(
        [this, code](const base::Context& ctx, const rpc::Send&,
                     rpc::SendSource&) -> base::Result<rpc::SendResult> {
          copies_.Enter(ctx);
          return base::Err(rpc::MakeError(code));
        });
  }
  // The relay copy runs until its context ends.
  void HangRelayCopy() {
    std::lock_guard lock(relay_->mu);
    relay_->send_fn = [](const base::Context& ctx,
                         const RelayPlan&) -> base::Result<RelaySendOutcome> {
      std::mutex mu;
      std::condition_variable cv;
      std::unique_lock lock(mu);
      base::Status st = ctx.Wait(lock, cv, [] { return false; });
      return base::Err(st.error());
    };
  }
  std::vector<wire::HedgeControl> Queries() {
    std::vector<wire::HedgeControl> out;
    for (auto& [conn, c] : a_.plugin->Controls()) {
      if (c.state == "query") out.push_back(c);
    }
    return out;
  }
  // A notice from the receiver about the hedge whose relay copy started last.
  void Notice(std::string state) {
    wire::HedgeControl c;
    c.id = a_.plugin->Sends().back().clip.wire_id;
    {
      std::lock_guard lock(relay_->mu);
      c.view = relay_->sent.back().hedge_view;
    }
    c.state = std::move(state);
    a_.plugin->Control(b_.self(), "conn-a-1", c);
  }

  engine::testing::TempDir dir_;
  base::ManualClock clock_{1'700'000'000'000};
  base::Context ctx_ = base::Context::Background();
  std::shared_ptr<FakeRelay> relay_;
  PeerEngine a_;
  PeerEngine b_;
  Copies copies_;
  int requests_ = 0;
};

TEST_F(HedgeSendTest, OnlySmallSinglePartItemsAreHedged) {
  struct Case {
    std::string name;
    std::string mime;
    std::string data;
    bool hedged;
    std::string html = "";
  };
  const Case cases[] = {
      {"text at the limit", "text/plain", std::string(4096, 'a'), true},
      {"text over the limit", "text/plain", std::string(4097, 'b'), false},
      {"png at the limit", "image/png", Png(32768), true},
      {"png over the limit", "image/png", Png(32769), false},
      {"two parts", "text/plain", "plain", false, "<b>plain</b>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(a_.plugin->mu);
      a_.plugin->send_script.push_back(
          [this](const base::Context& ctx, const rpc::Send& send, rpc::SendSource& source) {
            copies_.Enter(ctx);
            return a_.plugin->Deliver(ctx, send, source);
          });
    }
    SubmissionResult r = Commit(c.mime, c.data, c.html);
    a_.backend->WaitIdle();
    std::lock_guard lock(copies_.mu);
    ASSERT_FALSE(copies_.hedged.empty());
    EXPECT_EQ(copies_.hedged.back(), c.hedged);
    EXPECT_EQ(Target(r).state, "sent");
    EXPECT_EQ(Target(r).receipt_stage, "remote_received");
    EXPECT_EQ(Target(r).transport_route, "p2p");
  }
  // A receipt before the stall time: no relay copy was ever started.
  EXPECT_EQ(relay_->Sent(), 0u);
  EXPECT_EQ(a_.set->Hedges()->OnlineRelaySends(), 0);
}

TEST_F(HedgeSendTest, NoHedgeWithoutARelayPlanOrAFreeRelaySlot) {
  auto check = [&](std::string_view name) {
    SCOPED_TRACE(name);
    std::lock_guard lock(a_.plugin->mu);
    a_.plugin->send_script.push_back(
        [this](const base::Context& ctx, const rpc::Send& send, rpc::SendSource& source) {
          copies_.Enter(ctx);
          return a_.plugin->Deliver(ctx, send, source);
        });
  };
  check("no plan");
  {
    std::lock_guard lock(relay_->mu);
    relay_->plans = false;
  }
  SubmissionResult r = CommitText("no relay plan");
  a_.backend->WaitIdle();
  EXPECT_EQ(Target(r).state, "sent");

  check("slots taken");
  {
    std::lock_guard lock(relay_->mu);
    relay_->plans = true;
  }
  ContentObj held;
  HedgeReceives& hedges = *a_.set->Hedges();
  for (int i = 0; i < kMaxOnlineRelaySends; ++i) ASSERT_TRUE(hedges.StartOnlineRelaySend(held));
  EXPECT_FALSE(hedges.StartOnlineRelaySend(held));
  r = CommitText("four relay copies run");
  a_.backend->WaitIdle();
  EXPECT_EQ(Target(r).state, "sent");
  for (int i = 0; i < kMaxOnlineRelaySends; ++i) hedges.FinishOnlineRelaySend(held);

  std::lock_guard lock(copies_.mu);
  EXPECT_EQ(copies_.hedged, (std::vector<bool>{false, false}));
}

TEST_F(HedgeSendTest, StalledTextStartsTheRelayAndTheWindowSettlesOnTheStoredCopy) {
  HangPeerCopy();
  SubmissionResult r = CommitText();
  copies_.AwaitEntered(1);
  Step(400);
  EXPECT_EQ(relay_->Sent(), 0u);
  Step(50);
  AwaitRelaySends(1);
  EXPECT_TRUE(relay_->sent[0].hedged);
  EXPECT_EQ(relay_->sent[0].hedge_view.size(), 64u);
  // The peer-session copy still runs on the job's session: nobody is asked.
  for (int i = 0; i < 20; ++i) Step(100);
  EXPECT_TRUE(Queries().empty());
  // The stored relay copy settles the target only when the window ends, which does not wait for
  // the copy's result: let it arrive first.
  a_.backend->WaitHedgeRelaysPosted();
  clock_.Set(1'700'000'000'000 + kHedgeWindowMs - 100);
  a_.backend->WaitHedgesCaughtUp();
  EXPECT_EQ(Target(r).state, "sending");
  Step(100);
  a_.backend->WaitIdle();
  TargetStatus t = Target(r);
  EXPECT_EQ(t.state, "sent") << (t.error ? t.error->code + ": " + t.error->message : "");
  EXPECT_EQ(t.receipt_stage, "relay_stored");
  EXPECT_EQ(t.transport_route, "relay");
  copies_.AwaitCancelled();
  EXPECT_EQ(a_.set->Hedges()->OnlineRelaySends(), 0);
  EXPECT_EQ(a_.backend->HedgeSends(), 0u);
}

TEST_F(HedgeSendTest, FailedPeerCopyQueriesTheReceiverWithGrowingIntervals) {
  FailPeerCopy(std::string(rpc::kCodeUnavailable));
  HangRelayCopy();
  SubmissionResult r = CommitText();
  AwaitRelaySends(1);
  std::vector<int64_t> at;
  for (int64_t t = 100; t <= 8000; t += 100) {
    Step(100);
    if (Queries().size() > at.size()) at.push_back(t);
  }
  EXPECT_EQ(at, (std::vector<int64_t>{100, 300, 700, 1500, 3100, 5100}));
  std::set<std::string> nonces;
  for (const auto& q : Queries()) nonces.insert(q.nonce);
  EXPECT_EQ(nonces.size(), 6u);
  // Neither copy settles: the window's end fails the target.
  clock_.Set(1'700'000'000'000 + kHedgeWindowMs);
  a_.backend->WaitIdle();
  TargetStatus t = Target(r);
  EXPECT_EQ(t.state, "failed");
  ASSERT_TRUE(t.error);
  EXPECT_EQ(t.error->code, "timeout");
}

TEST_F(HedgeSendTest, NonRecoverablePeerErrorFailsAtOnce) {
  FailPeerCopy(std::string(rpc::kCodeInvalidArgument));
  SubmissionResult r = CommitText();
  a_.backend->WaitIdle();
  EXPECT_EQ(Target(r).state, "failed");
  EXPECT_EQ(relay_->Sent(), 0u);
}

TEST_F(HedgeSendTest, ReceiverAnswersAndNoticesSettleTheTarget) {
  struct Case {
    std::string name;
    bool query;  // answer a query (after the peer copy failed) rather than send a notice
    std::string state;
    std::string want_state;
    std::string want_stage;
    bool want_relay_route;
  };
  const Case cases[] = {
      {"committed notice", false, "committed", "sent", "remote_received", true},
      {"discarded notice", false, "discarded", "discarded", "remote_discarded", false},
      {"committed answer", true, "committed", "sent", "remote_received", false},
      {"discarded answer", true, "discarded", "discarded", "remote_discarded", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.query) {
      FailPeerCopy(std::string(rpc::kCodeUnavailable));
      HangRelayCopy();
    } else {
      HangPeerCopy();
    }
    SubmissionResult r = CommitText("copy " + std::to_string(n));
    ++n;
    copies_.AwaitEntered(n);
    const std::string route_before = Target(r).transport_route;
    if (c.query) {
      AwaitRelaySends(n);
      for (size_t before = Queries().size(); Queries().size() == before;) Step(100);
      wire::HedgeControl answer = Queries().back();
      answer.state = c.state;
      a_.plugin->Control(b_.self(), "conn-a-1", answer);
    } else {
      Step(kHedgeStallMs);
      AwaitRelaySends(n);
      Notice(c.state);
    }
    a_.backend->WaitIdle();
    TargetStatus t = Target(r);
    EXPECT_EQ(t.state, c.want_state);
    EXPECT_EQ(t.receipt_stage, c.want_stage);
    EXPECT_EQ(t.transport_route, c.want_relay_route ? "relay" : route_before);
    std::lock_guard lock(relay_->mu);
    relay_->send_fn = nullptr;
  }
}

TEST_F(HedgeSendTest, TheRelayReservationGoesUnlessTheRelayCopySettledTheTarget) {
  struct Case {
    std::string name;
    bool take_back;  // the relay send hands over its clean-up, then none
    bool notice;     // the receiver's notice settles rather than the window's end
    std::string want_stage;
    int want_cleanups;
  };
  const Case cases[] = {
      {"the stored copy settles at the window's end", false, false, "relay_stored", 0},
      {"the receiver's notice settles", false, true, "remote_received", 1},
      {"the relay send took its clean-up back", true, true, "remote_received", 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> cleanups{0};
    {
      std::lock_guard lock(relay_->mu);
      relay_->send_fn = [&](const base::Context&,
                            const RelayPlan& plan) -> base::Result<RelaySendOutcome> {
        EXPECT_TRUE(plan.reservation_handover);
        if (!plan.reservation_handover) return RelaySendOutcome{};
        plan.reservation_handover([&cleanups] { ++cleanups; });
        if (c.take_back) plan.reservation_handover(nullptr);
        return RelaySendOutcome{};
      };
    }
    HangPeerCopy();
    const int64_t started = clock_.Now();
    SubmissionResult r = CommitText("reserved " + std::to_string(n));
    ++n;
    copies_.AwaitEntered(n);
    Step(kHedgeStallMs);
    AwaitRelaySends(n);
    if (c.notice) {
      Notice("committed");
    } else {
      // The window's end does not wait for the relay copy's result: let it arrive first.
      a_.backend->WaitHedgeRelaysPosted();
      for (int i = 0; i < 10; ++i) Step(100);
      clock_.Set(started + kHedgeWindowMs);
    }
    a_.backend->WaitIdle();
    TargetStatus t = Target(r);
    EXPECT_EQ(t.state, "sent") << (t.error ? t.error->code + ": " + t.error->message : "");
    EXPECT_EQ(t.receipt_stage, c.want_stage);
    EXPECT_EQ(cleanups.load(), c.want_cleanups);
    std::lock_guard lock(relay_->mu);
    relay_->send_fn = nullptr;
  }
}

TEST_F(HedgeSendTest, ControlsThatDoNotFitAreDropped) {
  FailPeerCopy(std::string(rpc::kCodeUnavailable));
  HangRelayCopy();
  SubmissionResult r = CommitText();
  AwaitRelaySends(1);
  while (Queries().size() < 2) Step(100);
  const wire::HedgeControl first = Queries()[0];
  const wire::HedgeControl second = Queries()[1];
  auto answer = [&](const wire::HedgeControl& q, std::string conn, std::string view) {
    wire::HedgeControl a = q;
    a.state = "committed";
    a.view = std::move(view);
    a_.plugin->Control(b_.self(), conn, a);
  };
  answer(first, "conn-a-1", first.view);             // an earlier query's nonce
  answer(second, "conn-other", second.view);         // another connection
  answer(second, "conn-a-1", std::string(64, 'f'));  // another view
  wire::HedgeControl foreign = second;
  foreign.state = "committed";
  foreign.id = "another-transfer";
  a_.plugin->Control(b_.self(), "conn-a-1", foreign);  // an unknown identity
  a_.backend->WaitHedgesCaughtUp();
  EXPECT_EQ(Target(r).state, "sending");
  answer(second, "conn-a-1", second.view);
  a_.backend->WaitIdle();
  EXPECT_EQ(Target(r).state, "sent");
  EXPECT_EQ(Target(r).receipt_stage, "remote_received");
}

TEST_F(HedgeSendTest, ReceiverProgressKeepsTheStallTimerArmed) {
  HangPeerCopy();
  const std::string png = Png(20000);
  SubmissionResult r = Commit("image/png", png);
  copies_.AwaitEntered(1);
  auto progress = [&](std::string conn, int64_t consumed) {
    wire::HedgeControl p;
    p.id = a_.plugin->Sends().back().clip.wire_id;
    p.state = "progress";
    p.consumed = consumed;
    a_.plugin->Control(b_.self(), conn, p);
  };
  Step(300);
  progress("conn-a-1", 100);
  Step(300);
  progress("conn-a-1", 200);
  Step(300);                     // 900
  progress("conn-other", 5000);  // another connection
  progress("conn-a-1", 200);     // not growing
  progress("conn-a-1", 20001);   // above the image's size
  Step(100);                     // 1000: 400 ms after the last accepted progress
  EXPECT_EQ(relay_->Sent(), 0u);
  Step(50);  // 1050
  AwaitRelaySends(1);
  Notice("committed");
  a_.backend->WaitIdle();
  EXPECT_EQ(Target(r).state, "sent");
}

TEST_F(HedgeSendTest, RevokedBindingEndsTheHedge) {
  HangPeerCopy();
  SubmissionResult r = CommitText();
  copies_.AwaitEntered(1);
  auto b = a_.db().InstanceBinding(b_.self(), sync::kBuiltinP2P);
  ASSERT_TRUE(b);
  ASSERT_TRUE(a_.db().SetBindingSync(b->ID, b->Revision, false));
  Step(100);
  a_.backend->WaitIdle();
  TargetStatus t = Target(r);
  EXPECT_EQ(t.state, "failed");
  ASSERT_TRUE(t.error);
  EXPECT_EQ(t.error->code, "permission_denied");
  copies_.AwaitCancelled();
}

}  // namespace
}  // namespace zuvi::engine::peer
