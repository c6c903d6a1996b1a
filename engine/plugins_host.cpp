#include "engine/plugins_host.h"

#include <utility>

#include "engine/core.h"
#include "engine/devices_host.h"
#include "engine/events.h"
#include "engine/lifecycle/lifecycle.h"

namespace zuvi::engine {

base::RankedMutex& EnginePluginsGate::PluginStartMutex() { return life_.plugin_start_mu(); }

base::Result<CallGuard> EnginePluginsGate::Enter(const base::Context& ctx) {
  return life_.Enter(ctx);
}

base::RankedMutex& EnginePluginsGate::EngineMutex() { return core_.mu(); }

bool EnginePluginsGate::RunningLocked() {
  return core_.lifecycle->LifeLocked() == Lifecycle::kRunning && !life_.Closing();
}

void EnginePluginsGate::SetBackendPolicyLocked(std::string_view id,
                                               const BackendSyncPolicy& policy) {
  core_.settings->SetBackendPolicyLocked(std::string(id), policy);
}

void EnginePluginsGate::RemoveBackendPolicyLocked(std::string_view id) {
  core_.settings->RemoveBackendPolicyLocked(std::string(id));
}

void EnginePluginsGate::PublishLocked(std::initializer_list<std::string_view> kinds) {
  core_.events->PublishLocked(kinds);
}

void EnginePluginsGate::KeepInstanceLock(std::string_view id, DirLock lock) {
  life_.KeepInstanceLock(std::string(id), std::move(lock));
}

DirLock EnginePluginsGate::TakeInstanceLock(std::string_view id) {
  return life_.TakeInstanceLock(id);
}

const std::string& EnginePluginsGate::DataDir() { return core_.data_dir; }

int64_t EnginePluginsGate::MaxSyncBackends() { return core_.res.max_sync_backends; }

const std::vector<std::string>& EnginePluginsGate::KnownBackends() { return core_.known_backends; }

const Hooks& EnginePluginsGate::HostHooks() { return core_.hooks; }

store::Store& EnginePluginsGate::Db() { return core_.storage->Db(); }

bool EnginePluginsGate::PeerSessionsReady() {
  return core_.devices != nullptr && core_.storage != nullptr;
}

std::shared_ptr<const identity::Identity> EnginePluginsGate::Identity() { return core_.ident; }

base::Clock* EnginePluginsGate::Clock() { return core_.clock; }

DeviceService& EnginePluginsGate::Devices() { return *core_.devices; }

PeerGate& EnginePluginsGate::Peers() { return *core_.peer_gate; }

DeviceInfo EnginePluginsGate::LocalDeviceInfo() { return core_.local_device_info; }

std::unique_ptr<PeerAuthHost> EnginePluginsGate::NewPeerAuthHost(std::function<void()> refresh) {
  return NewEnginePeerAuthHost(core_, life_, std::move(refresh));
}

}  // namespace zuvi::engine
