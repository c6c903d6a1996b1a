#include "engine/submit/commit.h"

#include <gtest/gtest.h>

#include "engine/submission_test_util.h"

namespace zuvi::engine {
namespace {

using testing::SubmissionTest;
using Lists = std::optional<std::vector<std::string>>;

TEST_F(SubmissionTest, CommitValidation) {
  Open();
  const std::string lease = Lease("text");
  struct Case {
    const char* name;
    std::function<void(CommitRequest&)> change;
    std::string want;
  };
  const Case cases[] = {
      {"empty id", [](CommitRequest& r) { r.request_id = ""; },
       "invalid_argument: invalid submission RequestID"},
      {"reserved id", [](CommitRequest& r) { r.request_id = "obs:1"; },
       "invalid_argument: invalid submission RequestID"},
      {"writeback",
       [](CommitRequest& r) {
         r.writeback_guard = WritebackGuard{"e1", 1};
       },
       "unsupported: automatic writeback is not implemented"},
      {"local with empty devices",
       [](CommitRequest& r) {
         r.local_only = true;
         r.device_ids = Lists(std::in_place);
       },
       "invalid_argument: local-only commit cannot select sync targets"},
      {"empty backends", [](CommitRequest& r) { r.backend_ids = Lists(std::in_place); },
       "invalid_argument: BackendIDs must be omitted or non-empty"},
      {"repeated backend",
       [](CommitRequest& r) {
         r.backend_ids = Lists({"b2", "b1", "b2"});
       },
       "invalid_argument: BackendIDs has a repeated ID"},
      {"unknown backend", [](CommitRequest& r) { r.backend_ids = Lists({"b9"}); },
       "invalid_argument: unknown sync backend"},
      {"empty devices", [](CommitRequest& r) { r.device_ids = Lists(std::in_place); },
       "invalid_argument: DeviceIDs must be omitted or non-empty"},
      {"repeated device",
       [](CommitRequest& r) {
         r.device_ids = Lists({"dev-b", "dev-a", "dev-b"});
       },
       "invalid_argument: DeviceIDs has a repeated ID"},
      {"unknown device", [](CommitRequest& r) { r.device_ids = Lists({"dev-x"}); },
       "invalid_argument: unknown device"},
      // A commit takes known devices that are not paired; a history send does not.
      {"untrusted device", [](CommitRequest& r) { r.device_ids = Lists({"dev-u"}); }, "ok"},
  };
  for (const Case& c : cases) {
    CommitRequest req = Commit(c.name, lease);
    c.change(req);
    SubmissionResult result;
    EXPECT_EQ(Outcome(E().CommitContent(ctx_, req, &result)), c.want) << c.name;
  }
  CommitRequest local = Commit("local", lease);
  local.local_only = true;
  SubmissionResult result;
  ASSERT_EQ(Outcome(E().CommitContent(ctx_, local, &result)), "ok");
  EXPECT_EQ(result.sync_disposition, "not_requested");
}

TEST_F(SubmissionTest, SendHistorySendsTheStoredItemWithoutStoringAnother) {
  Open();
  const std::string lease = Lease("stored");
  SubmissionResult stored;
  ASSERT_EQ(Outcome(E().CommitContent(ctx_, Commit("c1", lease), &stored)), "ok");
  ASSERT_EQ(HistoryCount(), 1u);

  struct Case {
    const char* name;
    SendHistoryRequest req;
    std::string want;
  };
  const std::string h = stored.history_id;
  const std::string kNeeds =
      "invalid_argument: history send requires a RequestID, a HistoryID and selected devices";
  const Case cases[] = {
      {"no id", {"", h, Lists({"dev-a"}), {}, false}, kNeeds},
      {"no history", {"s", "", Lists({"dev-a"}), {}, false}, kNeeds},
      {"no devices", {"s", h, std::nullopt, {}, false}, kNeeds},
      {"empty devices", {"s", h, Lists(std::in_place), {}, false}, kNeeds},
      {"untrusted",
       {"s", h, Lists({"dev-u"}), {}, false},
       "invalid_argument: device is not paired"},
      {"missing item",
       {"s-missing", "nope", Lists({"dev-a"}), {}, false},
       "not_found: no such history item"},
      {"sent", {"s", h, Lists({"dev-b", "dev-a"}), {}, false}, "ok"},
  };
  for (const Case& c : cases) {
    SubmissionResult result;
    EXPECT_EQ(Outcome(E().SendHistory(ctx_, c.req, &result)), c.want) << c.name;
    if (c.want == "ok") {
      EXPECT_EQ(result.phase, "committed");
      EXPECT_EQ(result.history_id, h);
      EXPECT_EQ(result.sync_disposition, "no_backend");
    }
  }
  EXPECT_EQ(HistoryCount(), 1u);
}

TEST_F(SubmissionTest, AutomaticTextImportsOnceAndConflictsOnOtherText) {
  Open();
  SubmissionResult first;
  ASSERT_EQ(Outcome(E().CommitAutomaticText(ctx_, {"a1", "captured"}, &first)), "ok");
  EXPECT_EQ(first.phase, "committed");
  EXPECT_EQ(C().content->LeaseCount(), 0u);  // the import's lease was released
  SubmissionResult again;
  ASSERT_EQ(Outcome(E().CommitAutomaticText(ctx_, {"a1", "captured"}, &again)), "ok");
  EXPECT_EQ(again, first);
  SubmissionResult other;
  EXPECT_EQ(Outcome(E().CommitAutomaticText(ctx_, {"a1", "different"}, &other)),
            "conflict: this RequestID was used for a different request");
  EXPECT_EQ(Outcome(E().CommitAutomaticText(ctx_, {"a2", ""}, &other)),
            "invalid_argument: automatic text capture requires a RequestID and text");
  EXPECT_EQ(HistoryCount(), 1u);
  auto item = E().GetItem(ctx_, first.history_id);
  ASSERT_TRUE(item) << item.error().message();
}

TEST_F(SubmissionTest, AStoppedEngineValidatesThenRefuses) {
  Open(/*start=*/false);
  SubmissionResult result;
  EXPECT_EQ(Outcome(E().CommitAutomaticText(ctx_, {"a1", "text"}, &result)),
            "invalid_state: the engine is not running");
  EXPECT_EQ(C().content->LeaseCount(), 0u);
  EXPECT_EQ(Outcome(E().SendHistory(ctx_, {"s", "h", Lists({"dev-u"}), {}, false}, &result)),
            "invalid_argument: device is not paired");
}

// A submission answered once admitted says "processing" and goes on to its outcome, which its
// request ID reads later; what admission refuses is still the call's own error.
TEST_F(SubmissionTest, ASubmissionAnsweredOnceAdmittedGoesOnToItsOutcome) {
  Open();
  const auto outcome_of = [&](const std::string& request_id) {
    base::Result<SubmissionResult> got;
    for (int i = 0; i < 1000; ++i) {
      got = E().GetSubmission(ctx_, request_id);
      if (!got || got->phase != "processing") break;
      (void)ctx_.SleepFor(5);
    }
    return got;
  };

  CommitRequest commit = Commit("early-commit", Lease("early"));
  commit.answer_once_admitted = true;
  SubmissionResult at_once;
  ASSERT_EQ(Outcome(E().CommitContent(ctx_, commit, &at_once)), "ok");
  EXPECT_EQ(at_once.phase, "processing");
  EXPECT_EQ(at_once.request_id, "early-commit");
  base::Result<SubmissionResult> committed = outcome_of("early-commit");
  ASSERT_TRUE(committed) << committed.error().message();
  EXPECT_EQ(committed->phase, "committed");
  ASSERT_FALSE(committed->history_id.empty());
  EXPECT_EQ(HistoryCount(), 1u);

  SendHistoryRequest send{"early-send", committed->history_id, Lists({"dev-a"}), {}, false};
  send.answer_once_admitted = true;
  ASSERT_EQ(Outcome(E().SendHistory(ctx_, send, &at_once)), "ok");
  EXPECT_EQ(at_once.phase, "processing");
  base::Result<SubmissionResult> sent = outcome_of("early-send");
  ASSERT_TRUE(sent) << sent.error().message();
  EXPECT_EQ(sent->phase, "committed");
  EXPECT_EQ(sent->history_id, committed->history_id);
  EXPECT_EQ(HistoryCount(), 1u);

  SendHistoryRequest refused{"early-refused", committed->history_id, Lists({"dev-u"}), {}, false};
  refused.answer_once_admitted = true;
  EXPECT_EQ(Outcome(E().SendHistory(ctx_, refused, &at_once)),
            "invalid_argument: device is not paired");
}

}  // namespace
}  // namespace zuvi::engine
