#include "engine/submission_run.h"

#include <mutex>
#include <shared_mutex>
#include <thread>
#include <utility>

#include "engine/content/content_store.h"
#include "engine/content/content_types.h"
#include "engine/core.h"
#include "engine/core/diagnostics.h"
#include "engine/history/history_content.h"
#include "engine/lifecycle/lifecycle.h"
#include "engine/observe/apply.h"
#include "engine/history/persist.h"
#include "engine/received/directory_snapshot.h"
#include "engine/submit/operations.h"
#include "engine/submit/submissions.h"
#include "engine/history/sync_state.h"

namespace zuvi::engine {
namespace {

constexpr std::string_view kCapturedEvent = "clipboard.captured";
constexpr std::string_view kCommittedEvent = "clipboard.committed";
constexpr std::string_view kLargeFileBlocked = "large_file_auto_sync_blocked";

bool HasDirectoryReference(const ContentObj* c) {
  if (c == nullptr) return false;
  for (const PartRec& p : c->parts) {
    if (p.desc.mime == kDirectoryReferenceMIME) return true;
  }
  return false;
}

// The enrichment kind of a pipeline item type.
std::string_view EnrichmentKindOf(std::string_view type) {
  for (std::string_view k : {"files", "image", "directory", "directory_reference"}) {
    if (type == k) return k;
  }
  return "text";
}

class SubmissionRun {
 public:
  SubmissionRun(Core& core, LifecycleController& life, base::Context ctx,
                std::shared_ptr<SubmissionEntry> entry, std::shared_ptr<ContentObj> content,
                SubmitRequest req)
      : core_(core),
        life_(life),
        ctx_(std::move(ctx)),
        entry_(std::move(entry)),
        content_(std::move(content)),
        req_(std::move(req)) {}

  void Run();

 private:
  bool history_send() const { return !req_.history.empty(); }
  bool action() const { return req_.action != nullptr; }
  void DropContent() {
    if (content_) core_.content->Unref(*content_);
    content_.reset();
  }
  void Fail(const base::Error& err) {
    if (!err_) err_ = AsError(err);
  }
  std::optional<Error> ErrRecord() const {
    return err_ ? std::optional<Error>(ErrorOf(*err_)) : std::nullopt;
  }
  // The action's audit record as the run ends (no child, no error yet).
  ActionAuditFinish ActionFinish() const {
    ActionAuditFinish f;
    f.generation = action_audit_.generation;
    f.admitted_ms = action_audit_.admitted_ms;
    f.trace_id = action_audit_.trace_id;
    f.attempt_id = action_audit_.attempt_id;
    f.invoked = action_audit_.invoked;
    f.plugin_id = req_.action->plugin_id;
    f.action_id = req_.action->action_id;
    f.host_owned = req_.action->host_owned;
    f.source_history = req_.action->source;
    return f;
  }
  // The pipeline origin handed to processing; for actions also sets the action category.
  PipelineOrigin OriginAndCategory();
  void FinishWithEffect(ActionEffect effect, const TraceEnd& action_end);
  void PrepareDirectoryStep();
  void Finish();
  void Report(const Outcome& outcome);

