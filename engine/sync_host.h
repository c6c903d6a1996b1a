// The engine's side of the sync component: the call gate, the lifecycle, settings, backend
// policies and changes over its lifecycle, settings and events (SyncGate), the plugins' observers
// and the received-file cache as its neighbours (SyncNeighbours), and the attachment creation
// hands the component (SyncAttachmentOf). Creation builds one of each.
//
// Thread safety: as engine/sync_gate.h states for the interfaces.
#pragma once

#include <cstdint>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "engine/sync_gate.h"

namespace zuvi::engine {

struct Core;
class LifecycleController;

class EngineSyncGate final : public SyncGate {
 public:
  // core and life must outlive the gate's calls.
  EngineSyncGate(Core& core, LifecycleController& life) : core_(core), life_(life) {}

  base::Result<CallGuard> Enter(const base::Context& ctx) override;
  std::shared_mutex& CommitGate() override;
  SyncRunState RunStateLocked() override;
  const Settings& SettingsLocked() override;
  BackendSwitches PolicyLocked(std::string_view backend) override;
  void OperationChangedLocked(std::string_view operation_id) override;
  void ReceivedChangedLocked(const std::vector<std::string>& receipt_ids) override;
  void ResourceWarning() override;

 private:
  Core& core_;
  LifecycleController& life_;
};

class EngineSyncNeighbours final : public SyncNeighbours {
 public:
  // core must outlive the neighbours' calls; its neighbours are set before the first one.
  explicit EngineSyncNeighbours(Core& core) : core_(core) {}

  void NotifyObservers(std::string_view kind, const std::vector<std::string>& ids) override;
  void CancelCachedFiles(int64_t bytes) override;

 private:
  Core& core_;
};

// The sync component's attachment over the core's parts and its sync gate and neighbours.
// REQUIRES: core.sync_gate and core.sync_neighbours built, with every part the attachment names.
SyncAttachment SyncAttachmentOf(Core& core);

}  // namespace zuvi::engine
