#include "engine/observe/observation.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "engine/observe/observation_test_util.h"
#include "platform/file_size_limit_test_util.h"

namespace zuvi::engine {
namespace {

using testing::ObservationTest;

// One host action. "baseline"/"change" observe text (empty: no content); "replay" sends the last
// observation again; "echo" is a change carrying the live ticket's token (or a made-up one without
// a ticket); "begin" asks to apply the item captured from text at position (epoch, seq);
// "applied" reports the ticket's write of text at (epoch, seq).
struct Step {
  std::string op;
  uint64_t seq = 0;
  std::string text;
  std::string want;
  std::string copy = "";
  std::string epoch = "e1";
};

struct Case {
  std::string name;
  std::vector<Step> steps;
  size_t captures = 0;                     // history items and "history" events
  size_t apply_events = 0;                 // "apply" events
  std::vector<std::string> observe_diags;  // results of the "observe" diagnostics, in order
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Without sync backends a finished capture reports that sync is off for it.
constexpr char kCaptured[] = "disabled";
constexpr char kChanged[] = "conflict: the clipboard changed while the content was being applied";
constexpr char kNotCurrent[] = "conflict: that apply token is not current";
constexpr char kNewEpoch[] = "invalid_argument: a new epoch starts with a baseline at sequence 1";

const Case kCases[] = {
    {"SameContentIsNotCapturedAgain",
     {{"baseline", 1, "alpha", "baseline"},
      {"change", 2, "beta", kCaptured},
      {"change", 3, "beta", "unchanged"},
      {"change", 4, "", "empty"},
      {"change", 5, "", "unchanged"},
      {"change", 6, "gamma", kCaptured}},
     2,
     0,
     {"baseline", "accepted", "accepted"}},
    {"NewCopyIdentityCapturesTheSameContent",
     {{"baseline", 1, "alpha", "baseline", "c0"},
      {"change", 2, "alpha", "unchanged", "c0"},
      {"change", 3, "alpha", kCaptured, "c1"},
      {"change", 4, "alpha", "unchanged", "c1"}},
     1,
     0,
     {"baseline", "accepted"}},
    {"ApplyThenItsEchoIsNeverCaptured",
     {{"baseline", 1, "alpha", "baseline"},
      {"change", 2, "beta", kCaptured},
      {"change", 3, "gamma", kCaptured},
      {"begin", 3, "beta", "ticket"},
      {"echo", 4, "beta", "echo"},
      {"applied", 5, "beta", "ok"},
      {"change", 6, "beta", "unchanged"}},
     2,
     2,
     {"baseline", "accepted", "accepted", "loop_prevented"}},
    {"AppliedReportAfterTheEchoAlone",
     {{"baseline", 1, "alpha", "baseline"},
      {"change", 2, "beta", kCaptured},
      {"change", 3, "gamma", kCaptured},
      {"begin", 3, "beta", "ticket"},
      {"applied", 4, "beta", "ok"},
      {"change", 5, "beta", "unchanged"},
      {"change", 6, "alpha", kCaptured}},
     3,
     2,
     {"baseline", "accepted", "accepted", "accepted"}},
    {"ApplySupersededByANewerObservation",
     {{"baseline", 1, "alpha", "baseline"},
      {"change", 2, "beta", kCaptured},
      {"begin", 2, "beta", "ticket"},
      {"change", 3, "delta", kCaptured},
      {"applied", 4, "beta", kChanged},
      {"change", 5, "delta", "unchanged"}},
     2,
     2,
     {"baseline", "accepted", "accepted"}},
    {"StaleEpochsAndSequences",
     {{"baseline", 1, "alpha", "baseline"},
      {"change", 1, "beta", "conflict: that sequence number was used for another observation"},
      {"change", 2, "beta", kNewEpoch, "", "e2"},
      {"baseline", 2, "alpha",
       "invalid_argument: only the first observation of an epoch is a baseline"},
      {"change", 3, "beta", kCaptured},
      {"change", 2, "gamma", "conflict: stale sequence number"},
      {"baseline", 1, "alpha", "baseline", "", "e2"},
      {"change", 4, "gamma", kNewEpoch},
      {"begin", 3, "beta", "conflict: the clipboard changed since the last observation"}},
     1,
     0,
     {"baseline", "accepted", "baseline"}},
    {"ReplayAndForeignToken",
     {{"baseline", 1, "alpha", "baseline"},
      {"replay", 1, "", "baseline"},
      {"change", 2, "beta", kCaptured},
      {"replay", 2, "", kCaptured},
      {"echo", 3, "beta", kNotCurrent}},
     1,
     0,
     {"baseline", "accepted"}},
    {"BaselineEndsTheLiveTicket",
     {{"baseline", 1, "alpha", "baseline"},
      {"change", 2, "beta", kCaptured},
      {"begin", 2, "beta", "ticket"},
      {"begin", 2, "beta", "in_use: another application is under way"},
      {"baseline", 1, "alpha", "baseline", "", "e2"},
      {"echo", 2, "beta", kNotCurrent, "", "e2"},
      {"applied", 3, "beta", kChanged, "", "e2"},
      {"begin", 1, "beta", "ticket", "", "e2"}},
     1,
     // begin, its end by the baseline, the report, the second begin
     4,
     {"baseline", "accepted", "baseline"}},
};

class ObservationSequenceTest : public ObservationTest,
                                public ::testing::WithParamInterface<Case> {};

TEST_P(ObservationSequenceTest, GivesTheExpectedResultsAndEvents) {
  const Case& c = GetParam();
  auto sub = E().SubscribeEvents(ctx_);
  ASSERT_TRUE(sub);
  std::map<std::string, std::string> history_of;  // text -> captured history ID
  std::optional<ApplyTicket> ticket;
  std::optional<Observation> last;
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& s = c.steps[i];
    std::string got;
    if (s.op == "baseline" || s.op == "change" || s.op == "echo" || s.op == "replay") {
      Observation o;
      if (s.op == "replay") {
        o = *last;
      } else {
        o = Obs(s.op == "echo" ? "change" : s.op, s.seq, s.text, s.copy, s.epoch);
      }
      if (s.op == "echo") {
        o.applied_token = ticket ? ticket->token : E().InstanceID() + "-0123456789abcdef";
      }
      auto r = E().ObserveClipboard(ctx_, o);
      got = Outcome(r);
      if (r && !r->history_id.empty()) history_of[s.text] = r->history_id;
      if (r && r->disposition == kCaptured) {
        EXPECT_FALSE(r->history_id.empty());
      }
      last = o;
      if (!o.lease_id.empty()) {
        EXPECT_TRUE(E().ReleaseContent(ctx_, o.lease_id));
      }
    } else if (s.op == "begin") {
      ApplyHistoryRequest req;
      req.history_id = history_of[s.text];
      req.expected_epoch = s.epoch;
      req.expected_sequence = s.seq;
      auto t = E().BeginApplyHistory(ctx_, req);
      got = t ? "ticket" : ErrorOf(t.error()).Text();
      if (t) {
        ticket = *t;
        EXPECT_TRUE(E().ReleaseContent(ctx_, t->lease_id));
      }
    } else if (s.op == "applied") {
      ASSERT_TRUE(ticket) << "step " << i;
      ApplyResult r;
      r.token = ticket->token;
      r.outcome = "applied";
      r.baseline_lease_id = Lease(s.text);
      r.epoch = s.epoch;
      r.sequence = s.seq;
      got = Outcome(E().ReportApplyResult(ctx_, r));
      EXPECT_TRUE(E().ReleaseContent(ctx_, r.baseline_lease_id));
    } else {
      FAIL() << "unknown step " << s.op;
    }
    EXPECT_EQ(got, s.want) << "step " << i << " (" << s.op << " " << s.seq << " " << s.text << ")";
  }
  EXPECT_EQ(HistoryCount(), c.captures);

