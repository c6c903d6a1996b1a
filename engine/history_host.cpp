#include "engine/history_host.h"

#include <mutex>
#include <vector>

#include "engine/core.h"
#include "engine/core/error.h"
#include "engine/events.h"
#include "engine/history_audit.h"
#include "engine/lifecycle.h"
#include "engine/operations.h"

namespace zuvi::engine {

base::Result<CallGuard> EngineHistoryGate::Enter(const base::Context& ctx, HistoryAccess access) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_.Enter(ctx));
  Lifecycle l;
  {
    std::lock_guard lock(core_.mu());
    l = core_.life;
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

void EngineHistoryNeighbours::NotifyObservers(std::string_view notice,
                                              const std::vector<std::string>& ids) {
  core_.nb.plugins->NotifyObservers(notice, ids);
}

uint64_t EngineHistoryNeighbours::AuditGeneration() { return core_.nb.audit->Generation(); }

void EngineHistoryNeighbours::AuditDeleted(uint64_t generation, std::string_view id) {
  ::zuvi::engine::AuditDeleted(core_, generation, id);
}

std::vector<std::string> EngineHistoryNeighbours::EnricherIDs() {
  return core_.nb.pipeline->EnricherIDs();
}

std::vector<TargetStatus> EngineHistorySyncOperations::LinkItem(
    std::string_view history_id, std::string_view operation_id,
    const std::vector<BackendSubmissionResult>& results) {
  std::lock_guard lock(core_.mu());
  auto it = core_.ops.by_id.find(operation_id);
  if (it == core_.ops.by_id.end()) return {};
  OpEntry& e = *it->second;
  Operation& op = e.op;
  const bool changed = op.history_id != history_id;
  e.history = std::string(history_id);
  e.results = results;
  op.history_id = std::string(history_id);
  // A send that already completed is recorded final by the link; its completion records nothing
  // more.
  e.sync_recorded = op.phase == operation_phases::kCompleted;
  if (changed && !history_id.empty()) {
    core_.events->PublishLocked({event_kinds::kOperations}, {ObjectRef{"operation", op.id}});
  }
  return op.targets;
}

}  // namespace zuvi::engine
