// The engine's side of the settings calls: the call gate and the lifecycle state over its
// lifecycle (SettingsGate), and the peer-session backends, the relay, the held received items and
// the devices as their neighbours (SettingsNeighbours). Creation builds one of each.
//
// Thread safety: as engine/settings/settings_gate.h states for the interfaces.
#pragma once

#include <cstdint>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "engine/settings/settings_gate.h"

namespace zuvi::engine {

struct Core;
class LifecycleController;

class EngineSettingsGate final : public SettingsGate {
 public:
  // core and life must outlive the gate's calls.
  EngineSettingsGate(Core& core, LifecycleController& life) : core_(core), life_(life) {}

  base::Result<CallGuard> Enter(const base::Context& ctx) override;
  Lifecycle LifecycleLocked() override;
  RuntimeState RuntimeLocked() override;
  PeerRunState PeerRunStateLocked() override;
  void ResetSendContextLocked() override;

 private:
  Core& core_;
  LifecycleController& life_;
};

class EngineSettingsNeighbours final : public SettingsNeighbours {
 public:
  // core must outlive the neighbours' calls; its neighbours are set before the first one, the
  // received reader before the first ImageFileBackendReadyLocked.
  explicit EngineSettingsNeighbours(Core& core) : core_(core) {}

  void SyncPeerStates(const PeerRunState& state) override;
  void StopLanTransfers() override;
  void ReconcileRelay() override;
  bool ImageFileBackendReadyLocked() override;
  base::Result<std::vector<Device>> DeviceList() override;
  PairingCodeState PairingCodeLocked(int64_t now_ms) override;

 private:
  Core& core_;
};

}  // namespace zuvi::engine
