#include "engine/submission_run.h"

#include <mutex>
#include <shared_mutex>
#include <thread>
#include <utility>

#include "engine/apply.h"
#include "engine/content_store.h"
#include "engine/core.h"
#include "engine/diagnostics.h"
#include "engine/history_content.h"
#include "engine/lifecycle.h"
#include "engine/operations.h"
#include "engine/persist.h"
#include "engine/submissions.h"
#include "engine/sync_state.h"

namespace zuvi::engine {
namespace {

constexpr std::string_view kCapturedEvent = "clipboard.captured";
constexpr std::string_view kCommittedEvent = "clipboard.committed";

class SubmissionRun {
 public:
  SubmissionRun(Core& core, LifecycleController& life, base::Context ctx,
                std::shared_ptr<SubmissionEntry> entry, std::shared_ptr<ContentObj> content,
                SubmitRequest req)
      : core_(core),
        life_(life),
        sub_ctx_(ctx),
        ctx_(std::move(ctx)),
        entry_(std::move(entry)),
        content_(std::move(content)),
        req_(std::move(req)) {}

  void Run();

 private:
  bool history_send() const { return !req_.history.empty(); }
  void DropContent() {
    if (content_) core_.content->Unref(*content_);
    content_.reset();
  }
  void Fail(base::Error err) {
    if (!err_) err_ = AsError(err);
  }
  void Finish(const Outcome& outcome);
  void Report(const Outcome& outcome);