  Core& core_;
  LifecycleController& life_;
  base::Context ctx_;  // the innermost span's context
  std::shared_ptr<SubmissionEntry> entry_;
  std::shared_ptr<ContentObj> content_;  // the one reference this run holds
  SubmitRequest req_;
  std::string kind_;
  std::string category_;  // actions only
  ActionAuditRecord action_audit_;
  AuditIds ids_;
  std::string block_reason_;
  bool cross_network_blocked_ = false;
  std::optional<Error> dir_prep_err_;
  std::optional<base::Error> err_;
  std::string history_id_;
  DispatchOutcome sent_;
};

PipelineOrigin SubmissionRun::OriginAndCategory() {
  PipelineOrigin origin;
  if (action()) {
    origin.kind = "action";
    origin.plugin_id = req_.action->plugin_id;
    category_ = req_.action->host_owned || req_.action->plugin_id.starts_with("builtin.")
                    ? "builtin"
                    : "external";
  } else if (req_.origin == origins::kClipboard || req_.origin == origins::kAutomatic) {
    origin.kind = "local_system";
  } else {
    origin.kind = "explicit";
  }
  return origin;
}

void SubmissionRun::Run() {
  // The run is traced under the caller's request; what it carries and where it came from decide
  // the content kind, the origin handed to processing and, for actions, the action category.
  if (req_.trace_ctx) ctx_ = core_.hooks.InheritTrace(ctx_, *req_.trace_ctx);
  kind_ = ApplyContentKind(content_.get());
  const PipelineOrigin origin = OriginAndCategory();

  // An action runs under a span of its own; a clipboard capture is traced as an observation.
  TraceEnd outer_end;
  if (action() || req_.origin == origins::kClipboard) {
    TraceSpanSpec spec;
    spec.name = action() ? "zuvi.action" : "zuvi.observe";
    spec.content_kind = kind_;
    auto [c, end] = core_.hooks.StartSpan(ctx_, spec);
    ctx_ = c;
    outer_end = std::move(end);
  }
  if (action()) {
    action_audit_.generation = entry_->audit_gen;
    action_audit_.admitted_ms = entry_->started_ms;
    auto produced = core_.nb.pipeline->ProduceAction(ctx_, *req_.action, action_audit_);
    if (!produced) {
      Fail(produced.error());
    } else if (produced->content) {
      content_ = std::move(produced->content);
      kind_ = ApplyContentKind(content_.get());
    } else if (produced->effect) {
      // An effect ends the run here; nothing is stored, sent or logged.
      FinishWithEffect(std::move(*produced->effect), outer_end);
      return;
    } else {
      Fail(NewErr(codes::kInternal, "internal error"));
    }
  }

  // The commit span covers everything after the action, unless the action failed.
  TraceEnd commit_end;
  if (!err_) {
    TraceSpanSpec spec;
    spec.name = "zuvi.commit";
    spec.content_kind = kind_;
    auto [c, end] = core_.hooks.StartSpan(ctx_, spec);
    ctx_ = c;
    commit_end = std::move(end);
  }

  // A history send loads the stored item, which comes with its own reference.
  if (!err_ && history_send()) {
    auto loaded = core_.history_content->Load(req_.history, true);
    if (loaded) {
      content_ = std::move(*loaded);
      kind_ = ApplyContentKind(content_.get());
    } else {
      Fail(loaded.error());
    }
  }

  // The submission's audit trace and attempt (both empty without an audit trail).
  if (!err_) ids_ = core_.nb.audit->StartSubmission(entry_->audit_gen, content_.get(), req_);

  // A live folder becomes a snapshot before anything reads it.
  if (!err_ && HasDirectoryReference(content_.get())) PrepareDirectoryStep();

  // Processing (a history send is sent as stored, not processed again). The stage is set even
  // after a failure; it then lasts only until the entry finishes as failed.
  core_.submissions->SetStage(*entry_, "processing");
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
        verdict = std::move(*processed);
        if (action()) verdict.persist = true;
        ProcessingAudit audit;
        audit.processors = &verdict.processors;
        audit.persist = verdict.persist;
        audit.sync = pc.policy.sync;
        audit.tags = &pc.policy.tags;
        audit.expire_after_ms = pc.policy.expire_after_ms;
        block_reason_ = core_.nb.audit->RecordProcessing(ids_.trace_id, audit);
      } else {
        DropContent();
        Fail(processed.error());
      }
    }
  }

  // Storing and dispatch run under the commit gate, which a stopping run drains; a submission
  // whose context ended while it waited for the gate fails here.
  std::shared_lock<std::shared_mutex> gate;
  if (!err_) {
    gate = std::shared_lock<std::shared_mutex>(life_.commit_gate());
    if (ctx_.Done()) {
      DropContent();
      Fail(CtxErr(ctx_.Err().error()));
    }
  }
  const bool past_gate = gate.owns_lock() && !err_;
  // Store the item (a history send keeps the ID of the item it sends).
  bool stored = false;
  std::optional<Error> commit_err;
  if (past_gate && verdict.persist) {
    auto persisted = core_.writer->Persist(ctx_, pc, std::nullopt, false, entry_->audit_gen);
    if (persisted) {
      history_id_ = std::move(*persisted);
      stored = true;
    } else {
      Fail(persisted.error());
      commit_err = ErrRecord();
    }
  } else if (past_gate && history_send()) {
    history_id_ = req_.history;
  }
  // The commit stage of the trace, stored or not.
  if (past_gate && !history_send()) {
    core_.nb.audit->RecordCommit(ids_.trace_id, stored ? history_id_ : std::string(), stored,
                                 commit_err, block_reason_);
  }
  // Enrichment and the action cue of a stored item.
  if (stored) {
    core_.nb.pipeline->EnqueueCommitEnrichment(entry_->audit_gen, history_id_,
                                               EnrichmentKindOf(pc.item.type), pc.policy.tags);
    if (!req_.suppress_cue) core_.nb.pipeline->PublishCue(history_id_, pc);
  }
  // The stored output of an action is a child of the action's trace.
  std::string child_trace;
  if (stored && action() && !ids_.trace_id.empty()) {
    core_.nb.audit->SetParentTrace(ids_.trace_id, action_audit_.trace_id);
    child_trace = ids_.trace_id;
  }
  // Dispatch. A failed dispatch of a stored item leaves the item committed with sync disposition
  // "failed"; content that was not stored fails with it. A sync that started no operation is
  // recorded as skipped for a stored item or a history send.
  if (!err_ && past_gate) {
    DispatchInput in;
    in.pc = &pc;
    in.req = &req_;
    in.hash = entry_->hash;
    in.history_id = history_id_;
    in.persisted = verdict.persist;
    in.policy_sync = pc.policy.sync;
    in.trace_id = ids_.trace_id;
    in.attempt_id = ids_.attempt_id;
    in.cross_network_file_blocked = cross_network_blocked_;
    in.directory_preparation_err = dir_prep_err_;
    auto dispatched = core_.nb.dispatch->DispatchProcessed(ctx_, in);
    if (dispatched) {
      sent_ = std::move(*dispatched);
    } else if (verdict.persist) {
      sent_.disposition = std::string(dispositions::kFailed);
      sent_.sync_error = ErrorOf(dispatched.error());
    } else {
      Fail(dispatched.error());
    }
    if (!err_ && sent_.operation_id.empty() && (stored || history_send())) {
      const bool barred = cross_network_blocked_ || sent_.cross_network_file_blocked;
      const std::string_view reason = sent_.disposition == dispositions::kPolicyFiltered && barred
                                          ? kLargeFileBlocked
                                          : block_reason_;
      core_.nb.audit->RecordSyncSkipped(ids_, sent_.disposition, sent_.sync_error, req_, reason);
    }
  }
  // The run's reference goes (dispatch took its own for a send).
  if (past_gate) DropContent();
  // The action's outcome; its error counts only when no history item came out.
  if (action()) {
    ActionAuditFinish finish = ActionFinish();
    finish.child_trace_id = child_trace;
    if (history_id_.empty()) finish.error = ErrRecord();
    core_.nb.audit->FinishAction(finish);
  }
  // Link the item to its send and record the per-target state.
  if (!history_id_.empty() && !err_) {
    core_.sync_state->Link(history_id_, sent_.operation_id, sent_.results);
    if (!history_send()) core_.nb.plugins->NotifyObservers(kCommittedEvent, {history_id_});
  }

  // End the spans with the run's outcome.
  const Outcome outcome = DiagnosticOutcome(err_ ? &*err_ : nullptr);
  TraceSpanFinish span_end;
  span_end.result = outcome.result;
  span_end.code = outcome.code;
  span_end.content_kind = kind_;
  if (commit_end) commit_end(span_end);
  span_end.action_category = category_;
  if (outer_end) outer_end(span_end);
  // Finish the entry (waiters wake), then release the gate before the reports.
  Finish();
  if (gate.owns_lock()) gate.unlock();
  Report(outcome);
}

