// The peer-session backend's sessions served by the engine's peer authority: one PeerAuth per
// backend instance answers the backend's session queries from its own session table (there is
// no second table) and is the authority the backend hands its plugin.
//
//   auto sessions = std::make_shared<peer::AuthSessions>(auth_config, db, devices, host);
//   cfg.sessions = sessions;           // the backend's PeerSessions; Authority() is the PeerAuth
//   PairingBackend{..., &sessions->auth(), sessions};
//
// Thread safety: every method may be called from any thread; the authority guards its tables
// with its own mutex `am` and the peer-up watches have theirs. Ownership: the store, the device
// service and the host must outlive this object, which owns the authority.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/pairing/peer_authority.h"
#include "engine/peer/sessions.h"

namespace zuvi::engine::peer {

class AuthSessions final : public PeerSessions {
 public:
  // Builds the authority; its connected hook (any given in config is replaced) raises this
  // object's peer-up watches.
  AuthSessions(PeerAuthConfig config, store::Store& db, DeviceService& devices,
               std::unique_ptr<PeerAuthHost> host);
  ~AuthSessions() override;

  PeerAuth& auth() { return *auth_; }

  std::vector<PeerSession> Sessions() override;
  std::optional<PeerSession> Session(std::string_view conn) override;
  std::optional<uint64_t> TrustRevision(std::string_view peer_id) override;
  void PruneSessions(const plugin::rpc::SyncState& accepted) override;
  std::pair<std::shared_ptr<PeerUpSignal>, std::function<void()>> WatchPeerUp(
      std::string_view peer_id) override;
  plugin::rpc::PeerAuthority* Authority() override { return auth_.get(); }

 private:
  std::unique_ptr<PeerAuthHost> host_;
  PeerUpWatches watches_;
  std::unique_ptr<PeerAuth> auth_;  // last: it calls into the watches
};

}  // namespace zuvi::engine::peer
