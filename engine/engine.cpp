#include "engine/engine.h"

#include "engine/core.h"

namespace zuvi::engine {

Engine::~Engine() {
  life_.reset();  // closes the engine if the host did not, and joins its threads
}

const std::string& Engine::InstanceID() const { return core_->instance_id; }

}  // namespace zuvi::engine