  std::vector<std::string> observe;
  for (const DiagnosticRecord& d : Diagnostics()) {
    if (d.stage == "observe") observe.push_back(d.result);
  }
  EXPECT_EQ(observe, c.observe_diags);

  // A "settings" event marks the end of what the sequence published.
  auto state = E().GetState(ctx_);
  ASSERT_TRUE(state);
  ASSERT_TRUE(E().UpdateSettings(ctx_, {state->settings.revision, [&] {
                                          Settings v = state->settings.value;
                                          v.device_name = "marker";
                                          return v;
                                        }()}));
  size_t history_events = 0;
  size_t apply_events = 0;
  for (;;) {
    auto ev = (*sub)->Next(ctx_);
    ASSERT_TRUE(ev);
    if ((*ev)->kind == "settings") break;
    if ((*ev)->kind == "history") ++history_events;
    if ((*ev)->kind == "apply") ++apply_events;
  }
  EXPECT_EQ(history_events, c.captures);
  EXPECT_EQ(apply_events, c.apply_events);
}

INSTANTIATE_TEST_SUITE_P(Sequences, ObservationSequenceTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return info.param.name;
                         });

TEST_F(ObservationTest, RefusesInvalidObservationsWithoutChangingState) {
  const auto make = [](std::string epoch, uint64_t seq, std::string mode) {
    Observation o;
    o.epoch = std::move(epoch);
    o.sequence = seq;
    o.mode = std::move(mode);
    return o;
  };
  std::vector<Observation> bad = {make("", 1, "baseline"),
                                  make(std::string(65, 'e'), 1, "baseline"),
                                  make("e1", 0, "baseline"), make("e1", 1, "paste")};
  bad.push_back(make("e1", 1, "baseline"));
  bad.back().copy_id = std::string(129, 'c');
  bad.push_back(make("e1", 1, "baseline"));
  bad.back().local_only = true;
  bad.push_back(make("e1", 1, "baseline"));
  bad.back().applied_token = "tok";
  bad.push_back(make("e1", 2, "change"));
  bad.back().local_only = true;
  bad.back().applied_token = "tok";
  for (const Observation& o : bad) {
    EXPECT_EQ(Outcome(E().ObserveClipboard(ctx_, o)), "invalid_argument: invalid observation")
        << o.epoch << " " << o.sequence << " " << o.mode;
  }
  // Nothing was admitted: the first observation must still open an epoch.
  EXPECT_EQ(Outcome(E().ObserveClipboard(ctx_, Obs("change", 1, "alpha"))), kNewEpoch);
  EXPECT_EQ(Outcome(E().ObserveClipboard(ctx_, Obs("baseline", 1, "alpha"))), "baseline");
  EXPECT_EQ(Diagnostics().size(), 1u);
}

TEST_F(ObservationTest, LocalOnlyChangeWithoutCopyIdentityIsAlwaysCaptured) {
  ASSERT_EQ(Outcome(E().ObserveClipboard(ctx_, Obs("baseline", 1, "alpha"))), "baseline");
  Observation o = Obs("change", 2, "alpha");
  o.local_only = true;
  EXPECT_EQ(Outcome(E().ObserveClipboard(ctx_, o)), "local_only");
  Observation again = Obs("change", 3, "alpha");
  again.local_only = true;
  EXPECT_EQ(Outcome(E().ObserveClipboard(ctx_, again)), "local_only");
  EXPECT_GE(HistoryCount(), 1u);
}

TEST_F(ObservationTest, SuspensionResetsTheEpochAndRefusesChanges) {
  ASSERT_EQ(Outcome(E().ObserveClipboard(ctx_, Obs("baseline", 1, "alpha"))), "baseline");
  ASSERT_TRUE(E().SetRuntimeState(ctx_, "suspended"));
  EXPECT_EQ(Outcome(E().ObserveClipboard(ctx_, Obs("change", 2, "beta"))), kNewEpoch);
  EXPECT_EQ(Outcome(E().ObserveClipboard(ctx_, Obs("baseline", 1, "alpha", "", "e2"))), "baseline");
  EXPECT_EQ(Outcome(E().ObserveClipboard(ctx_, Obs("change", 2, "beta", "", "e2"))),
            "suspended: the host suspended networking; start a new epoch when resuming");
  ASSERT_TRUE(E().SetRuntimeState(ctx_, "active"));
  EXPECT_EQ(Outcome(E().ObserveClipboard(ctx_, Obs("baseline", 1, "alpha", "", "e3"))), "baseline");
  EXPECT_EQ(Outcome(E().ObserveClipboard(ctx_, Obs("change", 2, "beta", "", "e3"))), kCaptured);
}

TEST_F(ObservationTest, RefusesWhileNotRunningAndAfterClose) {
  ASSERT_TRUE(E().Stop(ctx_));
  EXPECT_EQ(Outcome(E().ObserveClipboard(ctx_, Obs("baseline", 1, "alpha"))),
            "invalid_state: the engine is not running");
  ASSERT_TRUE(E().Close(ctx_));
  Observation o;
  o.epoch = "e1";
  o.sequence = 1;
  o.mode = "baseline";
  EXPECT_EQ(Outcome(E().ObserveClipboard(ctx_, o)), "closed: the engine is closed");
}

TEST_F(ObservationTest, DigestCoversEveryFieldButPositionAndCancellation) {
  Observation base;
  base.epoch = "e1";
  base.sequence = 2;
  base.mode = "change";
  base.lease_id = "lease";
  base.copy_id = "copy";
  base.applied_token = "tok";
  const Digest d = ObservationDigest(base);
  Observation same = base;
  same.epoch = "e9";
  same.sequence = 7;
  same.cancel_on_context = true;
  EXPECT_EQ(ObservationDigest(same), d);
  std::vector<Observation> others(5, base);
  others[0].mode = "baseline";
  others[1].lease_id = "other";
  others[2].copy_id = "";
  others[3].local_only = true;
  others[4].applied_token = "";
  for (const Observation& o : others) EXPECT_NE(ObservationDigest(o), d);
}

// Keeps every log record as one line.
class LineLogger final : public base::Logger {
 public:
  bool Enabled(base::LogLevel) const override { return true; }
  void Log(base::LogLevel, std::string_view message,
           std::span<const base::LogAttr> attrs) override {
    std::lock_guard lock(mu_);
    lines_.push_back(testing::LogLine(message, attrs));
  }
  size_t Count(std::string_view line) {
    std::lock_guard lock(mu_);
    return static_cast<size_t>(std::count(lines_.begin(), lines_.end(), line));
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

class ObservationDiskFullTest : public ObservationTest {
 protected:
  void SetUp() override {
    tweak_ = [this](Options& o) { o.logger = &log_; };
    ObservationTest::SetUp();
  }
  void TearDown() override {
    ObservationTest::TearDown();
    engine_.reset();  // before the logger goes
  }
  std::string DiskFull() {
    auto st = E().GetState(ctx_);
    EXPECT_TRUE(st) << st.error().message();
    return st ? st->history_disk_full : "?";
  }
  // The kinds of the events published since the subscription, without waiting.
  std::vector<std::string> Kinds(Subscription& sub) {
    std::vector<std::string> kinds;
    for (;;) {
      auto [ctx, cancel] = base::WithCancel(ctx_);
      cancel();
      auto ev = sub.Next(ctx);
      if (!ev) return kinds;
      kinds.push_back((*ev)->kind);
    }
  }
  LineLogger log_;
};

// A copy lost because the disk is full (here a file that may grow no more, as on a full disk) is
// logged with that reason, and the state says that new copies are not kept, published as a history
// change; every further lost copy is logged too, and the first copy kept again clears the state.
TEST_F(ObservationDiskFullTest, CopiesLostForAFullDiskAreLoggedAndShownUntilOneIsKept) {
  ASSERT_EQ(Outcome(E().ObserveClipboard(ctx_, Obs("baseline", 1, "alpha"))), "baseline");
  EXPECT_EQ(DiskFull(), "");
  auto sub = E().SubscribeEvents(ctx_);
  ASSERT_TRUE(sub);
  // Large enough that its insert writes past the limit.
  const std::string big(64 << 10, 'x');
  const std::string lost =
      "history.item_lost reason=the disk is full origin=local_system kind=text";
  for (uint64_t seq : {2, 3}) {
    SCOPED_TRACE(seq);
    Observation o = Obs("change", seq, big + std::to_string(seq));
    auto r = [&] {
      platform::testing::FileSizeLimit limit(4096);
      EXPECT_TRUE(limit.set());
      return E().ObserveClipboard(ctx_, o);
    }();
    EXPECT_EQ(Outcome(r), "resource_exhausted: the disk is full");
    EXPECT_EQ(log_.Count(lost), seq - 1);
    const std::string text = DiskFull();
    EXPECT_NE(text.find("is full: new copies are not kept for lack of space"), std::string::npos)
        << text;
  }
  // Published once, as the copies began to be lost.
  const std::vector<std::string> kinds = Kinds(**sub);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "history"), 1);
  EXPECT_EQ(HistoryCount(), 0u);

