#include "engine/relay/relay_peers.h"

#include "engine/peer/peer_backend.h"
#include "internal/store/store.h"

namespace zuvi::engine::relay {

namespace rpc = plugin::rpc;

std::vector<std::pair<std::string, std::shared_ptr<rpc::PeerBackend>>> RelayPeers::PeerPlugins() {
  std::vector<std::pair<std::string, std::shared_ptr<rpc::PeerBackend>>> out;
  if (!env_.cfg.peers) return out;
  for (const auto& b : env_.cfg.peers->Backends()) out.emplace_back(b->ID(), b->Plugin());
  return out;
}

std::shared_ptr<rpc::PeerBackend> RelayPeers::PeerPlugin(std::string_view backend_id) {
  for (auto& [id, plugin] : PeerPlugins()) {
    if (id == backend_id) return std::move(plugin);
  }
  return nullptr;
}

std::optional<std::string> RelayPeers::AuthorizedPeerBackend(std::string_view peer_id) {
  for (const auto& [id, plugin] : PeerPlugins()) {
    auto allowed = env_.gate->AllowedPeerOn(id, peer_id);
    if (!allowed || !*allowed) continue;
    auto binding = env_.gate->store().InstanceBinding(peer_id, id);
    if (binding && binding->SyncEnabled) return id;
  }
  return std::nullopt;
}

std::string RelayPeers::PeerTransportPath(std::string_view peer_id) {
  std::string first;
  if (!env_.cfg.peers) return first;
  for (const auto& b : env_.cfg.peers->Backends()) {
    std::string path = b->PeerTransportPath(peer_id);
    if (path == "direct" || path == "derp" || path == "peer_relay") return path;
    if (first.empty()) first = std::move(path);
  }
  return first;
}

void RelayPeers::SendClipAck(std::string_view backend_id, std::string_view peer_id,
                             std::string_view transfer_id, std::string_view status) {
  for (const auto& [id, plugin] : PeerPlugins()) {
    if (!backend_id.empty() && id != backend_id) continue;
    if (auto* bridge = dynamic_cast<rpc::PeerRelayHandoffBridge*>(plugin.get())) {
      (void)bridge->SendRelayClipAck(peer_id, transfer_id, status);
      return;
    }
  }
}

void RelayPeers::PushProfiles() {
  for (const auto& [id, plugin] : PeerPlugins()) {
    if (auto* bridge = dynamic_cast<rpc::PeerRelayBridge*>(plugin.get())) {
      bridge->PushRelayProfiles();
    }
  }
}

}  // namespace zuvi::engine::relay
