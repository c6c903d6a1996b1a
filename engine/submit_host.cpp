#include "engine/submit_host.h"

#include <utility>

#include "engine/core.h"
#include "engine/events.h"
#include "engine/lifecycle/lifecycle.h"
#include "engine/submission_run.h"
#include "engine/history/sync_state.h"

namespace zuvi::engine {

base::Result<CallGuard> EngineSubmitGate::Enter(const base::Context& ctx) {
  return life_.Enter(ctx);
}

bool EngineSubmitGate::Closing() { return life_.Closing(); }

SubmitRunState EngineSubmitGate::RunStateLocked() {
  return SubmitRunState{life_.LifeLocked() == Lifecycle::kRunning,
                        life_.RuntimeLocked() == RuntimeState::kSuspended, life_.RunContextLocked()};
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
  StartSubmissionRun(core_, life_, std::move(ctx), std::move(entry), std::move(content),
                     std::move(req));
}

}  // namespace zuvi::engine
