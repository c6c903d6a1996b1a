#include "engine/sync_host.h"

#include "engine/core.h"
#include "engine/lifecycle/lifecycle.h"

namespace zuvi::engine {

base::Result<CallGuard> EngineSyncGate::Enter(const base::Context& ctx) { return life_.Enter(ctx); }

std::shared_mutex& EngineSyncGate::CommitGate() { return life_.commit_gate(); }

SyncRunState EngineSyncGate::RunStateLocked() {
  return SyncRunState{core_.lifecycle->LifeLocked() == Lifecycle::kRunning,
                      core_.lifecycle->RuntimeLocked() == RuntimeState::kSuspended, life_.RunContextLocked()};
}

const Settings& EngineSyncGate::SettingsLocked() { return core_.settings->ValueLocked(); }

BackendSwitches EngineSyncGate::PolicyLocked(std::string_view backend) {
  return core_.settings->PolicyOfLocked(backend);
}

void EngineSyncGate::OperationChangedLocked(std::string_view operation_id) {
  core_.events->PublishLocked({event_kinds::kOperations},
                              {ObjectRef{"operation", std::string(operation_id)}});
}

void EngineSyncGate::ReceivedChangedLocked(const std::vector<std::string>& receipt_ids) {
  std::vector<ObjectRef> refs;
  refs.reserve(receipt_ids.size());
  for (const std::string& id : receipt_ids) refs.push_back(ObjectRef{"received", id});
  core_.events->PublishLocked({event_kinds::kReceived}, refs);
}

void EngineSyncGate::ResourceWarning() { core_.events->Publish({event_kinds::kResourceWarning}); }

void EngineSyncNeighbours::NotifyObservers(std::string_view kind,
                                           const std::vector<std::string>& ids) {
  core_.nb.plugins->NotifyObservers(kind, ids);
}

void EngineSyncNeighbours::CancelCachedFiles(int64_t bytes) {
  core_.cache->Cancel(bytes);
}

SyncAttachment SyncAttachmentOf(Core& core) {
  return SyncAttachment{*core.clock,
                        core.hooks,
                        core.instance_id,
                        core.inbox_dir,
                        core.res,
                        core.mu(),
                        *core.sync_gate,
                        *core.sync_neighbours,
                        core.storage->Db(),
                        *core.content,
                        *core.ops,
                        *core.submissions,
                        *core.devices,
                        *core.budget,
                        *core.received_files,
                        *core.writer,
                        *core.history_content,
                        *core.nb.audit,
                        *core.nb.pipeline};
}

}  // namespace zuvi::engine
