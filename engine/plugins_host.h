// The engine's side of the plugin host (engine/plugins_gate.h): the lifecycle, settings, events,
// instance locks, fixed configuration, store and peer-session parts over the engine's shared
// state. Creation builds one and attaches the plugin host to it.
//
// Thread safety: as engine/plugins_gate.h states for the interface.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/plugins_gate.h"

namespace zuvi::engine {

struct Core;
class LifecycleController;

class EnginePluginsGate final : public PluginsGate {
 public:
  // core and life must outlive the gate's calls.
  EnginePluginsGate(Core& core, LifecycleController& life) : core_(core), life_(life) {}

  base::RankedMutex& PluginStartMutex() override;
  base::Result<CallGuard> Enter(const base::Context& ctx) override;
  base::RankedMutex& EngineMutex() override;
  bool RunningLocked() override;
  void SetBackendPolicyLocked(std::string_view id, const BackendSyncPolicy& policy) override;
  void RemoveBackendPolicyLocked(std::string_view id) override;
  void PublishLocked(std::initializer_list<std::string_view> kinds) override;
  void KeepInstanceLock(std::string_view id, DirLock lock) override;
  DirLock TakeInstanceLock(std::string_view id) override;
  const std::string& DataDir() override;
  int64_t MaxSyncBackends() override;
  const std::vector<std::string>& KnownBackends() override;
  const Hooks& HostHooks() override;
  store::Store& Db() override;
  bool PeerSessionsReady() override;
  std::shared_ptr<const identity::Identity> Identity() override;
  base::Clock* Clock() override;
  DeviceService& Devices() override;
  DeviceInfo LocalDeviceInfo() override;
  std::unique_ptr<PeerAuthHost> NewPeerAuthHost(std::function<void()> refresh) override;
  PeerGate& Peers() override;

 private:
  Core& core_;
  LifecycleController& life_;
};

}  // namespace zuvi::engine
