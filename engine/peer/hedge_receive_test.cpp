// Hedged delivery on the receiving side: the claim both copies of a hedged transfer share, the
// answers to the sender's queries, the discard and its notice, and two engines where the
// peer-session and the relay copy of one item arrive and only one is committed.
#include <gtest/gtest.h>

#include "base/fs.h"
#include "engine/engine_test_util.h"
#include "engine/peer/hedge.h"
#include "engine/peer/peer_test_util.h"
#include "internal/store/store.h"

namespace zuvi::engine::peer {
namespace {

namespace rpc = plugin::rpc;
using sync::ReceiveResult;
using testing::FakeRelay;
using testing::PeerEngine;

const std::string kView(64, 'a');
const std::string kOtherView(64, 'b');

class HedgeReceiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto quiet = std::make_shared<FakeRelay>();
    quiet->plans = false;
    relay_ = std::make_shared<FakeRelay>();
    ASSERT_TRUE(a_.Open(ctx_, clock_, dir_.Sub("a"), true, relay_));
    ASSERT_TRUE(b_.Open(ctx_, clock_, dir_.Sub("b"), true, quiet));
    testing::Pair(a_, b_);
    ASSERT_TRUE(a_.backend->Push(ctx_));
    ASSERT_TRUE(b_.backend->Push(ctx_));
    sender_ = a_.self();
  }
  void TearDown() override {
    a_.Close(ctx_);
    b_.Close(ctx_);
  }
  HedgeReceives& hedges() { return *b_.set->Hedges(); }
  void PutRow(const std::string& transfer, const std::string& view) {
    store::Dedup d;
    d.Key = {sender_, transfer, view};
    d.NowMs = clock_.Now();
    d.TTLMs = b_.core().res.sync_dedup_ttl_ms;
    d.Max = 1000;
    ASSERT_TRUE(b_.db().PutDedup(d));
  }
  bool HasRow(const std::string& transfer, const std::string& view) {
    auto r = hedges().HasRecentDedup(sender_, transfer, view);
    EXPECT_TRUE(r);
    return r && *r;
  }
  size_t History(PeerEngine& e) {
    auto page = e.engine->ListHistory(ctx_, {});
    EXPECT_TRUE(page);
    return page ? page->items.size() : 0;
  }
  // The relay copy of a hedged text, admitted and completed on b.
  std::string RelayCopy(const rpc::Clip& clip, const std::string& view, const std::string& text) {
    sync::ReceiveRequest req;
    req.backend = std::string(sync::kBuiltinP2P);
    req.source = sender_;
    req.origin = sender_;
    req.transfer = clip.wire_id;
    req.view = clip.hash;
    req.total = static_cast<int64_t>(text.size());
    req.parts = {{false, req.total, "text/plain"}};
    req.hedge_view = view;
    req.hedge_route = kHedgeRouteRelay;
    sync::AdmitResult admitted = b_.service->Admit(req);
    if (admitted.result != ReceiveResult::kAdmitted) return "not admitted";
    const std::string dir = admitted.admission->Inbox() + "/" + base::RandomHex(8);
    EXPECT_TRUE(base::MkdirAll(dir, 0700));
    clip::Snapshot snap;
    clip::Part& part = snap.parts.emplace_back();
    part.format = "text/plain";
    part.data.assign(text.begin(), text.end());
    return admitted.admission->Complete(std::move(snap), dir);
  }

  engine::testing::TempDir dir_;
  base::ManualClock clock_{1'700'000'000'000};
  base::Context ctx_ = base::Context::Background();
  std::shared_ptr<FakeRelay> relay_;
  PeerEngine a_;
  PeerEngine b_;
  std::string sender_;
};

