// What settings and binding changes ask of the peer-session backends about LAN direct: an
// optional interface of the PeerBackends neighbour (engine/neighbours.h), found by a dynamic cast;
// a neighbour without it has no LAN-direct transfers to stop.
//
// Thread safety: called from any thread without engine locks held.
#pragma once

#include <string_view>

namespace zuvi::engine {

class LanStops {
 public:
  virtual ~LanStops() = default;
  // Stops the LAN-direct transfers of every backend the current settings no longer let move
  // LAN-direct files.
  virtual void StopLanTransfers() = 0;
  // Stops the device's LAN-direct transfers on the backends of instance_id ("" for every
  // backend): all of them, or only the inbound ones.
  virtual void StopLanPeer(std::string_view instance_id, std::string_view device_id,
                           bool inbound_only) = 0;
};

}  // namespace zuvi::engine
