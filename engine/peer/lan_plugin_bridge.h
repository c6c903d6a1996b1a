// The LAN bridge of a peer plugin that carries control messages as JSON text (the process host's
// bridge): stamps the protocol version on every message sent, and hands the coordinator only the
// received messages that decode and are valid; the others are dropped.
//
// Thread safety: as the plugin's bridge; the adapter keeps no state of its own. plugin must
// outlive it.
#pragma once

#include <memory>

#include "engine/peer/lan_coordinator.h"
#include "plugin/rpc/lan_bridge.h"

namespace zuvi::engine::peer {

std::shared_ptr<LanBridge> NewPluginLanBridge(plugin::rpc::PeerLanBridge& plugin);

}  // namespace zuvi::engine::peer
