#include "engine/submit/submissions.h"

#include <mutex>
#include <utility>

#include "base/random.h"
#include "engine/content/content_hash.h"
#include "engine/content/content_store.h"
#include "engine/submit/operations.h"
#include "engine/submit/submit_gate.h"

namespace zuvi::engine {
namespace {

void AddSep(ContentSha256& h, std::string_view text) {
  static constexpr uint8_t kNul[1] = {0};
  h.Update(std::span<const uint8_t>(kNul, 1));
  h.Update(text);
}

void AddLists(ContentSha256& h, const SubmitRequest& req) {
  if (req.backend_ids) {
    AddSep(h, "backends");
    for (const std::string& id : *req.backend_ids) AddSep(h, id);
  }
  if (req.device_ids) {
    AddSep(h, "devices");
    for (const std::string& id : *req.device_ids) AddSep(h, id);
  }
}

}  // namespace

std::string CombineDispositions(const std::vector<BackendSubmissionResult>& results) {
  static constexpr std::string_view kOrder[] = {dispositions::kQueued, dispositions::kFailed,
                                                dispositions::kDisabled, dispositions::kNoTargets,
                                                dispositions::kPolicyFiltered};
  for (std::string_view d : kOrder) {
    for (const BackendSubmissionResult& r : results) {
      if (r.disposition == d) return std::string(d);
    }
  }
  return {};
}

bool ValidCallerRequestID(std::string_view request_id) {
  return !request_id.empty() && !request_id.starts_with("obs:") && !request_id.starts_with("recv:");
}

Digest SubmissionHash(const SubmitRequest& req) {
  if (req.origin == origins::kAutomatic) return req.automatic_hash;
  ContentSha256 h;
  if (!req.history.empty()) {
    h.Update("history");
    AddSep(h, req.history);
    AddLists(h, req);
    return h.Final();
  }
  if (req.action) {
    h.Update("action");
    AddSep(h, req.action->Key());
    AddSep(h, req.action->source);
    return h.Final();
  }
  h.Update("submit");
  AddSep(h, req.lease_id);
  AddSep(h, req.origin);
  AddLists(h, req);
  if (req.local_only) AddSep(h, "local");
  if (req.suppress_cue) AddSep(h, "nocue");
  return h.Final();
}

SubmissionRegistry::SubmissionRegistry(base::RankedMutex& mu, base::Clock& clock,
                                       std::string instance_id, const ResourcePolicy& res,
                                       ContentStore& content, OperationTable& ops, SubmitGate& gate,
                                       SubmitNeighbours& nb)
    : mu_(mu),
      clock_(clock),
      instance_id_(std::move(instance_id)),
      res_(res),
      content_(content),
      ops_(ops),
      gate_(gate),
      nb_(nb) {}

void SubmissionRegistry::PruneLocked(int64_t now_ms) {
  auto& entries = entries_;
  for (auto it = entries.begin(); it != entries.end();) {
    SubmissionEntry& e = *it->second;
    if (e.finished && now_ms - e.finished_ms >= res_.submission_ttl_ms) {
      if (e.cancel) e.cancel();
      it = entries.erase(it);
    } else {
      ++it;
    }
  }
}

bool SubmissionRegistry::MakeRoomLocked() {
  auto& entries = entries_;
  if (entries.size() < static_cast<size_t>(res_.max_submissions)) return true;
  auto oldest = entries.end();
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (!it->second->finished) continue;
    if (oldest == entries.end() || it->second->finished_ms < oldest->second->finished_ms) {
      oldest = it;
    }
  }
  if (oldest == entries.end()) return false;
  entries.erase(oldest);
  return true;
}

std::shared_ptr<SubmissionEntry> SubmissionRegistry::FindLocked(std::string_view request_id) const {
  auto it = entries_.find(request_id);
  return it == entries_.end() ? nullptr : it->second;
}

void SubmissionRegistry::AddLocked(const std::string& request_id,
                                   std::shared_ptr<SubmissionEntry> entry) {
  entries_.insert_or_assign(request_id, std::move(entry));
}

