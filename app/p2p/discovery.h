// DNS-SD on the local network: this device publishes its peer-session service under its device
// ID, and the addresses at which paired devices were last seen are looked up by their IDs, so
// that a device whose address changed is found again. Without a running mDNS daemon there is no
// discovery and peers are reached at their announced addresses only.
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "app/p2p/addresses.h"

namespace zuvi::p2p {

inline constexpr char kServiceType[] = "_zuvi-peer._tcp";

class Discovery {
 public:
  virtual ~Discovery() = default;
  // Publishes this device under self_id at port, replacing an earlier publication.
  virtual void Publish(std::string_view self_id, uint16_t port) = 0;
  // The endpoints at which the device with this ID was last seen; empty when never.
  virtual std::vector<Endpoint> Find(std::string_view peer_id) = 0;
};

// Connects to the system's mDNS daemon; nullptr when none runs. found is called (from the
// daemon's thread) whenever a device's endpoints were resolved.
std::unique_ptr<Discovery> StartDiscovery(std::function<void()> found);

}  // namespace zuvi::p2p
