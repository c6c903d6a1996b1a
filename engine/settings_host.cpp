#include "engine/settings_host.h"

#include "engine/core.h"
#include "engine/lan_stop.h"
#include "engine/lifecycle.h"
#include "engine/received/received_reader.h"

namespace zuvi::engine {

base::Result<CallGuard> EngineSettingsGate::Enter(const base::Context& ctx) {
  return life_.Enter(ctx);
}

Lifecycle EngineSettingsGate::LifecycleLocked() { return core_.life; }

RuntimeState EngineSettingsGate::RuntimeLocked() { return core_.runtime; }

PeerRunState EngineSettingsGate::PeerRunStateLocked() {
  return PeerRunState{core_.runtime, life_.NetworkGenerationLocked(),
                      life_.SendContextLocked().has_value()};
}

void EngineSettingsGate::ResetSendContextLocked() { life_.ResetSendCtxLocked(); }

void EngineSettingsNeighbours::SyncPeerStates(const PeerRunState& state) {
  core_.nb.peers->SyncPeerStates(state);
}

void EngineSettingsNeighbours::StopLanTransfers() {
  if (auto* lan = dynamic_cast<LanStops*>(core_.nb.peers.get())) lan->StopLanTransfers();
}

void EngineSettingsNeighbours::ReconcileRelay() { core_.nb.relay->Reconcile(); }

bool EngineSettingsNeighbours::ImageFileBackendReadyLocked() {
  return core_.received_reader->ImageFileBackendReadyLocked();
}

base::Result<std::vector<Device>> EngineSettingsNeighbours::DeviceList() {
  return core_.nb.devices->DeviceList();
}

PairingCodeState EngineSettingsNeighbours::PairingCodeLocked(int64_t now_ms) {
  return core_.nb.devices->PairingCodeLocked(now_ms);
}

}  // namespace zuvi::engine
