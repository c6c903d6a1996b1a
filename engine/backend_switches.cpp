#include "engine/backend_switches.h"

#include <mutex>

#include "engine/core.h"

namespace zuvi::engine {

BackendSwitches PolicyOfLocked(const Core& core, std::string_view backend_id) {
  return BackendSwitchesOf(core.settings.value, backend_id);
}

BackendSwitches PolicyOf(Core& core, std::string_view backend_id) {
  std::lock_guard lock(core.mu());
  return PolicyOfLocked(core, backend_id);
}

}  // namespace zuvi::engine
