#include "engine/settings/import_policy.h"

#include <mutex>

#include "engine/settings/settings_gate.h"
#include "engine/settings/settings_service.h"

namespace zuvi::engine {

int64_t EngineImportPolicy::MaxTotalBytes() const {
  std::lock_guard lock(settings_.mu());
  return settings_.ValueLocked().limits.max_total_bytes;
}

bool EngineImportPolicy::WantsFileImage() const {
  std::lock_guard lock(settings_.mu());
  const SyncSettings& sync = settings_.ValueLocked().sync;
  return gate_.LifecycleLocked() == Lifecycle::kRunning &&
         gate_.RuntimeLocked() == RuntimeState::kActive && sync.enabled && sync.automatic &&
         neighbours_.ImageFileBackendReadyLocked();
}

}  // namespace zuvi::engine
