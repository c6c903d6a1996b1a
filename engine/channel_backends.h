// How the engine finds the channel backends (engine/devices/channel_backend.h): a plugin host that
// loads plugin sync backends declaring external channels also implements ChannelBackendSource
// beside PluginHost (neighbours.h); the engine's channel gate (devices_host.h) finds it with
// dynamic_cast, and a host without it has no channel backend.
//
// Thread safety: implementations accept calls from any thread.
#pragma once

#include <memory>
#include <string_view>

#include "engine/devices/channel_backend.h"

namespace zuvi::engine {

class ChannelBackendSource {
 public:
  virtual ~ChannelBackendSource() = default;
  // The loaded channel backend with this instance ID, or null. Called with the engine lock held;
  // must not take it.
  virtual std::shared_ptr<ChannelBackend> ChannelBackendLocked(std::string_view id) = 0;
};

}  // namespace zuvi::engine
