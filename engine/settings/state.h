// The lifecycle words and the state snapshot that subscribers receive first.
//
// Thread safety: plain values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "engine/core/settings.h"
#include "engine/devices/device_types.h"
#include "engine/lifecycle/lifecycle_state.h"
#include "engine/observe/apply.h"
#include "engine/observe/capabilities.h"
#include "engine/received/received_items.h"
#include "engine/submit/operations.h"

namespace zuvi::engine {

std::string_view LifecycleName(Lifecycle l);
std::string_view RuntimeStateName(RuntimeState r);

// The run state pushed to peer-session backends.
struct PeerRunState {
  RuntimeState runtime = RuntimeState::kActive;
  uint64_t network_generation = 0;
  bool run = false;  // a run exists
};

// This device as the snapshot names it.
struct StateSelf {
  std::string id;    // the device ID
  std::string name;  // device_name trimmed, else the engine's default name
  bool operator==(const StateSelf&) const = default;
};

// The snapshot a client reads the engine through. Its lists are always written as arrays.
struct State {
  std::string instance_id;
  uint64_t revision = 0;  // the engine revision at the time of the snapshot
  Lifecycle lifecycle = Lifecycle::kCreated;
  RuntimeState runtime = RuntimeState::kActive;
  StateSelf self;
  SettingsState settings;  // access key removed
  Capabilities capabilities;
  std::vector<Device> devices;  // every device not revoked, with bindings and connection state
  PairingCodeState pairing_code;
  std::vector<Operation> operations;      // after pruning, oldest first
  std::vector<ReceivedContent> received;  // locked for an apply or not yet expired, newest first
  uint64_t history_revision = 0;
  std::optional<ActiveApply> active_apply;  // while an apply ticket exists, dead or not
  // Empty while the history database is sound; once it is known to be damaged, what to tell the
  // user: the file, what showed the damage, that new copies are not kept and how to save what is
  // readable (HistoryDamageText).
  std::string history_damage;
  // How many history items the damaged database still names but could not be read (0 while it is
  // sound, or when every row it names was read).
  int64_t history_unreadable = 0;
  // Empty while copies are kept; once a copy was lost because the disk is full, what to tell the
  // user (that new copies are not kept for lack of space). Cleared when a copy is kept again.
  std::string history_disk_full;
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
struct zuvi::base::json::Fields<zuvi::engine::StateSelf> {
  using S = zuvi::engine::StateSelf;
  static constexpr auto kList = FieldList{Field("id", &S::id), Field("name", &S::name)};
};
template <>
struct zuvi::base::json::Fields<zuvi::engine::State> {
  using S = zuvi::engine::State;
  static constexpr auto kList =
      FieldList{Field("instance_id", &S::instance_id),
                Field("revision", &S::revision, kString),
                Field("lifecycle", &S::lifecycle),
                Field("runtime", &S::runtime),
                Field("self", &S::self),
                Field("settings", &S::settings),
                Field("capabilities", &S::capabilities),
                Field("devices", &S::devices),
                Field("pairing_code", &S::pairing_code),
                Field("operations", &S::operations),
                Field("received", &S::received),
                Field("history_revision", &S::history_revision, kString),
                Field("active_apply", &S::active_apply, kOmitEmpty),
                Field("history_damage", &S::history_damage, kOmitEmpty),
                Field("history_unreadable", &S::history_unreadable, kOmitEmpty),
                Field("history_disk_full", &S::history_disk_full, kOmitEmpty)};
};
