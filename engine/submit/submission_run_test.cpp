#include "engine/submit/submission_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/fs.h"
#include "base/io.h"
#include "base/sync.h"
#include "engine/directory_test_util.h"
#include "engine/submission_test_util.h"
#include "engine/submit/operations.h"
#include "engine/submit/submissions.h"

namespace zuvi::engine {
namespace {

using Lines = std::vector<std::string>;

// Notes what the run handed over about a folder it could not snapshot, and filters every item out.
class InspectingDispatch final : public SyncDispatch {
 public:
  base::Result<DispatchOutcome> DispatchProcessed(const base::Context&,
                                                  const DispatchInput& in) override {
    std::lock_guard lock(mu_);
    const std::string code = in.directory_preparation_err ? in.directory_preparation_err->code : "";
    seen_ = "carried=" + code + " barred=" + (in.cross_network_file_blocked ? "1" : "0");
    DispatchOutcome out;
    out.disposition = std::string(dispositions::kPolicyFiltered);
    out.results = {{"b1", std::string(dispositions::kPolicyFiltered), std::nullopt}};
    return out;
  }
  std::string TakeSeen() {
    std::lock_guard lock(mu_);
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
        Outcome(C().submissions->SubmitAction(ctx_, std::move(run), request_id, false, &out));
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
         ProcessorAudit ok, guard;
         ok.plugin_id = "p.ok";
         ok.duration_ms = 1;
         guard.plugin_id = "p.guard";
         guard.persist_after = false;
         guard.reason_code = "secret_found";
         guard.duration_ms = 2;
         v.processors = {ok, guard};
       },
       false, "persist=0 sync=1", "secret_found", ""},
      {"syncing blocked without a reason",
       [](ProcessedContent& pc, PipelineVerdict& v) {
         pc.policy.sync = false;
         v.blocked = true;
         ProcessorAudit guard;
         guard.plugin_id = "p.guard";
         guard.sync_after = false;
         guard.duration_ms = 1;
         v.processors = {guard};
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
    std::lock_guard lock(C().mu());
    C().settings->MutableValueLocked().sync.enabled = on;
    C().settings->MutableValueLocked().sync.files = on;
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

// A committed file's history blob is the file its import stored, under a second name, not a copy
// of it; it keeps the bytes once the import's lease ends.
TEST_F(SubmissionRunTest, AnImportedFileIsStoredInHistoryWithoutASecondCopy) {
  OpenRecorded();
  const std::string bytes(300'000, 'f');
  base::BytesReader reader(bytes);
  ContentInput in;
  in.files.push_back({"note.bin", "application/octet-stream", std::ssize(bytes), &reader, {}});
  auto h = E().ImportContent(ctx_, in);
  ASSERT_TRUE(h) << h.error().message();
  std::string staged;
  pipeline_->adjust = [&](ProcessedContent& pc, PipelineVerdict&) {
    staged = pc.c->parts.at(0).path;
  };
  SubmissionResult r;
  ASSERT_EQ(Outcome(E().CommitContent(ctx_, Commit("r1", h->lease_id), &r)), "ok");
  ASSERT_FALSE(staged.empty());

  std::vector<std::string> blobs;
  for (const auto& e : std::filesystem::directory_iterator(dir_.Sub("profile/history"))) {
    const std::filesystem::path file = e.path() / "note.bin";
    if (std::filesystem::exists(file)) blobs.push_back(file.string());
  }
  ASSERT_EQ(blobs.size(), 1u);
  auto from = base::Lstat(staged);
  auto to = base::Lstat(blobs[0]);
  ASSERT_TRUE(from && to);
  EXPECT_TRUE(from->SameFile(*to));
  EXPECT_EQ(to->mode, 0600u);

  ASSERT_TRUE(E().ReleaseContent(ctx_, h->lease_id));
  WaitRuns();
  auto kept = base::ReadFile(blobs[0], bytes.size() + 1);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, bytes);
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
    std::lock_guard lock(C().mu());
    SyncSettings& sync = C().settings->MutableValueLocked().sync;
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
      std::lock_guard lock(C().mu());
      C().settings->MutableValueLocked().sync.lan_direct.enabled = c.lan_direct;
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
        std::lock_guard lock(C().mu());
        auto started = C().submissions->StartSubmissionLocked(base::WithoutCancel(ctx_), req);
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

// What a run reported, one line each, in order: product events ("event <name> <result> <code>
// <kind>"), diagnostic records ("diag <stage> <result> <backend> <kind> <code>"), observer
// notifications ("notify <kind> <ids>") and log records ("log <message> <key>=<value>...").
class RunReports {
 public:
  void Add(std::string line) {
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(line));
    cv_.notify_all();
  }
  // The lines so far that begin with prefix.
  Lines With(std::string_view prefix) {
    std::lock_guard lock(mu_);
    Lines out;
    for (const std::string& l : lines_) {
      if (l.starts_with(prefix)) out.push_back(l);
    }
    return out;
  }
  // Waits until n lines begin with prefix; false when that takes unreasonably long.
  bool WaitFor(std::string_view prefix, size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] {
      size_t seen = 0;
      for (const std::string& l : lines_) seen += l.starts_with(prefix);
      return seen >= n;
    });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  Lines lines_;
};

class ReportingLogger final : public base::Logger {
 public:
  explicit ReportingLogger(RunReports& out) : out_(out) {}
  bool Enabled(base::LogLevel) const override { return true; }
  void Log(base::LogLevel, std::string_view message,
           std::span<const base::LogAttr> attrs) override {
    out_.Add("log " + testing::LogLine(message, attrs));
  }

 private:
  RunReports& out_;
};

class ReportingPlugins final : public PluginHost {
 public:
  explicit ReportingPlugins(RunReports& out) : out_(out) {}
  base::Status Load(const base::Context&) override { return {}; }
  void NotifyObservers(std::string_view kind, const std::vector<std::string>& ids) override {
    std::string line = "notify " + std::string(kind);
    for (const std::string& id : ids) line += " " + id;
    out_.Add(std::move(line));
  }
  void Close(const base::Context&) override {}

 private:
  RunReports& out_;
};

// Answers every dispatch as the test set it up: an error, or an outcome; with start_send, it
// registers a send to dev-a over b1 as sync dispatch does and leaves it running. Keeps the context
// of the last dispatch, under which a started send would work.
class ScriptedDispatch final : public SyncDispatch {
 public:
  base::Result<DispatchOutcome> DispatchProcessed(const base::Context& ctx,
                                                  const DispatchInput& in) override {
    std::lock_guard lock(mu_);
    last_ctx_ = ctx;
    if (fail) return base::Err(*fail);
    DispatchOutcome out = outcome;
    if (start_send) {
      TargetStatus target;
      target.backend_id = "b1";
      target.target_kind = "device";
      target.target_id = "dev-a";
      std::lock_guard core_lock(core->mu());
      ZUVI_ASSIGN_OR_RETURN(NewOp made,
                            core->ops->RegisterSendLocked(in.req->request_id, in.hash, {target}));
      out.operation_id = made.entry->op.id;
      out.disposition = std::string(dispositions::kQueued);
      out.results = {{"b1", std::string(dispositions::kQueued), std::nullopt}};
    }
    return out;
  }
  base::Context LastContext() {
    std::lock_guard lock(mu_);
    return last_ctx_;
  }

  Core* core = nullptr;
  std::optional<base::Error> fail;
  DispatchOutcome outcome;
  bool start_send = false;

 private:
  std::mutex mu_;
  base::Context last_ctx_ = base::Context::Background();
};

class ReportedRunTest : public testing::SubmissionTest {
 protected:
  void OpenReported() {
    auto dispatch = std::make_shared<std::unique_ptr<ScriptedDispatch>>(
        std::make_unique<ScriptedDispatch>());
    dispatch_ = dispatch->get();
    configure_ = [this, dispatch](Options& o) {
      o.neighbours.dispatch = std::move(*dispatch);
      o.neighbours.plugins = std::make_unique<ReportingPlugins>(reports_);
      o.logger = &logger_;
      o.product_events = [this](const base::Context&, const ProductEvent& ev) {
        reports_.Add("event " + ev.name + " " + ev.result + " " + ev.code + " " + ev.content_kind);
      };
      o.diagnostics = [this](const base::Context&, const DiagnosticRecord& d) {
        reports_.Add("diag " + d.stage + " " + d.result + " " + d.backend + " " + d.content_kind +
                     " " + d.code);
      };
    };
    Open();
    dispatch_->core = &C();
  }
  // Waits for the reports of n runs: each ends with one log record of the pipeline.
  bool WaitRunsReported(size_t n) { return reports_.WaitFor("log pipeline.", n); }

  RunReports reports_;
  ReportingLogger logger_{reports_};
  ScriptedDispatch* dispatch_ = nullptr;  // owned by the engine
};

TEST_F(ReportedRunTest, AnExplicitCommitWithoutASendReportsHowItsSyncEnded) {
  OpenReported();
  struct Case {
    const char* name;
    bool stored;  // processing lets the item into history
    std::optional<base::Error> dispatch_err;
    DispatchOutcome outcome;  // when dispatch succeeds
    std::string want;         // the call's outcome
    std::string phase;
    std::string disposition;
    std::string sync_error;
    std::string event;  // the product event after its name
    std::string diag;   // the diagnostic record after "diag commit "
    std::string log;
  };
  const base::Error down = NewErr(codes::kUnavailable, "backend down");
  const Case cases[] = {
      {"stored item whose dispatch failed", true, down, {}, "ok", "committed", "failed",
       "unavailable: backend down", "failed unavailable text", "succeeded none text unavailable",
       "log pipeline.completed stage=commit result=succeeded"},
      {"unstored content whose dispatch failed", false, down, {},
       "unavailable: backend down", "failed", "", "", "failed unavailable text",
       "failed none text unavailable",
       "log pipeline.failed stage=commit result=failed backend=none content_kind=text "
       "code=unavailable"},
      {"backend failed without a send",
       true,
       std::nullopt,
       {"", "failed", {{"b1", "failed", Error{"timeout", "the operation timed out"}}},
        Error{"timeout", "the operation timed out"}, false},
       "ok",
       "committed",
       "failed",
       "timeout: the operation timed out",
       "failed timeout text",
       "succeeded none text timeout",
       "log pipeline.completed stage=commit result=succeeded"},
      {"nothing to send to", true, std::nullopt, {"", "no_backend", {}, std::nullopt, false},
       "ok", "committed", "no_backend", "", "skipped  text", "succeeded none text ",
       "log pipeline.completed stage=commit result=succeeded"},
  };
  size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dispatch_->fail = c.dispatch_err;
    dispatch_->outcome = c.outcome;
    pipeline_->adjust = [stored = c.stored](ProcessedContent&, PipelineVerdict& v) {
      v.persist = stored;
    };
    SubmissionResult r;
    EXPECT_EQ(Outcome(E().CommitContent(ctx_, Commit("r" + std::to_string(++n), Lease("x")), &r)),
              c.want);
    EXPECT_EQ(r.phase, c.phase);
    EXPECT_EQ(r.sync_disposition, c.disposition);
    EXPECT_EQ(r.sync_error ? r.sync_error->Text() : "", c.sync_error);
    EXPECT_EQ(r.history_id.empty(), c.phase != "committed" || !c.stored);
    ASSERT_TRUE(WaitRunsReported(n));
    EXPECT_EQ(reports_.With("event manual_send_completed").back(),
              "event manual_send_completed " + c.event);
    EXPECT_EQ(reports_.With("diag commit").back(), "diag commit " + c.diag);
    EXPECT_EQ(reports_.With("log pipeline.").back(), c.log);
  }
  EXPECT_EQ(reports_.With("event manual_send_completed").size(), n);
  EXPECT_EQ(HistoryCount(), 3u);
}

TEST_F(ReportedRunTest, ARunWithoutASendEndsItsContextAndASendKeepsItUntilCancelled) {
  OpenReported();
  SubmissionResult r;
  ASSERT_EQ(Outcome(E().CommitContent(ctx_, Commit("plain", Lease("x")), &r)), "ok");
  EXPECT_TRUE(r.operation_id.empty());
  base::Event ended;
  base::CallbackHandle on_end = dispatch_->LastContext().OnDone([&] { ended.Set(); });
  auto [bounded, stop] = base::WithTimeout(ctx_, 30'000);
  EXPECT_TRUE(ended.Wait(bounded));

  dispatch_->start_send = true;
  ASSERT_EQ(Outcome(E().CommitContent(ctx_, Commit("send", Lease("y")), &r)), "ok");
  ASSERT_FALSE(r.operation_id.empty());
  EXPECT_EQ(r.stage, "sending");
  const base::Context send_ctx = dispatch_->LastContext();
  ASSERT_TRUE(WaitRunsReported(2));
  EXPECT_FALSE(send_ctx.Done());
  // The finished submission still cancels the work of its send, and stays committed.
  ASSERT_EQ(Outcome(E().CancelSubmission(ctx_, "send")), "ok");
  EXPECT_TRUE(send_ctx.Done());
  auto after = E().GetSubmission(ctx_, "send");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->phase, "committed");
  EXPECT_EQ(after->operation_id, r.operation_id);
}

TEST_F(ReportedRunTest, AHistorySendIsNeitherProcessedNorStoredAndItsSendIsLinkedToTheItem) {
  OpenReported();
  dispatch_->start_send = true;
  SubmissionResult stored;
  ASSERT_EQ(Outcome(E().CommitContent(ctx_, Commit("c1", Lease("kept")), &stored)), "ok");
  const std::string h = stored.history_id;
  ASSERT_FALSE(h.empty());
  SendHistoryRequest req{"s1", h, std::vector<std::string>{"dev-a"}, std::nullopt, false};
  SubmissionResult sent;
  ASSERT_EQ(Outcome(E().SendHistory(ctx_, req, &sent)), "ok");
  EXPECT_EQ(sent.phase, "committed");
  EXPECT_EQ(sent.history_id, h);
  EXPECT_EQ(sent.sync_disposition, "queued");
  ASSERT_FALSE(sent.operation_id.empty());
  EXPECT_NE(sent.operation_id, stored.operation_id);
  ASSERT_TRUE(WaitRunsReported(2));

  EXPECT_EQ(HistoryCount(), 1u);
  EXPECT_EQ(pipeline_->origins().size(), 1u);  // only the commit was processed
  EXPECT_EQ(reports_.With("notify clipboard.committed"), (Lines{"notify clipboard.committed " + h}));
  auto op = E().GetOperation(ctx_, sent.operation_id);
  ASSERT_TRUE(op) << op.error().message();
  EXPECT_EQ(op->history_id, h);
  EXPECT_EQ(op->request_id, "s1");
  auto item = E().GetItem(ctx_, h);
  ASSERT_TRUE(item) << item.error().message();
  EXPECT_EQ(item->sync_state, "pending");
  // Both started a send, so neither run reports a manual send; the sends do when they end.
  EXPECT_TRUE(reports_.With("event manual_send_completed").empty());
}

}  // namespace
}  // namespace zuvi::engine
