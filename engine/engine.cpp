#include "engine/engine.h"

#include <utility>

namespace zuvi::engine {

Engine::~Engine() {
  life_.reset();  // closes the engine if the host did not, and joins its threads
}

State Engine::StateLocked() const {
  State s;
  s.instance_id = core_->instance_id;
  s.revision = core_->events->RevisionLocked();
  s.lifecycle = core_->life;
  s.runtime = core_->runtime;
  s.settings = {core_->settings.revision, core_->settings.value.WithoutSecrets()};
  return s;
}

base::Result<State> Engine::GetState(const base::Context& ctx) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_->Enter(ctx));
  std::lock_guard<std::mutex> lock(core_->mu());
  return StateLocked();
}

base::Result<std::shared_ptr<Subscription>> Engine::SubscribeEvents(const base::Context& ctx) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_->Enter(ctx));
  std::lock_guard<std::mutex> lock(core_->mu());
  return core_->events->SubscribeLocked(StateLocked());
}

}  // namespace zuvi::engine