void SubmissionRun::FinishWithEffect(ActionEffect effect, const TraceEnd& action_end) {
  kind_ = "unknown";
  core_.nb.audit->FinishAction(ActionFinish());
  const Outcome outcome{"succeeded", ""};
  if (action_end) {
    TraceSpanFinish span_end;
    span_end.result = outcome.result;
    span_end.content_kind = kind_;
    span_end.action_category = category_;
    action_end(span_end);
  }
  {
    std::lock_guard lock(core_.mu());
    SubmissionEntry& e = *entry_;
    e.item.clear();
    e.stage = "complete";
    e.effect = std::move(effect);
    e.finished = true;
    e.finished_ms = core_.clock->Now();
    e.done->Set();
  }
  ProductEvent ev;
  ev.name = "action_completed";
  ev.result = outcome.result;
  ev.content_kind = kind_;
  ev.action_category = category_;
  core_.hooks.EmitProductEvent(ctx_, std::move(ev));
  const int64_t elapsed_ms = core_.clock->Now() - entry_->started_ms;
  core_.hooks.Diagnostic(
      ctx_, DiagnosticRecord{"commit", outcome.result, "none", kind_, "", elapsed_ms * 1000000});
  entry_->cancel();
}

void SubmissionRun::PrepareDirectoryStep() {
  SyncSettings sync;
  {
    std::lock_guard lock(core_.mu());
    sync = core_.settings.value.sync;
  }
  const bool explicit_origin = req_.origin == origins::kExplicit;
  const bool automatic = !req_.local_only && sync.enabled && sync.files && sync.automatic &&
                         sync.directories.automatic;
  if (!explicit_origin && !automatic) return;
  auto prepared = core_.directory_snapshots->Prepare(ctx_, *content_, [this](std::string_view stage) {
    core_.submissions->SetStage(*entry_, stage);
  });
  if (prepared) {
    DropContent();
    content_ = std::move(*prepared);
    return;
  }
  const base::Error& err = prepared.error();
  const Error rec = ErrorOf(err);
  // A folder too large to snapshot can still go straight to chosen devices over LAN direct.
  const bool to_chosen_devices = req_.device_ids && !req_.device_ids->empty();
  if (rec.code == codes::kLimitExceeded && explicit_origin && !req_.restored && !action() &&
      to_chosen_devices && sync.lan_direct.enabled) {
    dir_prep_err_ = rec;
    return;
  }
  // An automatic capture keeps the reference and is still stored; only its sync suffers.
  if (!explicit_origin && !ctx_.Done()) {
    dir_prep_err_ = rec;
    if (IsShared(err, ErrCrossNetworkLimit())) cross_network_blocked_ = true;
    return;
  }
  DropContent();
  Fail(err);
}