TEST_F(HedgeReceiveTest, BothRoutesShareOneClaim) {
  HedgeClaim peer = hedges().Claim(sender_, "t1", kView, kHedgeRoutePeer);
  ASSERT_EQ(peer.result, ReceiveResult::kAdmitted);
  EXPECT_EQ(hedges().Claim(sender_, "t1", kView, kHedgeRoutePeer).result, ReceiveResult::kInFlight);
  EXPECT_EQ(hedges().Claim(sender_, "t1", kOtherView, kHedgeRouteRelay).result,
            ReceiveResult::kConflict);
  HedgeClaim relay = hedges().Claim(sender_, "t1", kView, kHedgeRouteRelay);
  ASSERT_EQ(relay.result, ReceiveResult::kAdmitted);
  EXPECT_EQ(relay.receive, peer.receive);
  EXPECT_EQ(hedges().Result(sender_, "t1", kView), "pending");
  EXPECT_EQ(hedges().Result(sender_, "t1", kOtherView), "unknown");

  peer.release();
  peer.release();  // a release runs once
  EXPECT_EQ(hedges().Open(), 1u);
  EXPECT_FALSE(peer.receive->ctx.Done());
  relay.release();
  EXPECT_EQ(hedges().Open(), 0u);
  EXPECT_TRUE(peer.receive->ctx.Done());
  EXPECT_EQ(hedges().Result(sender_, "t1", kView), "unknown");
  EXPECT_EQ(hedges().Result(sender_, "never-seen", kView), "unknown");
}

TEST_F(HedgeReceiveTest, QueryAnswersFollowTheClaim) {
  HedgeClaim c = hedges().Claim(sender_, "t1", kView, kHedgeRoutePeer);
  ASSERT_EQ(c.result, ReceiveResult::kAdmitted);
  {
    // A copy is committing.
    std::lock_guard committing(c.receive->claim);
    EXPECT_EQ(hedges().Result(sender_, "t1", kView), "pending");
  }
  PutRow("t1", std::string(kHedgeViewPrefix) + kView);
  c.receive->committed = true;
  EXPECT_EQ(hedges().Result(sender_, "t1", kView), "committed");
  c.release();
  EXPECT_EQ(hedges().Result(sender_, "t1", kView), "committed");

  // The query arrives over the bridge and is answered with its nonce kept.
  wire::HedgeControl q;
  q.id = "t1";
  q.view = kView;
  q.nonce = std::string(32, 'c');
  q.state = "query";
  b_.plugin->Control(sender_, "conn-b-1", q);
  auto sent = b_.plugin->Controls();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, "conn-b-1");
  EXPECT_EQ(sent[0].second.state, "committed");
  EXPECT_EQ(sent[0].second.nonce, q.nonce);
  // A query on a connection of another peer is not answered.
  b_.plugin->Control("another-peer", "conn-b-1", q);
  EXPECT_EQ(b_.plugin->Controls().size(), 1u);
}

TEST_F(HedgeReceiveTest, DiscardRecordsTheTransferAndTellsTheSender) {
  HedgeClaim c = hedges().Claim(sender_, "t1", kView, kHedgeRouteRelay);
  ASSERT_EQ(c.result, ReceiveResult::kAdmitted);
  hedges().Discard(sender_, "t1", sync::kBuiltinP2P);
  EXPECT_TRUE(c.receive->ctx.Done());
  EXPECT_TRUE(HasRow("t1", std::string(kHedgeDiscardPrefix) + kView));
  auto sent = b_.plugin->Controls();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].second.state, "discarded");
  EXPECT_EQ(sent[0].second.id, "t1");
  EXPECT_EQ(sent[0].second.view, kView);
  EXPECT_TRUE(sent[0].second.nonce.empty());
  EXPECT_EQ(hedges().Result(sender_, "t1", kView), "discarded");
  EXPECT_EQ(hedges().Claim(sender_, "t1", kView, kHedgeRoutePeer).result,
            ReceiveResult::kDiscarded);
  c.release();
  EXPECT_EQ(hedges().Open(), 0u);
  EXPECT_EQ(hedges().Claim(sender_, "t1", kView, kHedgeRoutePeer).result,
            ReceiveResult::kDiscarded);

  // A committed transfer is not discarded: no row, no notice.
  HedgeClaim done = hedges().Claim(sender_, "t2", kView, kHedgeRoutePeer);
  ASSERT_EQ(done.result, ReceiveResult::kAdmitted);
  done.receive->committed = true;
  hedges().DiscardClaim(done.receive, sync::kBuiltinP2P);
  EXPECT_FALSE(HasRow("t2", std::string(kHedgeDiscardPrefix) + kView));
  EXPECT_EQ(b_.plugin->Controls().size(), 1u);
  done.release();
}

