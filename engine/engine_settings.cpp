// The Engine's state, event and settings calls: each forwards to the settings component that owns
// it.
#include <mutex>
#include <utility>

#include "engine/core.h"
#include "engine/engine.h"
#include "engine/settings/settings_update.h"
#include "engine/settings/state_snapshot.h"

namespace zuvi::engine {

base::Result<State> Engine::GetState(const base::Context& ctx) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_->Enter(ctx));
  std::lock_guard lock(core_->mu());
  return core_->snapshots->TakeLocked();
}

base::Result<std::shared_ptr<Subscription>> Engine::SubscribeEvents(const base::Context& ctx) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_->Enter(ctx));
  std::lock_guard lock(core_->mu());
  ZUVI_ASSIGN_OR_RETURN(State snapshot, core_->snapshots->TakeLocked());
  return core_->events->SubscribeLocked(std::move(snapshot));
}

base::Result<SettingsState> Engine::UpdateSettings(const base::Context& ctx,
                                                   const UpdateSettingsRequest& req) {
  return core_->settings_updater->Update(ctx, req);
}

}  // namespace zuvi::engine
