#include "engine/settings/state.h"

namespace zuvi::engine {

std::string_view LifecycleName(Lifecycle l) {
  for (const auto& [value, name] : base::json::EnumNames<Lifecycle>::kList) {
    if (value == l) return name;
  }
  return {};
}

std::string_view RuntimeStateName(RuntimeState r) {
  return r == RuntimeState::kActive ? "active" : "suspended";
}

}  // namespace zuvi::engine
