#include "engine/observation.h"

#include <utility>

#include "engine/content/content_hash.h"
#include "engine/content/content_store.h"
#include "engine/core.h"
#include "engine/core/error.h"
#include "engine/lifecycle.h"
#include "engine/submit/submissions.h"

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

// The state after a baseline, an echo or an empty clipboard. REQUIRES: mu held.
void TakeAsBaselineLocked(Core& core, const Observation& o, std::string key,
                          std::shared_ptr<ObsRecord> rec) {
  ObservationState& st = core.obs;
  st.epoch = o.epoch;
  st.seq = o.sequence;
  st.baseline = std::move(key);
  st.baseline_copy_id = o.copy_id;
  st.last = std::move(rec);
}

void MarkTicketDirtyLocked(Core& core) {
  if (core.ticket) core.ticket->dirty = true;
}

// A replay, a refusal, or nullptr to admit. REQUIRES: obs_mu and mu held.
base::Result<std::shared_ptr<ObsRecord>> CheckLocked(Core& core, const Observation& o,
                                                     const Digest& digest) {
  const ObservationState& st = core.obs;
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
  if (core.life != Lifecycle::kRunning) {
    return Fail(codes::kInvalidState, "the engine is not running");
  }
  if (o.mode != observe_modes::kBaseline && core.runtime == RuntimeState::kSuspended) {
    return Fail(codes::kSuspended,
                "the host suspended networking; start a new epoch when resuming");
  }
  return std::shared_ptr<ObsRecord>();
}

// Waits for the capture's submission, turns its outcome into the record's result and, when the
// capture is still the clipboard's latest state, moves the baseline to it.
void FinishObservation(Core& core, LifecycleController& life, const std::string& epoch,
                       const std::shared_ptr<ObsRecord>& rec,
                       const std::shared_ptr<SubmissionEntry>& entry) {
  (void)entry->done->Wait(base::Context::Background(*core.clock));
  ObservationResult result;
  result.history_id = entry->history;
  std::optional<base::Error> err = LegacyErr(*entry);
  if (rec->local_only && !entry->err) {
    result.disposition = disp::kLocalOnly;
    err.reset();
  } else if (!err) {
    result.disposition = disp::kSubmitted;
    result.operation_id = entry->id;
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
    std::lock_guard lock(core.mu());
    const bool ok = !err.has_value();
    rec->result = std::move(result);
    rec->err = std::move(err);
    rec->finished = true;
    ObservationState& st = core.obs;
    if (ok && st.last == rec && st.epoch == epoch && st.seq == rec->seq &&
        core.life == Lifecycle::kRunning && core.runtime == RuntimeState::kActive) {
      st.baseline = rec->key;
      st.baseline_copy_id = rec->copy_id;
    }
    rec->done->Set();
  }
  life.OperationDone();
}

// Starts the capture of a changed clipboard. REQUIRES: obs_mu and mu held.
base::Result<std::shared_ptr<ObsRecord>> StartCaptureLocked(Core& core, LifecycleController& life,
                                                            const base::Context& ctx,
                                                            const ContentObj& content,
                                                            std::shared_ptr<ObsRecord> rec,
                                                            const Observation& o) {
  SubmitRequest req;
  req.request_id = "obs:" + core.instance_id + ":" + o.epoch + ":" + std::to_string(o.sequence);
  req.lease_id = o.lease_id;
  req.origin = origins::kClipboard;
  req.local_only = o.local_only;
  req.trace_ctx = ctx;
  const base::Context run_ctx = o.cancel_on_context ? ctx : base::Context::Background(*core.clock);
  ZUVI_ASSIGN_OR_RETURN(std::shared_ptr<SubmissionEntry> entry,
                        core.submissions->StartSubmissionLocked(run_ctx, std::move(req)));
  const SyncSettings& sync = core.settings.value.sync;
  if (!o.local_only && HasDirectoryReference(&content) && sync.enabled && sync.files &&
      sync.automatic && sync.directories.automatic) {
    rec->directory_cancel = entry->cancel;
  }
  MarkTicketDirtyLocked(core);
  core.obs.epoch = o.epoch;
  core.obs.seq = o.sequence;
  core.obs.last = rec;
  life.AddOperation();
  core.obs_tasks.Spawn([&core, &life, epoch = o.epoch, rec, entry] {
    FinishObservation(core, life, epoch, rec, entry);
  });
  return rec;
}