TEST_F(HedgeReceiveTest, ClaimsRefusedByOtherReceives) {
  PutRow("ordinary", "plain-view");
  EXPECT_EQ(hedges().Claim(sender_, "ordinary", kView, kHedgeRoutePeer).result,
            ReceiveResult::kConflict);

  std::vector<HedgeClaim> open;
  for (size_t i = 0; i < kMaxHedgeReceives; ++i) {
    open.push_back(hedges().Claim(sender_, "t" + std::to_string(i), kView, kHedgeRoutePeer));
    ASSERT_EQ(open.back().result, ReceiveResult::kAdmitted);
  }
  EXPECT_EQ(hedges().Claim(sender_, "one-more", kView, kHedgeRoutePeer).result,
            ReceiveResult::kRejected);
  open.back().release();
  EXPECT_EQ(hedges().Claim(sender_, "one-more", kView, kHedgeRoutePeer).result,
            ReceiveResult::kAdmitted);
}

TEST_F(HedgeReceiveTest, OnlyOneCopyOfAHedgedItemIsCommitted) {
  for (bool relay_first : {false, true}) {
    SCOPED_TRACE(relay_first ? "relay copy first" : "peer-session copy first");
    const std::string text = relay_first ? "relay wins" : "peer wins";
    std::string view;
    rpc::Clip clip;
    std::string relay_outcome;
    {
      std::lock_guard lock(a_.plugin->mu);
      a_.plugin->send_script.push_back(
          [&](const base::Context& ctx, const rpc::Send& send, rpc::SendSource& source) {
            const std::string* v = ctx.Value(kHedgeContextKey);
            if (v != nullptr) view = *v;
            clip = send.clip;
            if (relay_first && v != nullptr) relay_outcome = RelayCopy(clip, view, text);
            return a_.plugin->Deliver(ctx, send, source);
          });
    }
    const size_t before = History(b_);
    base::BytesReader reader(text);
    ContentInput in;
    in.representations.push_back({"text/plain", static_cast<int64_t>(text.size()), &reader});
    auto h = a_.engine->ImportContent(ctx_, in);
    ASSERT_TRUE(h);
    CommitRequest req;
    req.request_id = text;
    req.lease_id = h->lease_id;
    SubmissionResult result;
    ASSERT_TRUE(a_.engine->CommitContent(ctx_, req, &result));
    a_.backend->WaitIdle();
    ASSERT_EQ(view.size(), 64u);
    if (!relay_first) relay_outcome = RelayCopy(clip, view, text);
    // The later copy finds the committed one and ends as a duplicate.
    EXPECT_EQ(relay_outcome, "committed");
    EXPECT_EQ(History(b_), before + 1);
    EXPECT_TRUE(HasRow(clip.wire_id, std::string(kHedgeViewPrefix) + view));
    EXPECT_EQ(hedges().Result(sender_, clip.wire_id, view), "committed");
    EXPECT_EQ(hedges().Open(), 0u);
    auto op = a_.engine->GetOperation(ctx_, result.operation_id);
    ASSERT_TRUE(op);
    ASSERT_EQ(op->targets.size(), 1u);
    EXPECT_EQ(op->targets[0].state, "sent");
    EXPECT_EQ(op->targets[0].receipt_stage, "remote_received");
  }
  EXPECT_EQ(relay_->Sent(), 0u);
}

TEST_F(HedgeReceiveTest, AnOrdinaryReceiveOfAHedgedTransferIsRefused) {
  HedgeClaim c = hedges().Claim(sender_, "t1", kView, kHedgeRoutePeer);
  ASSERT_EQ(c.result, ReceiveResult::kAdmitted);
  sync::ReceiveRequest req;
  req.backend = std::string(sync::kBuiltinP2P);
  req.source = sender_;
  req.origin = sender_;
  req.transfer = "t1";
  req.view = "plain-view";
  req.total = 3;
  req.parts = {{false, 3, "text/plain"}};
  EXPECT_EQ(b_.service->Admit(req).result, ReceiveResult::kInFlight);
  c.release();

  // And while an ordinary receive is in flight, a hedged copy of the same transfer is refused.
  req.transfer = "t2";
  sync::AdmitResult ordinary = b_.service->Admit(req);
  ASSERT_EQ(ordinary.result, ReceiveResult::kAdmitted);
  EXPECT_EQ(hedges().Claim(sender_, "t2", kView, kHedgeRoutePeer).result,
            ReceiveResult::kRejected);
  ordinary.admission->Done({}, {}, false);
}

}  // namespace
}  // namespace zuvi::engine::peer
