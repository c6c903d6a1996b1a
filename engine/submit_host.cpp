#include "engine/submit_host.h"

#include <mutex>
#include <utility>

#include "engine/core.h"
#include "engine/events.h"
#include "engine/history/sync_state.h"
#include "engine/lifecycle.h"

namespace zuvi::engine {

base::Result<CallGuard> EngineSubmitGate::Enter(const base::Context& ctx) {
  return life_.Enter(ctx);
}

bool EngineSubmitGate::Closing() { return life_.Closing(); }

SubmitRunState EngineSubmitGate::RunStateLocked() {
  return SubmitRunState{core_.life == Lifecycle::kRunning,
                        core_.runtime == RuntimeState::kSuspended, life_.RunContextLocked()};
}

void EngineSubmitGate::AddOperation() { life_.AddOperation(); }

void EngineSubmitGate::OperationDone() { life_.OperationDone(); }

void EngineSubmitGate::OperationChangedLocked(std::string_view operation_id) {
  core_.events->PublishLocked({event_kinds::kOperations},
                              {ObjectRef{"operation", std::string(operation_id)}});
}

uint64_t EngineSubmitNeighbours::AuditGeneration() { return core_.nb.audit->Generation(); }

void EngineSubmitNeighbours::AuditOpFinished(std::string_view trace_id, std::string_view attempt_id,
                                             const Operation& op) {
  core_.nb.audit->RecordOpFinished(AuditIds{std::string(trace_id), std::string(attempt_id)}, op);
}

void EngineSubmitNeighbours::RecordSync(std::string_view history_id,
                                        const std::vector<BackendSubmissionResult>& results,
                                        const std::vector<TargetStatus>& targets) {
  core_.sync_state->Record(history_id, results, targets);
}

bool EngineSubmitNeighbours::TargetFinished(std::string_view state) {
  return ::zuvi::engine::TargetFinished(state);
}

std::optional<std::string> EngineSubmitNeighbours::DeviceTrust(std::string_view device_id) {
  auto device = core_.nb.devices->LoadDevice(device_id);
  if (!device || !device->has_value()) return std::nullopt;
  return (*device)->trust;
}

void EngineSubmitNeighbours::StartRun(base::Context ctx, std::shared_ptr<SubmissionEntry> entry,
                                      std::shared_ptr<ContentObj> content, SubmitRequest req) {
  core_.runner->Start(std::move(ctx), std::move(entry), std::move(content), std::move(req));
}

std::shared_lock<std::shared_mutex> EngineSubmissionRunGate::HoldCommitGate() {
  return std::shared_lock<std::shared_mutex>(life_.commit_gate());
}

void EngineSubmissionRunGate::OperationDone() { life_.OperationDone(); }

SyncSettings EngineSubmissionRunGate::CurrentSyncSettings() {
  std::lock_guard lock(core_.mu());
  return core_.settings->ValueLocked().sync;
}

base::Result<ActionOutput> EngineSubmissionRunNeighbours::ProduceAction(const base::Context& ctx,
                                                                        const ActionRun& run,
                                                                        ActionAuditRecord& audit) {
  return core_.nb.pipeline->ProduceAction(ctx, run, audit);
}

base::Result<PipelineVerdict> EngineSubmissionRunNeighbours::ProcessContent(
    const base::Context& ctx, std::string_view event, const PipelineOrigin& origin,
    ProcessedContent& pc) {
  return core_.nb.pipeline->ProcessContent(ctx, event, origin, pc);
}

void EngineSubmissionRunNeighbours::EnqueueCommitEnrichment(uint64_t audit_generation,
                                                            std::string_view history_id,
                                                            std::string_view kind,
                                                            const std::vector<std::string>& tags) {
  core_.nb.pipeline->EnqueueCommitEnrichment(audit_generation, history_id, kind, tags);
}

void EngineSubmissionRunNeighbours::PublishCue(std::string_view history_id,
                                               const ProcessedContent& pc) {
  core_.nb.pipeline->PublishCue(history_id, pc);
}

base::Result<DispatchOutcome> EngineSubmissionRunNeighbours::DispatchProcessed(
    const base::Context& ctx, const DispatchInput& in) {
  return core_.nb.dispatch->DispatchProcessed(ctx, in);
}

void EngineSubmissionRunNeighbours::NotifyObservers(std::string_view kind,
                                                    const std::vector<std::string>& ids) {
  core_.nb.plugins->NotifyObservers(kind, ids);
}

AuditIds EngineSubmissionRunNeighbours::StartSubmission(uint64_t generation, const ContentObj* c,
                                                        const SubmitRequest& req) {
  return core_.nb.audit->StartSubmission(generation, c, req);
}

std::string EngineSubmissionRunNeighbours::RecordProcessing(std::string_view trace_id,
                                                            const ProcessingAudit& p) {
  return core_.nb.audit->RecordProcessing(trace_id, p);
}

void EngineSubmissionRunNeighbours::RecordCommit(std::string_view trace_id,
                                                 std::string_view history_id, bool stored,
                                                 const std::optional<Error>& commit_error,
                                                 std::string_view block_reason) {
  core_.nb.audit->RecordCommit(trace_id, history_id, stored, commit_error, block_reason);
}

void EngineSubmissionRunNeighbours::SetParentTrace(std::string_view trace_id,
                                                   std::string_view parent_trace_id) {
  core_.nb.audit->SetParentTrace(trace_id, parent_trace_id);
}

void EngineSubmissionRunNeighbours::RecordSyncSkipped(const AuditIds& ids,
                                                      std::string_view disposition,
                                                      const std::optional<Error>& sync_error,
                                                      const SubmitRequest& req,
                                                      std::string_view reason) {
  core_.nb.audit->RecordSyncSkipped(ids, disposition, sync_error, req, reason);
}

void EngineSubmissionRunNeighbours::FinishAction(const ActionAuditFinish& a) {
  core_.nb.audit->FinishAction(a);
}

}  // namespace zuvi::engine
