// What the channel calls ask of the engine around them besides the device host's events and audit
// trail (device_host.h): the call gate with its lifecycle check, the loaded channel backends and
// the plugin start lock that keeps a backend from being replaced. The engine implements it in
// engine/devices_host.h.
//
// Thread safety: every method may be called from any thread. ChannelBackendLocked REQUIRES the
// engine lock `mu` held and must not take it; the others are called without it.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/ranked_mutex.h"
#include "engine/core/call_guard.h"
#include "engine/devices/channel_backend.h"

namespace zuvi::engine {

class ChannelGate {
 public:
  virtual ~ChannelGate() = default;
  // The engine's entry guard for a read, allowed in every lifecycle state; keep it until the call
  // returns.
  virtual base::Result<CallGuard> EnterRead(const base::Context& ctx) = 0;
  // The entry guard for a change, allowed only while the engine is "created" or "running"
  // (invalid_state otherwise); keep it until the call returns.
  virtual base::Result<CallGuard> EnterChange(const base::Context& ctx) = 0;
  // The loaded channel backend with this instance ID, or null. REQUIRES: mu held.
  virtual std::shared_ptr<ChannelBackend> ChannelBackendLocked(std::string_view id) = 0;
  // Holds the plugin start lock while the returned lock lives: no backend is stopped or replaced
  // meanwhile. Take it before the entry guard, never with the engine lock held.
  virtual std::unique_lock<base::RankedMutex> HoldPluginStart() = 0;
};

}  // namespace zuvi::engine
