#include "engine/history_gate.h"

#include <mutex>
#include <vector>

#include "engine/core/error.h"
#include "engine/events.h"

namespace zuvi::engine {

base::Result<CallGuard> HistoryGate(const base::Context& ctx, Core& core, LifecycleController& life,
                                    bool require_created_or_running, bool refuse_transition) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life.Enter(ctx));
  Lifecycle l;
  {
    std::lock_guard lock(core.mu());
    l = core.life;
  }
  const bool bad_first =
      require_created_or_running && l != Lifecycle::kCreated && l != Lifecycle::kRunning;
  const bool bad_second =
      refuse_transition && (l == Lifecycle::kStarting || l == Lifecycle::kStopping);
  if (bad_first || bad_second) {
    return Fail(codes::kInvalidState, "the engine is not in a state that allows this");
  }
  return guard;
}

void HistoryChanged(Core& core, std::span<const std::string> ids) {
  if (ids.empty()) return;
  std::vector<ObjectRef> objects;
  objects.reserve(ids.size());
  for (const std::string& id : ids) objects.push_back({"history", id});
  std::lock_guard lock(core.mu());
  core.events->PublishLocked({event_kinds::kHistory}, objects);
}

}  // namespace zuvi::engine