base::Result<std::shared_ptr<SubmissionEntry>> SubmissionRegistry::FindSubmissionLocked(
    std::string_view request_id, std::string_view history_id, int64_t now_ms, const Digest& hash) {
  PruneLocked(now_ms);
  if (auto it = entries_.find(request_id); it != entries_.end()) {
    if (it->second->hash != hash) return Fail(codes::kConflict, kRequestIDConflict);
    return it->second;
  }
  ops_.PruneLocked();
  std::shared_ptr<OpEntry> op = ops_.FindRequestLocked(request_id);
  if (!op) return std::shared_ptr<SubmissionEntry>();
  if (op->op.kind != operation_kinds::kSend || op->hash != hash) {
    return Fail(codes::kConflict, kRequestIDConflict);
  }
  // The entry is gone but its send still answers: a finished, unregistered replay.
  auto e = std::make_shared<SubmissionEntry>();
  e->hash = hash;
  e->history = std::string(history_id);
  e->id = op->op.id;
  e->disp = std::string(dispositions::kQueued);
  e->finished = true;
  e->finished_ms = now_ms;
  e->done->Set();
  return e;
}

std::pair<base::Context, std::function<void()>> SubmissionContext(const base::Context& base,
                                                                  const base::Context& caller) {
  // The cancel function may run on several threads at once (a run ending, a prune, a caller's
  // cancel); the handle is stopped under its own lock.
  struct Binding {
    std::mutex mu;
    base::CallbackHandle handle;
  };
  auto [child, cancel] = base::WithCancel(base);
  auto binding = std::make_shared<Binding>();
  binding->handle = caller.OnDone([cancel] { cancel(); });
  return {child, [binding, cancel] {
            {
              std::lock_guard lock(binding->mu);
              binding->handle.Stop();
            }
            cancel();
          }};
}

void SubmissionRegistry::SetStage(SubmissionEntry& entry, std::string_view stage) {
  std::lock_guard lock(mu_);
  entry.stage = std::string(stage);
}

SubmissionResult ResultOf(const SubmissionEntry& entry, std::string_view request_id) {
  SubmissionResult r;
  r.stage = entry.stage;
  r.request_id = std::string(request_id);
  r.phase = std::string(submission_phases::kProcessing);
  r.item_id = entry.item;
  if (!entry.finished) return r;
  if (entry.err) {
    r.phase = std::string(submission_phases::kFailed);
    r.error = ErrorOf(*entry.err);
    return r;
  }
  r.phase = std::string(submission_phases::kCommitted);
  r.history_id = entry.history;
  r.sync_disposition = entry.disp;
  r.operation_id = entry.id;
  r.sync_error = entry.sync_err;
  r.backend_results = entry.results;
  return r;
}

std::optional<base::Error> LegacyErr(const SubmissionEntry& entry) {
  if (entry.err) return *entry.err;
  if (entry.disp.empty() || entry.disp == dispositions::kQueued) return std::nullopt;
  if (entry.disp == dispositions::kNoTargets) {
    return NewErr(codes::kNoTargets, "no paired device is connected");
  }
  if (entry.disp == dispositions::kFailed) {
    if (entry.sync_err) return ToStatus(*entry.sync_err);
    return std::nullopt;
  }
  return NewErr(codes::kSyncDisabled, "sync is disabled for this content");
}

base::Result<std::shared_ptr<SubmissionEntry>> SubmissionRegistry::StartSubmissionLocked(
    const base::Context& ctx, SubmitRequest req) {
  if (req.request_id.empty()) return Fail(codes::kInvalidArgument, "RequestID is required");
  const Digest hash = SubmissionHash(req);
  const int64_t now = clock_.Now();
  ZUVI_ASSIGN_OR_RETURN(std::shared_ptr<SubmissionEntry> existing,
                        FindSubmissionLocked(req.request_id, req.history, now, hash));
  if (existing) {
    if (existing->cancel && req.origin != origins::kClipboard) {
      // cancel is fixed at admission, so the callback may read it without the lock.
      std::weak_ptr<SubmissionEntry> weak = existing;
      existing->bindings.push_back(ctx.OnDone([weak] {
        if (auto e = weak.lock()) e->cancel();
      }));
    }
    return existing;
  }
  if (ctx.Done()) return base::Err(CtxErr(ctx.Err().error()));
  const SubmitRunState state = gate_.RunStateLocked();
  const std::optional<base::Context>& run_ctx = state.run_ctx;
  if (!state.running || (!run_ctx && !state.suspended)) {
    return Fail(codes::kInvalidState, "the engine is not running");
  }
  if (state.suspended || !run_ctx) {
    return Fail(codes::kSuspended, "the host suspended networking");
  }
  std::shared_ptr<ContentObj> content;
  if (req.history.empty() && !req.action) {
    // An empty lease names nothing this instance issued, yet is no unissued ID either.
    if (req.lease_id.empty()) return Fail(codes::kResourceExpired, "the lease is no longer valid");
    ZUVI_ASSIGN_OR_RETURN(content, content_.LookupContent(req.lease_id, true));
  }
  if (!MakeRoomLocked()) {
    if (content) content_.Unref(*content);
    return Fail(codes::kResourceExhausted, "too many submissions in progress");
  }
  auto e = std::make_shared<SubmissionEntry>();
  e->started_ms = now;
  e->audit_gen = nb_.AuditGeneration();
  e->hash = hash;
  e->origin = req.origin;
  e->item = instance_id_ + "-" + base::RandomHex(8);
  auto [sub_ctx, sub_cancel] = SubmissionContext(*run_ctx, ctx);
  e->cancel = std::move(sub_cancel);
  AddLocked(req.request_id, e);
  gate_.AddOperation();
  nb_.StartRun(sub_ctx, e, std::move(content), std::move(req));
  return e;
}

