// The lifecycle words and the state snapshot that subscribers receive first.
//
// Thread safety: plain values.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"
#include "engine/settings.h"

namespace zuvi::engine {

enum class Lifecycle { kCreated, kStarting, kRunning, kStopping, kStopped, kClosed };
enum class RuntimeState { kActive, kSuspended };

std::string_view LifecycleName(Lifecycle l);
std::string_view RuntimeStateName(RuntimeState r);

// The snapshot a client reads the engine through. This holds the engine core's part of it; the
// capability, device, operation, received-content and history parts are filled by their owners as
// they join the engine.
struct State {
  std::string instance_id;
  uint64_t revision = 0;  // the engine revision at the time of the snapshot
  Lifecycle lifecycle = Lifecycle::kCreated;
  RuntimeState runtime = RuntimeState::kActive;
  SettingsState settings;  // access key removed
  bool operator==(const State&) const = default;
};

}  // namespace zuvi::engine

template <>
struct zuvi::base::json::EnumNames<zuvi::engine::Lifecycle> {
  using L = zuvi::engine::Lifecycle;
  static constexpr std::array<std::pair<L, std::string_view>, 6> kList{{
      {L::kCreated, "created"},
      {L::kStarting, "starting"},
      {L::kRunning, "running"},
      {L::kStopping, "stopping"},
      {L::kStopped, "stopped"},
      {L::kClosed, "closed"},
  }};
};
template <>
struct zuvi::base::json::EnumNames<zuvi::engine::RuntimeState> {
  using R = zuvi::engine::RuntimeState;
  static constexpr std::array<std::pair<R, std::string_view>, 2> kList{{
      {R::kActive, "active"},
      {R::kSuspended, "suspended"},
  }};
};
template <>
struct zuvi::base::json::Fields<zuvi::engine::State> {
  using S = zuvi::engine::State;
  static constexpr auto kList =
      std::tuple{Field("instance_id", &S::instance_id), Field("revision", &S::revision, kString),
                 Field("lifecycle", &S::lifecycle), Field("runtime", &S::runtime),
                 Field("settings", &S::settings)};
};
