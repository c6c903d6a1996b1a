#include "engine/observe/observation.h"

#include <mutex>
#include <utility>

#include "engine/content/content_hash.h"
#include "engine/content/content_store.h"
#include "engine/core/error.h"
#include "engine/observe/clipboard.h"

namespace zuvi::engine {
namespace {

namespace disp = observe_dispositions;

base::Status Validate(const Observation& o) {
  const bool baseline = o.mode == observe_modes::kBaseline;
  const bool ok = !o.epoch.empty() && o.epoch.size() <= 64 && o.sequence != 0 &&
                  o.copy_id.size() <= 128 && (baseline || o.mode == observe_modes::kChange) &&
                  !(baseline && (!o.applied_token.empty() || o.local_only)) &&
                  !(o.local_only && !o.applied_token.empty());
  if (!ok) return Fail(codes::kInvalidArgument, "invalid observation");
  return {};
}

bool HasDirectoryReference(const ContentObj* c) {
  if (c == nullptr) return false;
  for (const PartRec& p : c->parts) {
    if (p.desc.mime == kDirectoryReferenceMIME) return true;
  }
  return false;
}

// Finishes a record that needs no capture, before anyone else can see it.
void FinishNow(ObsRecord& rec, std::string_view word) {
  rec.result = {std::string(word), {}, {}};
  rec.finished = true;
  rec.done->Set();
}

}  // namespace

// The state after a baseline, an echo or an empty clipboard. REQUIRES: mu held.
void Clipboard::TakeAsBaselineLocked(const Observation& o, std::string key,
                                     std::shared_ptr<ObsRecord> rec) {
  ObservationState& st = obs_;
  st.epoch = o.epoch;
  st.seq = o.sequence;
  st.baseline = std::move(key);
  st.baseline_copy_id = o.copy_id;
  st.last = std::move(rec);
}

void Clipboard::MarkTicketDirtyLocked() {
  if (ticket_) ticket_->dirty = true;
}

// A replay, a refusal, or nullptr to admit. REQUIRES: obs_mu and mu held.
base::Result<std::shared_ptr<ObsRecord>> Clipboard::CheckLocked(const Observation& o,
                                                                const Digest& digest) {
  const ObservationState& st = obs_;
  const bool same_epoch = o.epoch == st.epoch;
  if (same_epoch && st.last && st.last->seq == o.sequence) {
    if (st.last->params == digest) return st.last;
    return Fail(codes::kConflict, "that sequence number was used for another observation");
  }
  if (same_epoch) {
    if (o.sequence <= st.seq) return Fail(codes::kConflict, "stale sequence number");
    if (o.mode == observe_modes::kBaseline) {
      return Fail(codes::kInvalidArgument, "only the first observation of an epoch is a baseline");
    }
  } else if (o.mode != observe_modes::kBaseline || o.sequence != 1) {
    return Fail(codes::kInvalidArgument, "a new epoch starts with a baseline at sequence 1");
  }
  const ObserveEngineState engine = gate_.StateLocked();
  if (!engine.running) {
    return Fail(codes::kInvalidState, "the engine is not running");
  }
  if (o.mode != observe_modes::kBaseline && engine.suspended) {
    return Fail(codes::kSuspended,
                "the host suspended networking; start a new epoch when resuming");
  }
  return std::shared_ptr<ObsRecord>();
}

// Waits for the capture's submission, turns its outcome into the record's result and, when the
// capture is still the clipboard's latest state, moves the baseline to it.
void Clipboard::FinishObservation(const std::string& epoch, const std::shared_ptr<ObsRecord>& rec,
                                  const std::shared_ptr<Capture>& capture) {
  CaptureOutcome outcome = capture->Wait();
  ObservationResult result;
  result.history_id = std::move(outcome.history_id);
  std::optional<base::Error> err = std::move(outcome.err);
  if (rec->local_only && !outcome.failed) {
    result.disposition = disp::kLocalOnly;
    err.reset();
  } else if (!err) {
    result.disposition = disp::kSubmitted;
    result.operation_id = std::move(outcome.operation_id);
  } else {
    const std::string code = ErrorOf(*err).code;
    if (code == codes::kNoTargets) {
      result.disposition = disp::kNoTargets;
    } else if (code == codes::kSyncDisabled) {
      result.disposition = disp::kDisabled;
    } else if (code == codes::kLimitExceeded) {
      result.disposition = disp::kTooLarge;
    }
    if (!result.disposition.empty()) err.reset();
  }
  {
    std::lock_guard lock(mu_);
    const bool ok = !err.has_value();
    rec->result = std::move(result);
    rec->err = std::move(err);
    rec->finished = true;
    ObservationState& st = obs_;
    const ObserveEngineState engine = gate_.StateLocked();
    if (ok && st.last == rec && st.epoch == epoch && st.seq == rec->seq && engine.running &&
        !engine.suspended) {
      st.baseline = rec->key;
      st.baseline_copy_id = rec->copy_id;
    }
    rec->done->Set();
  }
  gate_.OperationDone();
}

// Starts the capture of a changed clipboard. REQUIRES: obs_mu and mu held.
base::Result<std::shared_ptr<ObsRecord>> Clipboard::StartCaptureLocked(
    const base::Context& ctx, const ContentObj& content, std::shared_ptr<ObsRecord> rec,
    const Observation& o) {
  CaptureRequest req;
  req.request_id = "obs:" + instance_id_ + ":" + o.epoch + ":" + std::to_string(o.sequence);
  req.lease_id = o.lease_id;
  req.local_only = o.local_only;
  req.trace_ctx = ctx;
  const base::Context run_ctx = o.cancel_on_context ? ctx : base::Context::Background(clock_);
  ZUVI_ASSIGN_OR_RETURN(std::shared_ptr<Capture> capture,
                        nb_.StartCaptureLocked(run_ctx, std::move(req)));
  const SyncSettings& sync = gate_.StateLocked().settings->sync;
  if (!o.local_only && HasDirectoryReference(&content) && sync.enabled && sync.files &&
      sync.automatic && sync.directories.automatic) {
    rec->directory_cancel = capture->Canceller();
  }
  MarkTicketDirtyLocked();
  obs_.epoch = o.epoch;
  obs_.seq = o.sequence;
  obs_.last = rec;
  gate_.AddOperation();
  tasks_.Spawn([this, epoch = o.epoch, rec, capture] { FinishObservation(epoch, rec, capture); });
  return rec;
}

// The leased content, looked up with a reference before the engine locks are taken, because its
// content key may read staged or host files. A lease error only counts once the observation is
// admitted (a replay needs no lease: the host may have released it).
struct Clipboard::Looked {
  base::Result<std::shared_ptr<ContentObj>> content = std::shared_ptr<ContentObj>();
  std::string key;
};

// Admits the observation: a replayed, joined or new record, or a refusal that changed nothing.
// REQUIRES: obs_mu and mu held.
base::Result<std::shared_ptr<ObsRecord>> Clipboard::AdmitLocked(const base::Context& ctx,
                                                                const Observation& o,
                                                                const Looked& looked) {
  const Digest digest = ObservationDigest(o);
  ZUVI_ASSIGN_OR_RETURN(std::shared_ptr<ObsRecord> replay, CheckLocked(o, digest));
  if (replay) return replay;
  if (!looked.content) return base::Err(looked.content.error());
  const ContentObj* content = looked.content->get();
  std::string key = looked.key;

  ObservationState& st = obs_;
  const std::shared_ptr<ObsRecord> last = st.last;
  const bool pending = last && !last->finished;
  const bool superseding =
      pending && (key != last->key || (!o.copy_id.empty() && o.copy_id != last->copy_id));
  if (superseding && last->directory_cancel) last->directory_cancel();

  auto rec = std::make_shared<ObsRecord>();
  rec->seq = o.sequence;
  rec->params = digest;
  rec->key = key;
  rec->copy_id = o.copy_id;
  rec->local_only = o.local_only;

  if (o.mode == observe_modes::kBaseline) {
    KillTicketLocked();
    FinishNow(*rec, disp::kBaseline);
    TakeAsBaselineLocked(o, std::move(key), rec);
    return rec;
  }
  if (!o.applied_token.empty()) {
    if (!ticket_ || ticket_->token != o.applied_token || ticket_->dead()) {
      return Fail(codes::kConflict, "that apply token is not current");
    }
    FinishNow(*rec, disp::kEcho);
    TakeAsBaselineLocked(o, std::move(key), rec);
    return rec;
  }
  if (pending && !superseding && !o.copy_id.empty()) {
    if (o.local_only != last->local_only) {
      return Fail(codes::kConflict, "that copy is already being observed under another policy");
    }
    st.seq = o.sequence;
    last->seq = o.sequence;
    last->params = digest;
    return last;
  }
  const bool change = key != st.baseline || superseding ||
                      (!o.copy_id.empty() && o.copy_id != st.baseline_copy_id) ||
                      (o.local_only && o.copy_id.empty());
  if (change && content != nullptr) {
    return StartCaptureLocked(ctx, *content, std::move(rec), o);
  }
  if (change) {
    MarkTicketDirtyLocked();
    FinishNow(*rec, disp::kEmpty);
    TakeAsBaselineLocked(o, "", rec);
    return rec;
  }
  FinishNow(*rec, disp::kUnchanged);
  st.epoch = o.epoch;
  st.seq = o.sequence;
  st.baseline = std::move(key);
  if (!o.copy_id.empty()) st.baseline_copy_id = o.copy_id;
  st.last = rec;
  return rec;
}

base::Result<ObservationResult> Clipboard::Observe(const base::Context& ctx, const Observation& o) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, gate_.Enter(ctx));
  ZUVI_RETURN_IF_ERROR(Validate(o));

  Looked looked;
  looked.content = content_.LookupContent(o.lease_id, true);
  const ContentObj* held = looked.content ? looked.content->get() : nullptr;
  looked.key = ContentKey(held);
  const bool directory = HasDirectoryReference(held);

  base::Result<std::shared_ptr<ObsRecord>> admitted = std::shared_ptr<ObsRecord>();
  bool made_here = false;
  bool finished = false;
  std::string word;
  {
    std::lock_guard obs_lock(obs_mu_);
    std::lock_guard lock(mu_);
    const std::shared_ptr<ObsRecord> noted = obs_.last;
    admitted = AdmitLocked(ctx, o, looked);
    if (admitted) {
      const ObsRecord& rec = **admitted;
      made_here = *admitted != noted;
      finished = rec.finished;
      word = rec.result.disposition;
    }
  }
  // The capture took its own reference; the one taken for the lookup goes now, outside the locks.
  if (held != nullptr) content_.Unref(*looked.content->get());

  if (made_here) {
    std::string result;
    if (!finished) {
      result = "accepted";
    } else if (word == disp::kEcho) {
      result = "loop_prevented";
    } else if (word == disp::kBaseline) {
      result = "baseline";
    }
    if (!result.empty()) {
      DiagnosticRecord record;
      record.stage = "observe";
      record.result = std::move(result);
      record.backend = "none";
      record.content_kind = "unknown";
      hooks_.Diagnostic(ctx, record);
    }
  }
  if (!admitted) return base::Err(admitted.error());
  const std::shared_ptr<ObsRecord>& rec = *admitted;
  if (!finished && directory) return ObservationResult{std::string(disp::kPreparing), {}, {}};
  if (base::Status st = rec->done->Wait(ctx); !st) return base::Err(CtxErr(st.error()));
  if (rec->err) return base::Err(*rec->err);
  return rec->result;
}

ObservationTasks::~ObservationTasks() {
  std::list<Task> tasks;
  {
    std::lock_guard lock(mu_);
    tasks.swap(tasks_);
  }
  // The jthreads join as the list goes.
}

void ObservationTasks::Spawn(std::function<void()> fn) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(mu_);
  tasks_.remove_if([](const Task& t) { return t.ended->load(std::memory_order_acquire); });
  tasks_.push_back({ended, std::jthread([fn = std::move(fn), ended] {
                      fn();
                      ended->store(true, std::memory_order_release);
                    })});
}

Digest ObservationDigest(const Observation& o) {
  ContentSha256 h;
  h.UpdateFields({o.mode, o.lease_id, o.applied_token, o.copy_id,
                  std::string_view(o.local_only ? "true" : "false")});
  return h.Final();
}

base::Result<ObservationResult> Clipboard::ObserveClipboard(const base::Context& ctx,
                                                            const Observation& obs) {
  auto result = Observe(ctx, obs);
  EmitCancelledApply(ctx);
  return result;
}

}  // namespace zuvi::engine