base::Result<std::pair<std::string, std::optional<base::Error>>> WaitSubmission(
    const base::Context& ctx, const SubmissionEntry& entry) {
  if (base::Status st = entry.done->Wait(ctx); !st) return base::Err(CtxErr(st.error()));
  return std::pair<std::string, std::optional<base::Error>>{entry.id, LegacyErr(entry)};
}

base::Status WaitSubmissionResult(const base::Context& ctx, std::string_view request_id,
                                  const SubmissionEntry& entry, SubmissionResult* result) {
  *result = SubmissionResult{};
  if (base::Status st = entry.done->Wait(ctx); !st) return base::Err(CtxErr(st.error()));
  *result = ResultOf(entry, request_id);
  if (entry.err) return base::Err(*entry.err);
  return {};
}

base::Result<std::pair<std::string, std::optional<base::Error>>> SubmissionRegistry::Submit(
    const base::Context& ctx, SubmitRequest req) {
  const base::Context never = base::WithoutCancel(ctx);
  req.trace_ctx = never;
  std::shared_ptr<SubmissionEntry> entry;
  {
    std::lock_guard lock(mu_);
    ZUVI_ASSIGN_OR_RETURN(entry, StartSubmissionLocked(never, std::move(req)));
  }
  return WaitSubmission(ctx, *entry);
}

base::Status SubmissionRegistry::SubmitAction(const base::Context& ctx,
                                              std::shared_ptr<const ActionRun> run,
                                              std::string_view request_id, bool cancel_on_ctx,
                                              ActionResult* out) {
  *out = ActionResult{};
  const base::Context never = base::WithoutCancel(ctx);
  SubmitRequest req;
  req.request_id = std::string(request_id);
  req.action = std::move(run);
  req.trace_ctx = never;
  std::shared_ptr<SubmissionEntry> entry;
  {
    std::lock_guard lock(mu_);
    ZUVI_ASSIGN_OR_RETURN(entry, StartSubmissionLocked(never, std::move(req)));
    if (cancel_on_ctx && entry->cancel) {
      std::weak_ptr<SubmissionEntry> weak = entry;
      entry->bindings.push_back(ctx.OnDone([weak] {
        if (auto e = weak.lock()) e->cancel();
      }));
    }
  }
  if (base::Status st = entry->done->Wait(ctx); !st) return base::Err(CtxErr(st.error()));
  out->submission = ResultOf(*entry, request_id);
  if (entry->err) return base::Err(*entry->err);
  out->effect = entry->effect;
  return {};
}

base::Result<SubmissionResult> SubmissionRegistry::GetSubmission(const base::Context& ctx,
                                                                 std::string_view request_id) {
  if (ctx.Done()) return base::Err(CtxErr(ctx.Err().error()));
  if (!ValidCallerRequestID(request_id)) {
    return Fail(codes::kInvalidArgument, "invalid submission RequestID");
  }
  std::lock_guard lock(mu_);
  if (gate_.Closing()) return base::Err(ErrClosed());
  PruneLocked(clock_.Now());
  auto it = entries_.find(request_id);
  if (it == entries_.end()) {
    return Fail(codes::kNotFound, "no such submission (it may have expired)");
  }
  return ResultOf(*it->second, request_id);
}

base::Status SubmissionRegistry::CancelSubmission(const base::Context& ctx,
                                                  std::string_view request_id) {
  if (ctx.Done()) return base::Err(CtxErr(ctx.Err().error()));
  std::function<void()> cancel;
  {
    std::lock_guard lock(mu_);
    // A closed engine's submissions were all cancelled by the stop; refuse like every other call.
    // The ID's form is not judged: an ID no caller could have used is simply not found.
    if (gate_.Closing()) return base::Err(ErrClosed());
    auto it = entries_.find(request_id);
    if (it == entries_.end()) return Fail(codes::kNotFound, "submission not found");
    cancel = it->second->cancel;
  }
  if (cancel) cancel();
  return {};
}

}  // namespace zuvi::engine
