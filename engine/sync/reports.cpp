#include "engine/sync/reports.h"

#include <mutex>
#include <utility>

#include "engine/history/sync_state.h"
#include "engine/submit/operations.h"
#include "engine/sync/send_set.h"
#include "plugin/rpc/error.h"

namespace zuvi::engine::sync {
namespace {

namespace rpc = plugin::rpc;

constexpr std::string_view kSent = "sent";
constexpr std::string_view kDiscarded = "discarded";
constexpr std::string_view kFailed = "failed";

Error Make(std::string_view code, std::string_view message, bool retryable = false) {
  Error e;
  e.code = std::string(code);
  e.message = std::string(message);
  e.retryable = retryable;
  return e;
}

bool Matches(const TargetStatus& t, const TargetKey& key) {
  return t.backend_id == key.backend && t.target_kind == key.kind && t.target_id == key.id;
}

TargetStatus* LastMatch(Operation& op, const TargetKey& key) {
  for (auto it = op.targets.rbegin(); it != op.targets.rend(); ++it) {
    if (Matches(*it, key)) return &*it;
  }
  return nullptr;
}

std::shared_ptr<OpEntry> FindSendEntryLocked(Core& core, std::string_view op_id) {
  std::shared_ptr<OpEntry> e = core.ops->FindLocked(op_id);
  if (!e || e->op.kind != operation_kinds::kSend) return nullptr;
  return e;
}

OpEntry* FindSendLocked(Core& core, std::string_view op_id) {
  return FindSendEntryLocked(core, op_id).get();
}

std::string PathKey(std::string_view backend, std::string_view kind, std::string_view id) {
  std::string k;
  k.reserve(backend.size() + kind.size() + id.size() + 2);
  k.append(backend).append(1, '\n').append(kind).append(1, '\n').append(id);
  return k;
}

// REQUIRES: core.mu() held.
void NoteProviderOwned(OpEntry& entry, const std::vector<TargetKey>& targets) {
  for (const TargetKey& k : targets) {
    if (k.provider_owned_id) entry.provider_owned.insert(PathKey(k.backend, k.kind, k.id));
  }
}

bool RememberedPath(std::string_view path) {
  return path == "direct" || path == "derp" || path == "peer_relay";
}

// The audit record of a target that just reached a final state.
struct FinalAudit {
  AuditIds ids;
  std::string op_id;
  AuditTargetKey key;
  TargetStatus status;
  std::string remembered_path;
};

// REQUIRES: core.mu() held. Null when the operation records no audit trace.
std::optional<FinalAudit> FinalAuditLocked(const OpEntry& entry, const TargetStatus& t,
                                           bool provider_owned) {
  if (entry.trace_id.empty()) return std::nullopt;
  FinalAudit f{AuditIds{entry.trace_id, entry.attempt_id},
               entry.op.id,
               AuditTargetKey{t.backend_id, t.target_kind, t.target_id, provider_owned},
               t,
               {}};
  if (auto it = entry.transport_paths.find(PathKey(t.backend_id, t.target_kind, t.target_id));
      it != entry.transport_paths.end()) {
    f.remembered_path = it->second;
  }
  return f;
}

void RecordFinal(Core& core, const std::optional<FinalAudit>& f) {
  if (!f) return;
  TargetAudit t;
  t.ids = f->ids;
  t.operation_id = f->op_id;
  t.key = f->key;
  t.route = f->status.transport_route;
  t.receipt_stage = f->status.receipt_stage;
  t.remembered_path = f->remembered_path;
  t.status = &f->status;
  core.nb.audit->RecordTargetFinal(t);
}

// A route or receipt-stage change of a target, recorded once the engine lock is released.
struct ChangeAudit {
  std::shared_ptr<OpEntry> entry;
  TargetAudit t;
};

// REQUIRES: core.mu() held. Null when the operation records no audit trace.
std::optional<ChangeAudit> ChangeAuditLocked(const std::shared_ptr<OpEntry>& entry,
                                             const TargetKey& key, const TargetStatus& t) {
  if (entry->trace_id.empty()) return std::nullopt;
  ChangeAudit c{entry, {}};
  c.t.ids = AuditIds{entry->trace_id, entry->attempt_id};
  c.t.operation_id = entry->op.id;
  c.t.key = AuditTargetKey{key.backend, key.kind, key.id, key.provider_owned_id};
  c.t.route = t.transport_route;
  c.t.receipt_stage = t.receipt_stage;
  return c;
}

// Drops the reference a completed operation handed back and ends the operation, with no lock held.
void Completed(Core& core, const std::shared_ptr<ContentObj>& released, const std::string& op_id) {
  if (!released) return;
  core.content->Unref(*released);
  core.ops->OpFinished(op_id);
}

}  // namespace

Error SendFailureLocked(const Core& core, const base::Error* cause) {
  if (cause != nullptr) {
    if (const Error* e = FindError(*cause)) return *e;
  }
  const std::string_view code = cause != nullptr ? rpc::CodeOf(*cause) : std::string_view();
  if (code == rpc::kCodeSyncDisabled) {
    return Make(codes::kSyncDisabled, "local sync policy did not allow this transfer");
  }
  if (!core.settings->ValueLocked().sync.enabled) {
    return Make(codes::kSyncDisabled, "sync was turned off during the transfer");
  }
  if (code == rpc::kCodeSourceChanged) {
    return Make(codes::kSourceChanged, "the content changed after it was added");
  }
  if (code == rpc::kCodeResourceExpired) {
    return Make(codes::kResourceExpired, "the content is no longer available");
  }
  if (core.runtime == RuntimeState::kSuspended) {
    return Make(codes::kSuspended, "the host suspended networking during the transfer");
  }
  if (code == rpc::kCodeTimeout || (cause != nullptr && cause->Is(base::kDeadlineExceeded))) {
    return Make(codes::kTimeout, "the transfer timed out", true);
  }
  if (code == rpc::kCodeCancelled || (cause != nullptr && cause->Is(base::kCanceled))) {
    return Make(codes::kCancelled, "the transfer was cancelled");
  }
  if (cause != nullptr && cause->Is(rpc::kErrConnClosed)) {
    return Make(codes::kUnavailable, "the connection ended before the content was sent", true);
  }
  return Make(codes::kUnavailable, "the transfer failed", true);
}

void ReportTargetReceipt(Core& core, std::string_view op_id, std::string_view state,
                         std::string_view receipt_stage, const base::Error* cause,
                         const TargetKey& key) {
  std::shared_ptr<ContentObj> released;
  std::string id;
  std::optional<FinalAudit> audit;
  {
    std::lock_guard lock(core.mu());
    OpEntry* entry = FindSendLocked(core, op_id);
    if (entry == nullptr) return;
    TargetStatus* t = LastMatch(entry->op, key);
    if (t == nullptr || TargetFinished(t->state)) return;
    t->state = std::string(state);
    if (!receipt_stage.empty()) t->receipt_stage = std::string(receipt_stage);
    if ((state == kSent || state == kDiscarded) && t->progress) {
      t->progress->bytes_sent = t->progress->total_bytes;
    }
    if (state == kFailed || (state == kDiscarded && cause != nullptr)) {
      t->error = SendFailureLocked(core, cause);
    }
    if (TargetFinished(t->state)) audit = FinalAuditLocked(*entry, *t, key.provider_owned_id);
    released = core.ops->RefreshOpLocked(*entry);
    id = entry->op.id;
  }
  RecordFinal(core, audit);
  Completed(core, released, id);
}

void ReportTargetRoute(Core& core, std::string_view op_id, std::string_view route,
                       const TargetKey& key) {
  if (route.empty()) return;
  std::optional<ChangeAudit> audit;
  {
    std::lock_guard lock(core.mu());
    const std::shared_ptr<OpEntry> found = FindSendEntryLocked(core, op_id);
    if (!found) return;
    OpEntry& entry = *found;
    for (TargetStatus& t : entry.op.targets) {
      if (!Matches(t, key)) continue;
      if (t.transport_route == route) return;
      t.transport_route = std::string(route);
      entry.op.updated_at_ms = core.clock->Now();
      core.events->PublishLocked({event_kinds::kOperations}, {ObjectRef{"operation", entry.op.id}});
      audit = ChangeAuditLocked(found, key, t);
      break;
    }
  }
  if (!audit) return;
  const std::string path = core.nb.audit->RecordTargetRoute(audit->t);
  if (!RememberedPath(path)) return;
  std::lock_guard lock(core.mu());
  audit->entry->transport_paths[PathKey(key.backend, key.kind, key.id)] = path;
}

void ReportTargetProgress(Core& core, std::string_view op_id, std::string_view receipt_stage,
                          int64_t bytes_sent, int64_t total_bytes, int64_t part_index,
                          int64_t part_count, const TargetKey& key) {
  std::optional<ChangeAudit> audit;
  {
    std::lock_guard lock(core.mu());
    const std::shared_ptr<OpEntry> found = FindSendEntryLocked(core, op_id);
    if (!found) return;
    OpEntry& entry = *found;
    TargetStatus* t = LastMatch(entry.op, key);
    if (t == nullptr || TargetFinished(t->state)) return;
    if (total_bytes < 0 || bytes_sent < 0 || bytes_sent > total_bytes) return;
    if (t->progress && t->progress->bytes_sent > bytes_sent) return;
    const bool stage_changed = !receipt_stage.empty() && receipt_stage != t->receipt_stage;
    if (!receipt_stage.empty()) t->receipt_stage = std::string(receipt_stage);
    t->progress = TransferProgress{bytes_sent, total_bytes, part_index, part_count};
    const int64_t now = core.clock->Now();
    entry.op.updated_at_ms = now;
    if (stage_changed || !entry.last_progress_event_ms ||
        now - *entry.last_progress_event_ms >= kProgressEventIntervalMs) {
      core.events->PublishLocked({event_kinds::kOperations}, {ObjectRef{"operation", entry.op.id}});
      entry.last_progress_event_ms = now;
    }
    if (stage_changed) audit = ChangeAuditLocked(found, key, *t);
  }
  if (audit) core.nb.audit->RecordTargetProgress(audit->t);
}

void FailPendingTargets(Core& core, std::string_view backend, const Error& err) {
  std::vector<std::pair<std::shared_ptr<ContentObj>, std::string>> done;
  std::vector<std::optional<FinalAudit>> audits;
  {
    std::lock_guard lock(core.mu());
    core.ops->ForEachLocked([&](OpEntry& entry) {
      if (entry.op.kind != operation_kinds::kSend) return;
      bool changed = false;
      for (TargetStatus& t : entry.op.targets) {
        if (t.backend_id != backend || TargetFinished(t.state)) continue;
        t.state = std::string(kFailed);
        t.error = err;
        changed = true;
        const bool provider_owned =
            entry.provider_owned.contains(PathKey(t.backend_id, t.target_kind, t.target_id));
        if (auto a = FinalAuditLocked(entry, t, provider_owned)) {
          audits.push_back(std::move(a));
        }
      }
      if (!changed) return;
      if (auto released = core.ops->RefreshOpLocked(entry))
        done.emplace_back(released, entry.op.id);
    });
  }
  for (const auto& a : audits) RecordFinal(core, a);
  for (auto& [c, id] : done) Completed(core, c, id);
}

// ---- DispatchHost ----

DispatchHost::DispatchHost(Core& core, Request req, std::shared_ptr<ContentObj> c)
    : core_(core), req_(std::move(req)), c_(std::move(c)) {}

DispatchHost::~DispatchHost() {
  // The last reference: no other thread uses the host any more, and a finished host (every
  // dispatch finishes its host) touches nothing, so a backend may keep it past the engine's end.
  if (c_) core_.content->Unref(*c_);
}

base::Status DispatchHost::Register(const std::vector<TargetKey>& targets) {
  std::string started;  // the operation this registration created
  {
    std::lock_guard lock(core_.mu());
    ZUVI_RETURN_IF_ERROR(RegisterLocked(targets, started));
  }
  if (!started.empty() && !req_.trace_id.empty()) {
    std::vector<AuditTargetKey> keys;
    keys.reserve(targets.size());
    for (const TargetKey& k : targets) {
      keys.push_back(AuditTargetKey{k.backend, k.kind, k.id, k.provider_owned_id});
    }
    core_.nb.audit->RecordOpRegistered(AuditIds{req_.trace_id, req_.attempt_id}, started,
                                       req_.submit, keys);
  }
  return {};
}

base::Status DispatchHost::RegisterLocked(const std::vector<TargetKey>& targets,
                                          std::string& started) {
  if (!op_) {
    std::vector<TargetStatus> list;
    list.reserve(targets.size());
    for (const TargetKey& k : targets) {
      TargetStatus& t = list.emplace_back();
      t.backend_id = k.backend;
      t.target_kind = k.kind;
      t.target_id = k.id;
    }
    ZUVI_ASSIGN_OR_RETURN(NewOp made,
                          core_.ops->RegisterSendLocked(req_.request_id, req_.hash, list));
    op_ = made.entry;
    // An identical earlier request's operation answers for this one; it is not ours to change.
    adopted_ = made.existing;
    if (adopted_) return {};
    OpEntry& e = *op_;
    e.manual = req_.manual;
    e.content_kind = c_ ? ContentKind(*c_) : "unknown";
    e.trace_id = req_.trace_id;
    e.attempt_id = req_.attempt_id;
    e.op.history_id = req_.history_id;
    e.history = req_.history_id;
    if (auto held = core_.submissions->FindLocked(req_.request_id); held && held->cancel) {
      e.cancel = held->cancel;
    }
    e.content = std::move(c_);
    e.open = true;
    NoteProviderOwned(e, targets);
    started = e.op.id;
    return {};
  }
  if (adopted_) return {};
  NoteProviderOwned(*op_, targets);
  for (const TargetKey& k : targets) {
    TargetStatus& t = op_->op.targets.emplace_back();
    t.backend_id = k.backend;
    t.target_kind = k.kind;
    t.target_id = k.id;
    t.state = "queued";
    if (k.kind == "device") t.peer_id = k.id;
  }
  op_->op.updated_at_ms = core_.clock->Now();
  core_.events->PublishLocked({event_kinds::kOperations}, {ObjectRef{"operation", op_->op.id}});
  return {};
}

std::string DispatchHost::OpIDLocked() const { return op_ ? op_->op.id : std::string(); }

std::string DispatchHost::OperationID() {
  std::lock_guard lock(core_.mu());
  return OpIDLocked();
}

std::string DispatchHost::ReportingID() {
  std::lock_guard lock(core_.mu());
  return adopted_ ? std::string() : OpIDLocked();
}

void DispatchHost::Report(const TargetKey& key, std::string_view state, const base::Error* cause) {
  ReportReceipt(key, state, {}, cause);
}

void DispatchHost::ReportReceipt(const TargetKey& key, std::string_view state,
                                 std::string_view receipt_stage, const base::Error* cause) {
  const std::string id = ReportingID();
  if (!id.empty()) ReportTargetReceipt(core_, id, state, receipt_stage, cause, key);
}

void DispatchHost::ReportProgress(const TargetKey& key, std::string_view receipt_stage,
                                  int64_t bytes_sent, int64_t total_bytes, int64_t part_index,
                                  int64_t part_count) {
  const std::string id = ReportingID();
  if (!id.empty()) {
    ReportTargetProgress(core_, id, receipt_stage, bytes_sent, total_bytes, part_index, part_count,
                         key);
  }
}

void DispatchHost::ReportRoute(const TargetKey& key, std::string_view route) {
  const std::string id = ReportingID();
  if (!id.empty()) ReportTargetRoute(core_, id, route, key);
}

void DispatchHost::Finish() {
  std::shared_ptr<ContentObj> released;
  std::string id;
  {
    std::lock_guard lock(core_.mu());
    if (finished_) return;
    finished_ = true;
    if (!op_ || adopted_) {
      released = std::move(c_);
    } else if (op_->open) {
      op_->open = false;
      id = op_->op.id;
      released = core_.ops->RefreshOpLocked(*op_);
    }
  }
  if (!released) return;
  core_.content->Unref(*released);
  if (!id.empty()) core_.ops->OpFinished(id);
}

}  // namespace zuvi::engine::sync