// The leased content, looked up with a reference before the engine locks are taken, because its
// content key may read staged or host files. A lease error only counts once the observation is
// admitted (a replay needs no lease: the host may have released it).
struct Looked {
  base::Result<std::shared_ptr<ContentObj>> content = std::shared_ptr<ContentObj>();
  std::string key;
};

// Admits the observation: a replayed, joined or new record, or a refusal that changed nothing.
// REQUIRES: obs_mu and mu held.
base::Result<std::shared_ptr<ObsRecord>> AdmitLocked(Core& core, LifecycleController& life,
                                                     const base::Context& ctx, const Observation& o,
                                                     const Looked& looked) {
  const Digest digest = ObservationDigest(o);
  ZUVI_ASSIGN_OR_RETURN(std::shared_ptr<ObsRecord> replay, CheckLocked(core, o, digest));
  if (replay) return replay;
  if (!looked.content) return base::Err(looked.content.error());
  const ContentObj* content = looked.content->get();
  std::string key = looked.key;

  ObservationState& st = core.obs;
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
    KillTicketLocked(core);
    FinishNow(*rec, disp::kBaseline);
    TakeAsBaselineLocked(core, o, std::move(key), rec);
    return rec;
  }
  if (!o.applied_token.empty()) {
    if (!core.ticket || core.ticket->token != o.applied_token || core.ticket->dead()) {
      return Fail(codes::kConflict, "that apply token is not current");
    }
    FinishNow(*rec, disp::kEcho);
    TakeAsBaselineLocked(core, o, std::move(key), rec);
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
    return StartCaptureLocked(core, life, ctx, *content, std::move(rec), o);
  }
  if (change) {
    MarkTicketDirtyLocked(core);
    FinishNow(*rec, disp::kEmpty);
    TakeAsBaselineLocked(core, o, "", rec);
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

base::Result<ObservationResult> Observe(Core& core, LifecycleController& life,
                                        const base::Context& ctx, const Observation& o) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life.Enter(ctx));
  ZUVI_RETURN_IF_ERROR(Validate(o));

  Looked looked;
  looked.content = core.content->LookupContent(o.lease_id, true);
  const ContentObj* held = looked.content ? looked.content->get() : nullptr;
  looked.key = ContentKey(held);
  const bool directory = HasDirectoryReference(held);

  base::Result<std::shared_ptr<ObsRecord>> admitted = std::shared_ptr<ObsRecord>();
  bool made_here = false;
  bool finished = false;
  std::string word;
  {
    std::lock_guard obs_lock(core.obs_mu);
    std::lock_guard lock(core.mu());
    const std::shared_ptr<ObsRecord> noted = core.obs.last;
    admitted = AdmitLocked(core, life, ctx, o, looked);
    if (admitted) {
      const ObsRecord& rec = **admitted;
      made_here = *admitted != noted;
      finished = rec.finished;
      word = rec.result.disposition;
    }
  }
  // The capture took its own reference; the one taken for the lookup goes now, outside the locks.
  if (held != nullptr) core.content->Unref(*looked.content->get());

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
      core.hooks.Diagnostic(ctx, record);
    }
  }
  if (!admitted) return base::Err(admitted.error());
  const std::shared_ptr<ObsRecord>& rec = *admitted;
  if (!finished && directory) return ObservationResult{std::string(disp::kPreparing), {}, {}};
  if (base::Status st = rec->done->Wait(ctx); !st) return base::Err(CtxErr(st.error()));
  if (rec->err) return base::Err(*rec->err);
  return rec->result;
}

}  // namespace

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

base::Result<ObservationResult> ObserveClipboard(Core& core, LifecycleController& life,
                                                 const base::Context& ctx, const Observation& obs) {
  auto result = Observe(core, life, ctx, obs);
  EmitCancelledApplyOf(core, ctx);
  return result;
}

}  // namespace zuvi::engine
