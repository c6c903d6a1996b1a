// The peer-session backends' link reports as the device listing reads them. Implemented by the
// peer backends neighbour, which the engine reaches through a cast, as for LAN-direct stops.
//
// Thread safety: callable from any thread with no engine lock held.
#pragma once

#include "engine/devices/device_host.h"

namespace zuvi::engine {

class PeerLinkSnapshotSource {
 public:
  virtual ~PeerLinkSnapshotSource() = default;
  // The last known link of each peer, by backend ID then peer ID, from every backend whose plugin
  // inspects its links and knows of some.
  virtual PeerLinkSnapshots LinkSnapshots() = 0;
};

}  // namespace zuvi::engine
