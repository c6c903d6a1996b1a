#include "engine/history_host.h"

#include <sodium.h>

#include <mutex>
#include <vector>

#include "engine/core.h"
#include "engine/core/error.h"
#include "engine/events.h"
#include "engine/lifecycle/lifecycle.h"
#include "engine/neighbours.h"
#include "engine/submit/operations.h"

namespace zuvi::engine {
namespace {

constexpr std::string_view kRestoreRequestPrefix = "restore-";

Digest Sha256Of(std::string_view text) {
  Digest d{};
  crypto_hash_sha256(d.data(), reinterpret_cast<const uint8_t*>(text.data()), text.size());
  return d;
}

}  // namespace

base::Result<CallGuard> EngineHistoryGate::Enter(const base::Context& ctx, HistoryAccess access) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_.Enter(ctx));
  Lifecycle l;
  {
    std::lock_guard lock(core_.mu());
    l = life_.LifeLocked();
  }
  const bool bad_first = access == HistoryAccess::kCreatedOrRunning && l != Lifecycle::kCreated &&
                         l != Lifecycle::kRunning;
  const bool bad_second =
      access == HistoryAccess::kSettled && (l == Lifecycle::kStarting || l == Lifecycle::kStopping);
  if (bad_first || bad_second) {
    return Fail(codes::kInvalidState, "the engine is not in a state that allows this");
  }
  return guard;
}

void EngineHistoryGate::Changed(std::span<const std::string> ids) {
  if (ids.empty()) return;
  std::vector<ObjectRef> objects;
  objects.reserve(ids.size());
  for (const std::string& id : ids) objects.push_back({"history", id});
  std::lock_guard lock(core_.mu());
  core_.events->PublishLocked({event_kinds::kHistory}, objects);
}

void EngineHistoryGate::Damaged() {
  std::lock_guard lock(core_.mu());
  core_.events->PublishLocked({event_kinds::kHistory});
}

void EngineHistoryGate::DiskFull() { core_.events->Publish({event_kinds::kHistory}); }

void EngineHistoryNeighbours::NotifyObservers(std::string_view notice,
                                              const std::vector<std::string>& ids) {
  core_.nb.plugins->NotifyObservers(notice, ids);
}

uint64_t EngineHistoryNeighbours::AuditGeneration() { return core_.nb.audit->Generation(); }

void EngineHistoryNeighbours::AuditDeleted(uint64_t generation, std::string_view id) {
  core_.history_audit->Deleted(generation, id);
}

std::vector<std::string> EngineHistoryNeighbours::EnricherIDs() {
  return core_.nb.pipeline->EnricherIDs();
}

std::vector<TargetStatus> EngineHistorySyncOperations::LinkItem(
    std::string_view history_id, std::string_view operation_id,
    const std::vector<BackendSubmissionResult>& results) {
  std::lock_guard lock(core_.mu());
  return core_.ops->LinkHistoryLocked(operation_id, history_id, results);
}

bool EngineHistorySweepHost::BeginTick() {
  std::lock_guard lock(core_.mu());
  if (life_.LifeLocked() != Lifecycle::kRunning) return false;
  life_.AddOperation();
  return true;
}

void EngineHistorySweepHost::PublishSweep(std::span<const std::string> expired,
                                          const std::function<void()>& rearm) {
  std::lock_guard lock(core_.mu());
  if (!expired.empty()) {
    std::vector<ObjectRef> objects;
    objects.reserve(expired.size());
    for (const std::string& id : expired) objects.push_back({"history", id});
    core_.events->PublishLocked({event_kinds::kHistory}, objects);
  }
  if (life_.LifeLocked() == Lifecycle::kRunning) rearm();
}

void EngineHistorySweepHost::SweepLanResume() { core_.lan->SweepResume(); }

void EngineHistorySweepHost::RetryPairing() { core_.nb.devices->RetryCandidates(); }

void EngineHistorySweepHost::EndTick() { life_.OperationDone(); }

std::shared_lock<std::shared_mutex> EngineHistoryRestoreHost::ShareCommits() {
  return std::shared_lock<std::shared_mutex>(life_.commit_gate());
}

