#include "engine/import_policy.h"

#include <mutex>

#include "engine/core.h"
#include "engine/received/received_reader.h"

namespace zuvi::engine {

int64_t EngineImportPolicy::MaxTotalBytes() const {
  std::lock_guard lock(core_.mu());
  return core_.settings.value.limits.max_total_bytes;
}

bool EngineImportPolicy::WantsFileImage() const {
  std::lock_guard lock(core_.mu());
  const SyncSettings& sync = core_.settings.value.sync;
  return core_.lifecycle->LifeLocked() == Lifecycle::kRunning && core_.lifecycle->RuntimeLocked() == RuntimeState::kActive &&
         sync.enabled && sync.automatic && core_.received_reader->ImageFileBackendReadyLocked();
}

}  // namespace zuvi::engine