  EXPECT_EQ(Outcome(E().ObserveClipboard(ctx_, Obs("change", 4, "beta"))), kCaptured);
  EXPECT_EQ(DiskFull(), "");
  EXPECT_EQ(HistoryCount(), 1u);
  EXPECT_EQ(log_.Count(lost), 2u);
  (*sub)->Close();
}

// A copy the host could not keep for lack of room on the history's disk (it never reached the
// engine) shows the disk full as one lost in the engine does, until a copy is kept again.
TEST_F(ObservationDiskFullTest, ACopyTheHostLostForSpaceShowsTheDiskFullUntilOneIsKept) {
  ASSERT_EQ(Outcome(E().ObserveClipboard(ctx_, Obs("baseline", 1, "alpha"))), "baseline");
  auto sub = E().SubscribeEvents(ctx_);
  ASSERT_TRUE(sub);
  E().RecordCaptureLostForSpace();
  E().RecordCaptureLostForSpace();
  const std::string text = DiskFull();
  EXPECT_NE(text.find("is full: new copies are not kept for lack of space"), std::string::npos)
      << text;
  const std::vector<std::string> kinds = Kinds(**sub);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "history"), 1) << "published once";

  EXPECT_EQ(Outcome(E().ObserveClipboard(ctx_, Obs("change", 2, "beta"))), kCaptured);
  EXPECT_EQ(DiskFull(), "");
  (*sub)->Close();
}

}  // namespace
}  // namespace zuvi::engine