base::Result<RestoreToSend> EngineHistoryRestoreHost::TakeRestore(std::string_view apply_token) {
  std::lock_guard lock(core_.mu());
  ApplyDone& last = core_.clipboard->LastApplyLocked();
  if (last.token != apply_token || last.history.empty() || last.resent) {
    return Fail(codes::kConflict, "no successful unsent history restore for this token");
  }
  last.resent = true;  // used up whatever follows
  return RestoreToSend{last.history, core_.settings->ValueLocked().sync.on_restore,
                       core_.nb.audit->Generation()};
}

base::Result<RestoreSent> EngineHistoryRestoreHost::SendRestored(
    const base::Context& ctx, const RestoreToSend& restore, const std::shared_ptr<ContentObj>& c,
    std::string_view apply_token, bool sync_blocked) {
  SubmitRequest req;
  req.restored = true;
  req.history = restore.history_id;
  req.request_id = std::string(kRestoreRequestPrefix) + std::string(apply_token);
  req.origin = origins::kExplicit;
  AuditRecorder& audit = *core_.nb.audit;
  const AuditIds ids = audit.StartSubmission(restore.generation, c.get(), req);
  ProcessedContent pc;
  pc.c = c;
  pc.policy.sync = !sync_blocked;
  DispatchInput in;
  in.pc = &pc;
  in.req = &req;
  in.hash = Sha256Of(req.request_id);
  in.history_id = restore.history_id;
  in.persisted = false;
  in.policy_sync = pc.policy.sync;
  in.trace_id = ids.trace_id;
  in.attempt_id = ids.attempt_id;
  ZUVI_ASSIGN_OR_RETURN(DispatchOutcome sent, core_.nb.dispatch->DispatchProcessed(ctx, in));
  if (sent.operation_id.empty()) {
    audit.RecordSyncSkipped(ids, sent.disposition, sent.sync_error, req, "");
  }
  return RestoreSent{std::move(sent.operation_id), std::move(sent.disposition),
                     std::move(sent.results), std::move(sent.sync_error)};
}

uint64_t EngineHistoryAuditTrail::Generation() { return core_.nb.audit->Generation(); }

std::string EngineHistoryAuditTrail::TraceRef(uint64_t generation, std::string_view id,
                                              std::string_view prefix) {
  return core_.nb.audit->TraceRef(generation, id, prefix);
}

std::string EngineHistoryAuditTrail::HistoryTrace(uint64_t generation,
                                                  std::string_view history_id) {
  return core_.nb.audit->HistoryTrace(generation, history_id, nullptr);
}

void EngineHistoryAuditTrail::HistoryRemoval(std::string_view trace_ref, std::string_view reason) {
  core_.nb.audit->HistoryRemoval(trace_ref, reason);
}

void EngineHistoryAuditTrail::ExpiredHistory(uint64_t generation,
                                             const std::vector<std::string>& ids) {
  core_.nb.audit->ExpiredHistory(generation, ids);
}

void EngineHistoryAuditTrail::RecordRemovedCount(uint64_t generation, std::string_view kind,
                                                 std::string_view reason, int64_t removed) {
  SystemAuditEvent e;
  e.kind = kind;
  e.reason = reason;
  e.removed_count = removed;
  core_.nb.audit->RecordSystem(generation, e);
}

HistoryRunState EngineHistoryEnrichHost::RunState() {
  std::lock_guard lock(core_.mu());
  return HistoryRunState{core_.lifecycle->LifeLocked() == Lifecycle::kRunning,
                         core_.lifecycle->RuntimeLocked() == RuntimeState::kSuspended};
}

base::Status EngineHistoryEnrichHost::RequestEnrichment(uint64_t audit_generation,
                                                        std::string_view history_id,
                                                        std::string_view kind,
                                                        const std::vector<std::string>& tags,
                                                        std::string_view plugin_id, bool force) {
  return core_.nb.pipeline->RequestEnrichment(audit_generation, history_id, kind, tags, plugin_id,
                                              force);
}

}  // namespace zuvi::engine
