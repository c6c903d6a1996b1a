// A channel backend as the channel calls reach it: a loaded plugin sync backend whose plugin
// carries clipboard content to remote groups (external channels), with what it made when it
// paired with one.
//
// Thread safety: implementations accept calls from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace zuvi::engine {

// What a channel backend's plugin made when it paired with a remote group.
struct ChannelPairing {
  std::vector<uint8_t> remote_context;
  std::string reported_name;
};

// A loaded plugin sync backend whose spec declares external channels. A live handle: Preparing
// turns true while its plugin is stopped or replaced, and stays true on a handle whose backend was
// replaced. The plugin calls fail with the plugin's protocol error code (plugin/rpc/error.h).
class ChannelBackend {
 public:
  virtual ~ChannelBackend() = default;
  virtual bool Preparing() const = 0;
  // The plugin declares remote revocation: removing a channel makes the backend leave the group.
  virtual bool RemoteRevocation() const = 0;
  virtual bool CanPair() const = 0;   // the plugin offers channel pairing
  virtual bool CanLeave() const = 0;  // the plugin offers leaving a channel
  virtual base::Result<ChannelPairing> PairChannel(const base::Context& ctx,
                                                   std::string_view code) = 0;
  virtual base::Status LeaveChannel(const base::Context& ctx, std::string_view channel_id) = 0;
};

}  // namespace zuvi::engine
