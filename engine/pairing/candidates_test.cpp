#include "engine/pairing/candidates.h"

#include <gtest/gtest.h>

#include "engine/core/error.h"
#include "engine/pairing/pairing.h"
#include "engine/pairing/pairing_node_test_util.h"

namespace zuvi::engine {
namespace {

using testing::FakeNetwork;
using testing::PairingNode;
namespace rpc = plugin::rpc;

class CandidatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // b is a device a knows; vouches name their introducer.
    ASSERT_TRUE(
        a_.device().devices().RecordPeer("builtin.p2p", b_.device().pk(), "beta", "", {}, false));
    ASSERT_TRUE(
        a_.device().devices().RecordPeer("builtin.p2p", d_.device().pk(), "", "", {}, false));
    a_.host().run_ctx = base::Context::Background(clock_);
  }
  std::vector<Candidate> List() {
    auto l = a_.pairing().ListCandidates();
    EXPECT_TRUE(l) << l.error().message();
    return l ? *l : std::vector<Candidate>{};
  }

  base::ManualClock clock_;
  FakeNetwork net_;
  PairingNode a_{clock_, net_, 1, "alpha", ""};
  PairingNode b_{clock_, net_, 2, "beta", ""};
  PairingNode c_{clock_, net_, 3, "gamma", ""};
  PairingNode d_{clock_, net_, 4, "delta", ""};
};

TEST_F(CandidatesTest, IntroductionsKeepOnlyUsableEntries) {
  const std::string c = c_.device().id();
  std::string upper = c;
  upper[0] = static_cast<char>(std::toupper(upper[0]));
  const std::vector<rpc::Candidate> sent = {
      {a_.device().id(), "me", "addr-alpha"},   // this device
      {b_.device().id(), "self", "addr-beta"},  // the introducer
      {c.substr(1), "short", "x"},              // 25 characters
      {upper, "upper", "x"},                    // upper case
      {c, "no address", ""},                    // no address
      {c, "gamma\x01", "addr-gamma"},           // kept, with its bad name emptied
  };
  ASSERT_TRUE(a_.pairing().Introduced("builtin.p2p", b_.device().id(), sent));
  std::vector<Candidate> list = List();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].device_id, c);
  EXPECT_EQ(list[0].backend_id, "builtin.p2p");
  EXPECT_EQ(list[0].name, "");
  EXPECT_EQ(list[0].last_seen_ms, clock_.Now());
  ASSERT_EQ(list[0].introducers.size(), 1u);
  EXPECT_EQ(list[0].introducers[0], (Introducer{b_.device().id(), "beta"}));
  EXPECT_EQ(a_.host().candidate_changes, std::vector<std::string>{b_.device().id()});

  // While introductions are off nothing is stored.
  a_.host().introductions = false;
  ASSERT_TRUE(
      a_.pairing().Introduced("builtin.p2p", d_.device().id(), {{c, "other", "addr-gamma"}}));
  EXPECT_EQ(List()[0].introducers.size(), 1u);
}

TEST_F(CandidatesTest, TwoIntroducersMakeOneCandidateNewestFirst) {
  const std::string c = c_.device().id();
  ASSERT_TRUE(a_.pairing().Introduced("builtin.p2p", b_.device().id(), {{c, "old", "addr-gamma"}}));
  clock_.Advance(1000);
  ASSERT_TRUE(a_.pairing().Introduced("builtin.p2p", d_.device().id(), {{c, "new", "addr-gamma"}}));
  std::vector<Candidate> list = List();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "new");
  EXPECT_EQ(list[0].last_seen_ms, clock_.Now());
  ASSERT_EQ(list[0].introducers.size(), 2u);
  EXPECT_EQ(list[0].introducers[0].device_id, d_.device().id());
  EXPECT_EQ(list[0].introducers[1].device_id, b_.device().id());
  // Once the device is known (in any state) it is no candidate; vouches lapse after a week.
  ASSERT_TRUE(a_.device().devices().RecordPeer("builtin.p2p", c_.device().pk(), "", "", {}, false));
  EXPECT_TRUE(List().empty());
}

TEST_F(CandidatesTest, VouchesLapseAfterAWeek) {
  ASSERT_TRUE(a_.pairing().Introduced("builtin.p2p", b_.device().id(),
                                      {{c_.device().id(), "gamma", "addr-gamma"}}));
  clock_.Advance(kVouchLifeMs + 1);
  EXPECT_TRUE(List().empty());
}