void SubmissionRun::Finish() {
  std::lock_guard lock(core_.mu());
  SubmissionEntry& e = *entry_;
  if (!sent_.operation_id.empty()) {
    e.stage = "sending";
  } else {
    e.stage = err_ ? "failed" : "complete";
  }
  // An item stored before a later step failed is still named, so the caller can find it.
  e.history = history_id_;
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
  // The product event and the diagnostic record. An explicit submission without a send operation
  // reports its sync failure's code in both, while its diagnostic result stays the run's.
  std::string code = outcome.code;
  if (action()) {
    ProductEvent ev;
    ev.name = "action_completed";
    ev.result = outcome.result;
    ev.code = outcome.code;
    ev.content_kind = kind_;
    ev.action_category = category_;
    core_.hooks.EmitProductEvent(ctx_, std::move(ev));
  } else if (req_.origin == origins::kExplicit && sent_.operation_id.empty()) {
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
  // The log.
  if (err_) {
    core_.hooks.LogPipelineFailure("commit", outcome.result, "none", kind_, outcome.code);
  } else {
    core_.hooks.Logf(base::LogLevel::kDebug, "pipeline.completed",
                     {{"stage", "commit"}, {"result", "succeeded"}});
  }
  // A submission without a send operation is over; one with a send keeps its context for it.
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