  Core& core_;
  LifecycleController& life_;
  const base::Context sub_ctx_;  // the submission's own context, cancelled at the end
  base::Context ctx_;            // the innermost span's context
  std::shared_ptr<SubmissionEntry> entry_;
  std::shared_ptr<ContentObj> content_;  // the one reference this run holds
  SubmitRequest req_;
  std::string kind_;
  std::optional<base::Error> err_;
  std::string history_id_;
  DispatchOutcome sent_;
};

void SubmissionRun::Run() {
  // 1-2: the caller's trace, the content kind and the pipeline origin.
  if (req_.trace_ctx) ctx_ = core_.hooks.InheritTrace(ctx_, *req_.trace_ctx);
  kind_ = ApplyContentKind(content_.get());
  PipelineOrigin origin;
  origin.kind = (req_.origin == origins::kClipboard || req_.origin == origins::kAutomatic)
                    ? "local_system"
                    : "explicit";
  TraceEnd observe_end;
  if (req_.origin == origins::kClipboard) {
    TraceSpanSpec spec;
    spec.name = "zuvi.observe";
    spec.content_kind = kind_;
    auto [c, end] = core_.hooks.StartSpan(ctx_, spec);
    ctx_ = c;
    observe_end = std::move(end);
  }
  // 5: the commit span.
  TraceSpanSpec commit_spec;
  commit_spec.name = "zuvi.commit";
  commit_spec.content_kind = kind_;
  auto [commit_ctx, commit_end] = core_.hooks.StartSpan(ctx_, commit_spec);
  ctx_ = commit_ctx;

  // 6: the stored item of a history send, with its own reference.
  if (history_send()) {
    auto loaded = LoadHistoryContentFor(core_, req_.history, true);
    if (loaded) {
      content_ = std::move(*loaded);
      kind_ = ApplyContentKind(content_.get());
    } else {
      Fail(loaded.error());
    }
  }

  // 9-10: processing (a history send is sent as stored, not processed again).
  SetSubmissionStage(core_, *entry_, "processing");
  ProcessedContent pc;
  PipelineVerdict verdict;
  if (!err_) {
    pc.c = content_;
    if (history_send()) {
      verdict.persist = false;
      pc.policy.sync = true;
    } else {
      auto processed = core_.nb.pipeline->ProcessContent(ctx_, kCapturedEvent, origin, pc);
      if (processed) {
        verdict = *processed;
      } else {
        DropContent();
        Fail(processed.error());
      }
    }
  }

  // 11-23: commit under the gate, which a stopping run drains.
  std::shared_lock<std::shared_mutex> gate;
  if (!err_) {
    gate = std::shared_lock<std::shared_mutex>(life_.commit_gate());
    if (ctx_.Done()) {
      DropContent();
      Fail(CtxErr(ctx_.Err().error()));
    }
  }
  const bool past_gate = gate.owns_lock() && !err_;
  // 12: store the item.
  if (past_gate && verdict.persist) {
    auto stored = PersistHistory(core_, ctx_, pc, std::nullopt, true, entry_->audit_gen);
    if (stored) {
      history_id_ = std::move(*stored);
    } else {
      Fail(stored.error());
    }
  } else if (past_gate && history_send()) {
    history_id_ = req_.history;
  }
  // 16: dispatch.
  if (!err_ && past_gate) {
    DispatchInput in;
    in.pc = &pc;
    in.req = &req_;
    in.hash = entry_->hash;
    in.history_id = history_id_;
    in.persisted = verdict.persist;
    in.policy_sync = pc.policy.sync;
    auto dispatched = core_.nb.dispatch->DispatchProcessed(ctx_, in);
    if (dispatched) {
      sent_ = std::move(*dispatched);
    } else if (verdict.persist) {
      sent_.disposition = std::string(dispositions::kFailed);
      sent_.sync_error = ErrorOf(dispatched.error());
    } else {
      Fail(dispatched.error());
    }
  }
  // 17: the run's reference goes (dispatch took its own for a send).
  if (past_gate) DropContent();
  // 19: link the item to its send and record the per-target state.
  if (!history_id_.empty() && !err_) {
    std::vector<TargetStatus> targets;
    if (!sent_.operation_id.empty()) {
      UpdateOp(core_, sent_.operation_id, [&](Operation& op) {
        op.history_id = history_id_;
        targets = op.targets;
      });
    }
    RecordSync(core_, history_id_, sent_.results, targets);
    if (!history_send()) core_.nb.plugins->NotifyObservers(kCommittedEvent, {history_id_});
  }

  // 20-21.
  const Outcome outcome = DiagnosticOutcome(err_ ? &*err_ : nullptr);
  TraceSpanFinish span_end;
  span_end.result = outcome.result;
  span_end.code = outcome.code;
  span_end.content_kind = kind_;
  commit_end(span_end);
  if (observe_end) observe_end(span_end);
  // 22-23.
  Finish(outcome);
  if (gate.owns_lock()) gate.unlock();
  Report(outcome);
}

void SubmissionRun::Finish(const Outcome&) {
  std::lock_guard<std::mutex> lock(core_.mu());
  SubmissionEntry& e = *entry_;
  if (!sent_.operation_id.empty()) {
    e.stage = "sending";
  } else {
    e.stage = err_ ? "failed" : "complete";
  }
  if (!err_) e.history = history_id_;
  e.err = err_;
  e.id = sent_.operation_id;
  e.disp = sent_.disposition;
  e.results = sent_.results;
  e.sync_err = sent_.sync_error;
  e.finished = true;
  e.finished_ms = core_.clock->Now();
  e.done->Set();
}

void SubmissionRun::Report(const Outcome& outcome) {
  // 24-25: product event and diagnostic record.
  std::string code = outcome.code;
  if (req_.origin == origins::kExplicit && sent_.operation_id.empty()) {
    ProductEvent ev;
    ev.name = "manual_send_completed";
    ev.content_kind = kind_;
    if (err_) {
      ev.result = outcome.result;
      ev.code = outcome.code;
    } else if (sent_.disposition == dispositions::kFailed) {
      ev.result = "failed";
      ev.code = sent_.sync_error ? sent_.sync_error->code : std::string();
    } else {
      ev.result = "skipped";
    }
    code = ev.code;
    core_.hooks.EmitProductEvent(ctx_, std::move(ev));
  } else if (req_.origin == origins::kClipboard && !err_) {
    ProductEvent ev;
    ev.name = "daily_active";
    core_.hooks.EmitProductEvent(ctx_, std::move(ev));
  }
  const int64_t elapsed_ms = core_.clock->Now() - entry_->started_ms;
  core_.hooks.Diagnostic(
      ctx_, DiagnosticRecord{"commit", outcome.result, "none", kind_, code, elapsed_ms * 1000000});
  // 26: the log (a success is not logged: the hooks name no event for it).
  if (err_) core_.hooks.LogPipelineFailure("commit", outcome.result, "none", kind_, outcome.code);
  // 27: a submission without a send operation is over; one with a send keeps its context for it.
  if (sent_.operation_id.empty()) entry_->cancel();
}

}  // namespace

void StartSubmissionRun(Core& core, LifecycleController& life, base::Context ctx,
                        std::shared_ptr<SubmissionEntry> entry, std::shared_ptr<ContentObj> content,
                        SubmitRequest req) {
  auto run = std::make_unique<SubmissionRun>(core, life, std::move(ctx), std::move(entry),
                                             std::move(content), std::move(req));
  std::thread([run = std::move(run), &life]() mutable {
    run->Run();
    run.reset();  // nothing of the run outlives the count a teardown waits for
    life.OperationDone();
  }).detach();
}

}  // namespace zuvi::engine
