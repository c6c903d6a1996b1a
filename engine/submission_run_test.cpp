#include "engine/submission_run.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/directory_test_util.h"
#include "engine/submission_test_util.h"
#include "engine/submissions.h"

namespace zuvi::engine {
namespace {

using Lines = std::vector<std::string>;

// Notes what the run handed over about a folder it could not snapshot, and filters every item out.
class InspectingDispatch final : public SyncDispatch {
 public:
  base::Result<DispatchOutcome> DispatchProcessed(const base::Context&,
                                                  const DispatchInput& in) override {
    std::lock_guard<std::mutex> lock(mu_);
    const std::string code = in.directory_preparation_err ? in.directory_preparation_err->code : "";
    seen_ = "carried=" + code + " barred=" + (in.cross_network_file_blocked ? "1" : "0");
    DispatchOutcome out;
    out.disposition = std::string(dispositions::kPolicyFiltered);
    out.results = {{"b1", std::string(dispositions::kPolicyFiltered), std::nullopt}};
    return out;
  }
  std::string TakeSeen() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::exchange(seen_, "");
  }

 private:
  std::mutex mu_;
  std::string seen_;
};

class SubmissionRunTest : public testing::RecordedSubmissionTest {
 protected:
  // The audit lines recorded after the first `from`.
  Lines AuditSince(size_t from) {
    Lines all = audit_->calls();
    return Lines(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
  }
  // Content holding one reference the caller owns, as an action hands it over.
  std::shared_ptr<ContentObj> OwnedText(std::string_view text) {
    const std::string lease = Lease(text);
    auto c = C().content->LookupContent(lease, true);
    EXPECT_TRUE(c) << c.error().message();
    EXPECT_TRUE(E().ReleaseContent(ctx_, lease));
    return c ? *c : nullptr;
  }
  ActionResult RunAction(std::string request_id, std::shared_ptr<const ActionRun> run,
                         std::string* outcome) {
    ActionResult out;
    *outcome =
        Outcome(SubmitAction(C(), E().lifecycle(), ctx_, std::move(run), request_id, false, &out));
    return out;
  }
};

TEST_F(SubmissionRunTest, ACommitIsAuditedStageByStageAndEnrichedAndCued) {
  OpenRecorded();
  SubmissionResult r;
  ASSERT_EQ(Outcome(E().CommitContent(ctx_, Commit("r1", Lease("hello")), &r)), "ok");
  const std::string h = r.history_id;
  ASSERT_FALSE(h.empty());
  EXPECT_EQ(audit_->calls(), (Lines{"StartSubmission r1", "RecordProcessing trc_1 persist=1 sync=1",
                                    "RecordCommit trc_1 " + h + " stored=1 error= reason=",
                                    "RecordSyncSkipped trc_1 no_backend reason="}));
  EXPECT_EQ(pipeline_->calls(), (Lines{"enrich 1 " + h + " text", "cue " + h}));

  // No cue for a commit that asks for none; enrichment still runs.
  CommitRequest quiet = Commit("r2", Lease("quiet"));
  quiet.suppress_cue = true;
  ASSERT_EQ(Outcome(E().CommitContent(ctx_, quiet, &r)), "ok");
  EXPECT_EQ(pipeline_->calls().size(), 3u);
  EXPECT_EQ(pipeline_->calls().back(), "enrich 1 " + r.history_id + " text");

  WaitRuns();
  int completed = 0;
  for (const std::string& name : logger_.names()) completed += name == "pipeline.completed";
  EXPECT_EQ(completed, 2);
  EXPECT_EQ(Events("manual_send_completed").size(), 2u);
}

TEST_F(SubmissionRunTest, ABlockingProcessorsReasonReachesTheCommitAndTheSkippedSync) {
  OpenRecorded();
  struct Case {
    const char* name;
    testing::HoldingPipeline::Adjust adjust;
    bool stored;
    std::string processing;  // after the trace ID
    std::string commit_reason;
    std::string skipped;  // the skipped-sync line after the trace ID; empty: none
  };
  const Case cases[] = {
      {"storing blocked with a reason",
       [](ProcessedContent&, PipelineVerdict& v) {
         v.persist = false;
         v.blocked = true;
         v.processors = {{"p.ok", false, false, "", 1},
                         {"p.guard", true, false, "secret_found", 2}};
       },
       false, "persist=0 sync=1", "secret_found", ""},
      {"syncing blocked without a reason",
       [](ProcessedContent& pc, PipelineVerdict& v) {
         pc.policy.sync = false;
         v.blocked = true;
         v.processors = {{"p.guard", false, true, "", 1}};
       },
       true, "persist=1 sync=0", "policy_blocked", "not_requested reason=policy_blocked"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++n;
    const std::string trace = "trc_" + std::to_string(n);
    pipeline_->adjust = c.adjust;
    const size_t from = audit_->calls().size();
    SubmissionResult r;
    ASSERT_EQ(Outcome(E().CommitContent(ctx_, Commit("r" + std::to_string(n), Lease("x")), &r)),
              "ok");
    EXPECT_EQ(r.history_id.empty(), !c.stored);
    Lines want = {"StartSubmission r" + std::to_string(n),
                  "RecordProcessing " + trace + " " + c.processing,
                  "RecordCommit " + trace + " " + r.history_id +
                      " stored=" + (c.stored ? "1" : "0") + " error= reason=" + c.commit_reason};
    if (!c.skipped.empty()) want.push_back("RecordSyncSkipped " + trace + " " + c.skipped);
    EXPECT_EQ(AuditSince(from), want);
  }
  EXPECT_EQ(HistoryCount(), 1u);
}

TEST_F(SubmissionRunTest, AnActionsTextIsStoredAsAChildOfTheActionsTrace) {
  OpenRecorded();
  pipeline_->produce = [this](const ActionRun& run,
                              ActionAuditRecord& rec) -> base::Result<ActionOutput> {
    EXPECT_EQ(run.source, "h-source");
    EXPECT_EQ(rec.generation, 1u);
    EXPECT_EQ(rec.admitted_ms, clock_.Now());
    rec.trace_id = "trc_action";
    return ActionOutput{OwnedText("SHOUTED"), std::nullopt};
  };
  // Processors may not keep an action's output out of history.
  pipeline_->adjust = [](ProcessedContent&, PipelineVerdict& v) { v.persist = false; };
  auto run = std::make_shared<ActionRun>(ActionRun{"plug.x", "shout", false, "h-source"});
  std::string outcome;
  ActionResult out = RunAction("a1", run, &outcome);
  ASSERT_EQ(outcome, "ok");
  EXPECT_EQ(out.submission.phase, "committed");
  EXPECT_FALSE(out.effect);
  const std::string h = out.submission.history_id;
  ASSERT_FALSE(h.empty());
  auto item = E().GetItem(ctx_, h);
  ASSERT_TRUE(item) << item.error().message();
  EXPECT_EQ(item->origin.kind, "action");
  EXPECT_EQ(item->origin.plugin_id, "plug.x");
  EXPECT_EQ(pipeline_->origins(), (Lines{"action/plug.x"}));
  EXPECT_EQ(
      audit_->calls(),
      (Lines{
          "StartSubmission a1", "RecordProcessing trc_1 persist=1 sync=1",
          "RecordCommit trc_1 " + h + " stored=1 error= reason=", "SetParentTrace trc_1 trc_action",
          "RecordSyncSkipped trc_1 no_backend reason=", "FinishAction shout child=trc_1 error="}));
  WaitRuns();
  EXPECT_EQ(Events("action_completed"), (Lines{"action_completed succeeded  text external"}));
  EXPECT_TRUE(Events("manual_send_completed").empty());
}

TEST_F(SubmissionRunTest, AnActionsEffectEndsTheRunWithNothingStored) {
  OpenRecorded();
  ActionEffect effect;
  effect.kind = "open_url";
  effect.url = "https://example.org/a";
  pipeline_->produce = [&](const ActionRun&, ActionAuditRecord& rec) -> base::Result<ActionOutput> {
    rec.trace_id = "trc_action";
    return ActionOutput{nullptr, effect};
  };
  auto run = std::make_shared<ActionRun>(ActionRun{"builtin.links", "open", false, "h1"});
  std::string outcome;
  ActionResult out = RunAction("a1", run, &outcome);
  ASSERT_EQ(outcome, "ok");
  EXPECT_EQ(out.effect, effect);
  EXPECT_EQ(out.submission.phase, "committed");
  EXPECT_EQ(out.submission.stage, "complete");
  EXPECT_EQ(out.submission.item_id, "");
  EXPECT_EQ(out.submission.history_id, "");
  EXPECT_EQ(out.submission.sync_disposition, "");
  EXPECT_EQ(HistoryCount(), 0u);
  EXPECT_EQ(audit_->calls(), (Lines{"FinishAction open child= error="}));

  // The same run under the same ID joins it; another source item is another request.
  ActionResult again = RunAction("a1", run, &outcome);
  EXPECT_EQ(outcome, "ok");
  EXPECT_EQ(again.effect, effect);
  auto other = std::make_shared<ActionRun>(ActionRun{"builtin.links", "open", false, "h2"});
  RunAction("a1", other, &outcome);
  EXPECT_EQ(outcome, "conflict: this RequestID was used for a different request");

  WaitRuns();
  EXPECT_EQ(Events("action_completed"), (Lines{"action_completed succeeded  unknown builtin"}));
  for (const std::string& name : logger_.names()) EXPECT_NE(name, "pipeline.completed");
}

TEST_F(SubmissionRunTest, AnActionTheEngineDoesNotHaveFailsTheSubmission) {
  OpenRecorded();
  auto run = std::make_shared<ActionRun>(ActionRun{"plug.gone", "x", false, "h1"});
  std::string outcome;
  ActionResult out = RunAction("a1", run, &outcome);
  EXPECT_EQ(outcome, "not_found: no such action");
  EXPECT_EQ(out.submission.phase, "failed");
  EXPECT_EQ(audit_->calls(), (Lines{"FinishAction x child= error=not_found"}));
  WaitRuns();
  EXPECT_EQ(Events("action_completed"),
            (Lines{"action_completed failed not_found unknown external"}));
}

TEST_F(SubmissionRunTest, AFolderIsSnapshottedBeforeProcessingAndStoring) {
  OpenRecorded();
  auto folder = std::make_shared<testing::FakeFolder>();
  folder->AddFile("a.txt", "aaa");
  auto import_folder = [&] {
    ContentInput in;
    in.files.push_back({"Docs", "", 0, nullptr, folder});
    auto h = E().ImportContent(ctx_, in);
    EXPECT_TRUE(h) << h.error().message();
    return h ? h->lease_id : std::string();
  };
  auto set_sync = [&](bool on) {
    std::lock_guard<std::mutex> lock(C().mu());
    C().settings.value.sync.enabled = on;
    C().settings.value.sync.files = on;
  };
  std::vector<std::string> seen;
  pipeline_->adjust = [&](ProcessedContent& pc, PipelineVerdict&) {
    seen.push_back(pc.c->parts.at(0).desc.mime);
  };

  // An explicit commit prepares the folder whatever the automatic switches say; a preparation
  // that cannot run fails the commit before anything is processed.
  set_sync(false);
  SubmissionResult r;
  EXPECT_EQ(Outcome(E().CommitContent(ctx_, Commit("r1", import_folder()), &r)),
            "sync_disabled: directory send is disabled");
  EXPECT_EQ(r.phase, "failed");
  EXPECT_TRUE(seen.empty());

  set_sync(true);
  ASSERT_EQ(Outcome(E().CommitContent(ctx_, Commit("r2", import_folder()), &r)), "ok");
  EXPECT_EQ(seen, (Lines{std::string(kDirectoryManifestMIME)}));
  EXPECT_EQ(pipeline_->calls().front(), "enrich 1 " + r.history_id + " directory");
  EXPECT_EQ(HistoryCount(), 1u);
}

TEST_F(SubmissionRunTest, AFolderThatCannotBeSnapshottedGoesOnOnlyWhereItMay) {
  auto inspecting = std::make_unique<InspectingDispatch>();
  InspectingDispatch* dispatch = inspecting.get();
  dispatch_ = std::move(inspecting);
  OpenRecorded();
  auto folder = std::make_shared<testing::FakeFolder>();
  folder->AddFile("big.bin", "bytes");
  {
    // Every file is over the cross-network limit, and automatic folder capture is on.
    std::lock_guard<std::mutex> lock(C().mu());
    SyncSettings& sync = C().settings.value.sync;
    sync.enabled = sync.files = sync.automatic = sync.directories.automatic = true;
    sync.cross_network_file_max_bytes = 1;
  }
  struct Case {
    const char* name;
    std::string origin;  // "explicit" commits through CommitContent
    bool to_devices;
    bool lan_direct;
    std::string outcome;
    std::string seen;    // what dispatch was told; empty: not dispatched
    std::string reason;  // of the skipped sync
  };
  const Case cases[] = {
      {"explicit to devices over LAN direct", "explicit", true, true, "ok",
       "carried=limit_exceeded barred=0", ""},
      {"explicit to devices without LAN direct", "explicit", true, false,
       "limit_exceeded: files exceed the cross-network file limit", "", ""},
      {"explicit to no chosen device", "explicit", false, true,
       "limit_exceeded: files exceed the cross-network file limit", "", ""},
      {"automatic capture", "automatic", false, false, "ok", "carried=limit_exceeded barred=1",
       "large_file_auto_sync_blocked"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> lock(C().mu());
      C().settings.value.sync.lan_direct.enabled = c.lan_direct;
    }
    ContentInput in;
    in.files.push_back({"Docs", "", 0, nullptr, folder});
    auto lease = E().ImportContent(ctx_, in);
    ASSERT_TRUE(lease) << lease.error().message();
    const std::string request_id = "r" + std::to_string(++n);
    std::string outcome;
    std::string history_id;
    if (c.origin == "explicit") {
      CommitRequest req = Commit(request_id, lease->lease_id);
      if (c.to_devices) req.device_ids = std::vector<std::string>{"dev-a"};
      SubmissionResult r;
      outcome = Outcome(E().CommitContent(ctx_, req, &r));
      history_id = r.history_id;
    } else {
      SubmitRequest req;
      req.request_id = request_id;
      req.lease_id = lease->lease_id;
      req.origin = c.origin;
      req.automatic_hash[0] = static_cast<uint8_t>(n);
      std::shared_ptr<SubmissionEntry> entry;
      {
        std::lock_guard<std::mutex> lock(C().mu());
        auto started = StartSubmissionLocked(C(), E().lifecycle(), base::WithoutCancel(ctx_), req);
        ASSERT_TRUE(started) << started.error().message();
        entry = *started;
      }
      SubmissionResult r;
      outcome = Outcome(WaitSubmissionResult(ctx_, request_id, *entry, &r));
      history_id = r.history_id;
    }
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(dispatch->TakeSeen(), c.seen);
    if (c.outcome == "ok") {
      EXPECT_FALSE(history_id.empty());
      Lines skipped = audit_->calls("RecordSyncSkipped");
      ASSERT_FALSE(skipped.empty());
      EXPECT_EQ(skipped.back(), "RecordSyncSkipped trc_" + std::to_string(n) +
                                    " policy_filtered reason=" + c.reason);
    }
  }
}

}  // namespace
}  // namespace zuvi::engine
