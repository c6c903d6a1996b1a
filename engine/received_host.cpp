#include "engine/received_host.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "engine/core.h"
#include "engine/lifecycle.h"
#include "engine/observe/apply.h"
#include "engine/observe/capabilities.h"

namespace zuvi::engine {

base::Result<CallGuard> EngineReceivedGate::Enter(const base::Context& ctx) {
  return life_.Enter(ctx);
}

bool EngineReceivedGate::Closed() {
  std::lock_guard lock(core_.mu());
  return core_.life == Lifecycle::kClosed;
}

DirectorySendPolicy EngineReceivedNeighbours::DirectorySend() {
  DirectorySendPolicy out;
  std::lock_guard lock(core_.mu());
  out.settings = core_.settings->ValueLocked();
  // A backend's effective policy (capabilities.h) is the one rule for what it may carry.
  out.backend_takes_files =
      std::any_of(core_.known_backends.begin(), core_.known_backends.end(),
                  [&](const std::string& id) { return core_.settings->PolicyOfLocked(id).files; });
  return out;
}

bool EngineReceivedNeighbours::AppliableLocked(const ContentObj& c, std::string_view backend) {
  const BackendSwitches sw = core_.settings->PolicyOfLocked(backend);
  return Appliable(c, core_.host_caps->Locked(), sw.text, sw.images, sw.files);
}

bool EngineReceivedNeighbours::AllowsImagesLocked(std::string_view backend) {
  return core_.settings->PolicyOfLocked(backend).images;
}

uint64_t EngineReceivedNeighbours::LastAutoAppliedSeqLocked(std::string_view peer_id) {
  return core_.auto_applied->LastLocked(peer_id);
}

}  // namespace zuvi::engine
