// What the plugin host (engine/plugins/host.h) asks of the engine it is attached to: the plugin
// start lock and the call gate, the engine lock with the lifecycle, settings and changes read and
// written under it, the backend instances' directory locks, the fixed configuration, the store,
// and what the peer-session backends of "peer_sessions" instances are built with. The engine
// implements it in engine/plugins_host.h; creation hands it to PluginHost::Attach.
//
// Thread safety: every method may be called from any thread. Methods ending in Locked REQUIRE the
// engine lock (EngineMutex) held and must not take it; the others take no engine lock. Lock
// order: the plugin start lock before the call gate, the call gate before the engine lock, the
// engine lock before the host's registry lock.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/ranked_mutex.h"
#include "engine/core/call_guard.h"
#include "engine/core/dir_lock.h"
#include "engine/core/hooks.h"
#include "engine/core/settings.h"
#include "engine/devices/device_types.h"

namespace zuvi::identity {
class Identity;
}

namespace zuvi::store {
class Store;
}

namespace zuvi::engine {

class DeviceService;
class PeerAuthHost;
class PeerGate;

class PluginsGate {
 public:
  virtual ~PluginsGate() = default;

  // ---- the lifecycle ----
  // Serialises plugin starts, restarts and live changes; taken before the call gate.
  virtual base::RankedMutex& PluginStartMutex() = 0;
  // The engine's entry guard; keep it until the call returns.
  virtual base::Result<CallGuard> Enter(const base::Context& ctx) = 0;
  // The engine lock `mu`.
  virtual base::RankedMutex& EngineMutex() = 0;
  // True while the engine runs and Close has not begun. REQUIRES: the engine lock held.
  virtual bool RunningLocked() = 0;

  // ---- settings and changes, under the engine lock ----
  // Sets, or removes, the sync policy of a backend instance; each a new settings revision.
  virtual void SetBackendPolicyLocked(std::string_view id, const BackendSyncPolicy& policy) = 0;
  virtual void RemoveBackendPolicyLocked(std::string_view id) = 0;
  // Publishes one change of those kinds ("settings", "capabilities", "devices").
  virtual void PublishLocked(std::initializer_list<std::string_view> kinds) = 0;

  // ---- the backend instances' directory locks, under the plugin start lock ----
  // Keeps lock as the instance's, replacing the one it had.
  virtual void KeepInstanceLock(std::string_view id, DirLock lock) = 0;
  // Hands the instance's lock over (an empty lock when it has none).
  virtual DirLock TakeInstanceLock(std::string_view id) = 0;

  // ---- fixed after creation ----
  virtual const std::string& DataDir() = 0;
  // The sync backends the engine may have enabled at once.
  virtual int64_t MaxSyncBackends() = 0;
  // The sync backends fixed at creation, the engine's own first, in order.
  virtual const std::vector<std::string>& KnownBackends() = 0;
  // The host's hooks (trace spans of plugin backends).
  virtual const Hooks& HostHooks() = 0;
  // The database store.
  virtual store::Store& Db() = 0;

  // ---- what a peer-session backend is built with ----
  // Whether the engine has the devices and the store a peer-session backend answers from.
  virtual bool PeerSessionsReady() = 0;
  virtual std::shared_ptr<const identity::Identity> Identity() = 0;
  virtual base::Clock* Clock() = 0;
  virtual DeviceService& Devices() = 0;
  // This device's kind and system, as a built-in transport tells its peers.
  virtual DeviceInfo LocalDeviceInfo() = 0;
  // The host of one backend's peer authority; refresh asks that backend for a deferred refresh of
  // its peer states.
  virtual std::unique_ptr<PeerAuthHost> NewPeerAuthHost(std::function<void()> refresh) = 0;
  // What the peer-session backends and their set reach the engine through (peer_gate.h).
  virtual PeerGate& Peers() = 0;
};

}  // namespace zuvi::engine
