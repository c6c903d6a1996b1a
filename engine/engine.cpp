#include "engine/engine.h"

#include <utility>

#include "engine/state_snapshot.h"

namespace zuvi::engine {

Engine::~Engine() {
  life_.reset();  // closes the engine if the host did not, and joins its threads
}

base::Result<State> Engine::StateLocked() const { return ::zuvi::engine::StateLocked(*core_); }

base::Result<State> Engine::GetState(const base::Context& ctx) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_->Enter(ctx));
  std::lock_guard lock(core_->mu());
  return StateLocked();
}

base::Result<std::shared_ptr<Subscription>> Engine::SubscribeEvents(const base::Context& ctx) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life_->Enter(ctx));
  std::lock_guard lock(core_->mu());
  ZUVI_ASSIGN_OR_RETURN(State snapshot, StateLocked());
  return core_->events->SubscribeLocked(std::move(snapshot));
}

}  // namespace zuvi::engine