TEST_F(CandidatesTest, IgnoreAndPairRequests) {
  const std::string c = c_.device().id();
  ASSERT_TRUE(
      a_.pairing().Introduced("builtin.p2p", b_.device().id(), {{c, "gamma", "addr-nowhere"}}));
  EXPECT_EQ(ErrorOf(a_.pairing().IgnoreCandidate("nope", true).error()).message,
            "that is not a device ID");
  ASSERT_TRUE(a_.pairing().IgnoreCandidate(c, true));
  EXPECT_TRUE(List()[0].ignored);

  EXPECT_EQ(ErrorOf(a_.pairing().PairCandidate({"", c, "builtin.p2p"}).error()).message,
            "RequestID and a device ID are required");
  EXPECT_EQ(
      ErrorOf(a_.pairing().PairCandidate({"r", d_.device().id(), "builtin.p2p"}).error()).message,
      "no such candidate (it may have expired)");
  // Asking to pair clears the ignore mark and stores the request; the dial fails (nobody there).
  auto op = a_.pairing().PairCandidate({"r", c, "builtin.p2p"});
  ASSERT_TRUE(op) << op.error().message();
  auto done = a_.host().Wait(*op);
  EXPECT_EQ(done.phase, "failed");
  Candidate listed = List()[0];
  EXPECT_FALSE(listed.ignored);
  EXPECT_TRUE(listed.requested);
  EXPECT_EQ(listed.requested_until_ms, clock_.Now() + kCandidateRequestLifeMs);
  // Ignoring drops the request.
  ASSERT_TRUE(a_.pairing().IgnoreCandidate(c, true));
  EXPECT_FALSE(List()[0].requested);
}

TEST_F(CandidatesTest, PairingACandidateRecordsIt) {
  const std::string c = c_.device().id();
  ASSERT_TRUE(
      a_.pairing().Introduced("builtin.p2p", b_.device().id(), {{c, "gamma", "addr-gamma"}}));
  auto op = a_.pairing().PairCandidate({"r", c, "builtin.p2p"});
  ASSERT_TRUE(op);
  auto done = a_.host().Wait(*op);
  ASSERT_EQ(done.phase, "succeeded") << (done.error ? done.error->Text() : "");
  EXPECT_EQ(done.outcome->peer_id, c);
  EXPECT_TRUE(List().empty());
  auto requests = a_.device().db().CandidateRequests(clock_.Now(), kCandidateRequestLifeMs);
  EXPECT_TRUE(requests->empty());
  EXPECT_TRUE(c_.device().db().GetDevice(a_.device().id()).has_value());
}

TEST_F(CandidatesTest, RetriesBackOffUntilTheDialSucceeds) {
  const std::string c = c_.device().id();
  ASSERT_TRUE(
      a_.pairing().Introduced("builtin.p2p", b_.device().id(), {{c, "gamma", "addr-later"}}));
  ASSERT_TRUE(a_.device().db().RequestCandidate(c, "builtin.p2p", clock_.Now()));
  auto attempt = [&] {
    a_.pairing().RetryCandidates();
    a_.host().Idle();
    return a_.plugin().connects;
  };
  EXPECT_EQ(attempt(), 1);  // at once
  EXPECT_EQ(attempt(), 1);  // not due yet
  clock_.Advance(59'999);
  EXPECT_EQ(attempt(), 1);
  clock_.Advance(1);
  EXPECT_EQ(attempt(), 2);  // after 60 s
  clock_.Advance(60'000);
  EXPECT_EQ(attempt(), 2);  // the pause doubled
  clock_.Advance(60'000);
  net_.Listen("addr-later", &c_.device());
  EXPECT_EQ(attempt(), 3);  // after 120 s more; this one pairs
  EXPECT_TRUE(a_.device().db().CandidateRequests(clock_.Now(), kCandidateRequestLifeMs)->empty());
  EXPECT_TRUE(a_.device().db().GetDevice(c).has_value());
  EXPECT_GE(a_.host().pushes, 1);
  // Not running: nothing starts.
  ASSERT_TRUE(a_.device().db().RequestCandidate(d_.device().id(), "builtin.p2p", clock_.Now()));
  a_.host().running = Fail(codes::kInvalidState, "the engine is not running");
  EXPECT_EQ(attempt(), 3);
}

// An introduction arrives over a live session and is kept on the introducing backend.
TEST_F(CandidatesTest, IntroductionOverASession) {
  a_.device().host().introduce_to = [&](std::string_view backend, std::string_view introducer,
                                        const std::vector<rpc::Candidate>& cands) {
    return a_.pairing().Introduced(backend, introducer, cands);
  };
  ASSERT_TRUE(b_.device().devices().RecordPeer("builtin.p2p", a_.device().pk(), "", "", {}, false));
  a_.device().Approve(b_.device().id());
  b_.device().Approve(a_.device().id());
  testing::LinkResult r = testing::Link(b_.device(), a_.device());
  ASSERT_TRUE(r.at_listener && r.at_listener->decision == "allow");
  const std::string tok = *r.at_listener->session_token;
  ASSERT_TRUE(
      a_.device().auth().PeerEvent(testing::Ctx(), {r.listen_conn, tok, 1, "connected", true}));
  ASSERT_TRUE(a_.device().auth().Introduce(
      testing::Ctx(), {r.listen_conn, tok,
                       std::vector<rpc::Candidate>{{c_.device().id(), "gamma", "addr-gamma"}}}));
  std::vector<Candidate> list = List();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].introducers[0].device_id, b_.device().id());
}

}  // namespace
}  // namespace zuvi::engine
