#include "engine/engine.h"

namespace zuvi::engine {

Engine::~Engine() {
  life_.reset();  // closes the engine if the host did not, and joins its threads
}

}  // namespace zuvi::engine
