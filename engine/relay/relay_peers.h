// The peer-session backends as the relay coordinator reaches them: their plugins, the backend a
// peer is authorised through for sync, the link path of a peer's live session, the final clip
// acknowledgement of a handed-over transfer and the request to push fresh relay profiles.
//
// Thread safety: holds no state of its own and takes no lock of the relay; every method may be
// called from any thread, but none with the coordinator's lock held (they call the backends, the
// plugins' bridges and the store). It keeps a reference to the coordinator's record for as long as
// it lives.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/relay/coordinator_env.h"
#include "plugin/rpc/peer_transport.h"

namespace zuvi::engine::relay {

class RelayPeers {
 public:
  explicit RelayPeers(const CoordinatorEnv& env) : env_(env) {}

  // Every backend's instance ID with its plugin, in the set's order; empty without a set.
  std::vector<std::pair<std::string, std::shared_ptr<plugin::rpc::PeerBackend>>> PeerPlugins();
  // The plugin of the peer-session backend instance backend_id, or nullptr.
  std::shared_ptr<plugin::rpc::PeerBackend> PeerPlugin(std::string_view backend_id);
  // The first backend, in the set's order, through which the peer is authorised with sync on.
  // REQUIRES: attached.
  std::optional<std::string> AuthorizedPeerBackend(std::string_view peer_id);
  // The peer's live session link path over the backends: "direct", "derp" or "peer_relay"
  // first, else the first path reported; empty without one.
  std::string PeerTransportPath(std::string_view peer_id);
  // Sends status for the peer's transfer through the first handoff bridge of backend_id (of any
  // backend when empty).
  void SendClipAck(std::string_view backend_id, std::string_view peer_id,
                   std::string_view transfer_id, std::string_view status);
  // Asks every backend with a relay bridge to offer fresh relay profiles to its peers.
  void PushProfiles();

 private:
  const CoordinatorEnv& env_;
};

}  // namespace zuvi::engine::relay
