#include "engine/peer/auth_sessions.h"

#include <algorithm>
#include <utility>

namespace zuvi::engine::peer {
namespace {

PeerSession FromView(const PeerSessionView& v) {
  PeerSession s;
  s.conn = v.connection_id;
  s.peer_id = v.peer_id;
  s.binding_id = v.binding_id;
  s.binding_auth_rev = v.binding_auth_revision;
  s.token = v.token;
  s.trust_rev = v.trust_revision;
  s.connected = v.connected;
  s.ended_ms = v.ended ? std::max<int64_t>(v.ended_ms, 1) : 0;
  return s;
}

}  // namespace

AuthSessions::AuthSessions(PeerAuthConfig config, store::Store& db, DeviceService& devices,
                           std::unique_ptr<PeerAuthHost> host)
    : host_(std::move(host)) {
  config.connected = [this](const std::string& peer_id) { watches_.Raise(peer_id); };
  auth_ = std::make_unique<PeerAuth>(std::move(config), db, devices, *host_);
}

AuthSessions::~AuthSessions() = default;

std::vector<PeerSession> AuthSessions::Sessions() {
  std::vector<PeerSession> out;
  for (const PeerSessionView& v : auth_->AllSessions()) out.push_back(FromView(v));
  return out;
}

std::optional<PeerSession> AuthSessions::Session(std::string_view conn) {
  std::optional<PeerSessionView> v = auth_->Session(conn);
  if (!v) return std::nullopt;
  return FromView(*v);
}

std::optional<uint64_t> AuthSessions::TrustRevision(std::string_view peer_id) {
  return auth_->TrustRevision(peer_id);
}

void AuthSessions::PruneSessions(const plugin::rpc::SyncState& accepted) {
  auth_->PruneSessions(accepted);
}

std::pair<std::shared_ptr<PeerUpSignal>, std::function<void()>> AuthSessions::WatchPeerUp(
    std::string_view peer_id) {
  return watches_.Watch(peer_id);
}

}  // namespace zuvi::engine::peer
