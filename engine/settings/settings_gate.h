// What the settings calls ask of the engine around them: the call gate and the lifecycle state
// they read and reset (SettingsGate), and the parts of the engine not in this folder that a
// settings change or a state snapshot reaches: the peer-session backends, the relay, the held
// received items and the devices (SettingsNeighbours). The engine implements both in
// engine/settings_host.h.
//
// Thread safety: every method may be called from any thread. Methods ending in Locked REQUIRE the
// engine lock `mu` held and must not take it; the others are called without any engine lock.
#pragma once

#include <cstdint>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "engine/core/call_guard.h"
#include "engine/devices/device_types.h"
#include "engine/settings/state.h"

namespace zuvi::engine {

class SettingsGate {
 public:
  virtual ~SettingsGate() = default;
  // The engine's entry guard; keep it until the call returns.
  virtual base::Result<CallGuard> Enter(const base::Context& ctx) = 0;
  // The lifecycle and the host's runtime state. REQUIRES: mu held.
  virtual Lifecycle LifecycleLocked() = 0;
  virtual RuntimeState RuntimeLocked() = 0;
  // The run state the peer-session backends are given. REQUIRES: mu held.
  virtual PeerRunState PeerRunStateLocked() = 0;
  // Replaces the current run's send context once sync was switched on or off. REQUIRES: mu held.
  virtual void ResetSendContextLocked() = 0;
};

class SettingsNeighbours {
 public:
  virtual ~SettingsNeighbours() = default;
  // Pushes the run state to every peer-session backend.
  virtual void SyncPeerStates(const PeerRunState& state) = 0;
  // Stops the LAN-direct transfers the current settings no longer allow (none without LAN direct).
  virtual void StopLanTransfers() = 0;
  // Brings the relay in line with the current settings.
  virtual void ReconcileRelay() = 0;
  // True when some ready sync backend sends image files as images. REQUIRES: mu held.
  virtual bool ImageFileBackendReadyLocked() = 0;
  // Every device not revoked, with bindings and connection state. Called under mu.
  virtual base::Result<std::vector<Device>> DeviceList() = 0;
  // The pairing code as a client sees it at now_ms. REQUIRES: mu held.
  virtual PairingCodeState PairingCodeLocked(int64_t now_ms) = 0;
};

}  // namespace zuvi::engine
