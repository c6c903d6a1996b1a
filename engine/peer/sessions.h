// What the peer-session backend needs of peer authentication: the authenticated sessions of its
// plugin, the peers' current trust revisions, the pruning of sessions after an accepted state, a
// signal that a peer's session came up, and the authority object handed to the plugin.
// SessionTable is an in-memory implementation over the store's device and binding rows; the
// engine's peer authentication provides its own behind the same interface.
//
// Thread safety: every method may be called from any thread; implementations guard their own
// table (the backend's authentication mutex `am`) and never call out while holding it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "plugin/rpc/messages_peer.h"
#include "plugin/rpc/peer_transport.h"

namespace zuvi::store {
class Store;
}

namespace zuvi::engine::peer {

// One authenticated connection of the backend's plugin to a peer device.
struct PeerSession {
  std::string conn;  // connection ID
  std::string peer_id;
  std::string binding_id;
  int64_t binding_auth_rev = 0;
  std::string token;       // 64 lower-case hex digits
  uint64_t trust_rev = 0;  // the device's revision plus the binding's authorisation revision
  bool connected = false;
  int64_t ended_ms = 0;  // 0 while the session has not ended
  bool Live() const { return connected && ended_ms == 0; }
};

// Raised once a session of the watched peer comes up; may be waited on with Context::Wait.
struct PeerUpSignal {
  std::mutex mu;
  std::condition_variable cv;
  bool raised = false;  // guarded by mu
  void Raise() {
    {
      std::lock_guard lock(mu);
      raised = true;
    }
    cv.notify_all();
  }
};

// The peer-up watches of a session implementation: Watch registers a signal for a peer, Raise
// raises every signal registered for it. Thread safety: any thread; its own mutex is never held
// across a call out.
class PeerUpWatches {
 public:
  std::pair<std::shared_ptr<PeerUpSignal>, std::function<void()>> Watch(std::string_view peer_id);
  void Raise(std::string_view peer_id);

 private:
  std::shared_ptr<std::mutex> mu_ = std::make_shared<std::mutex>();
  using Table = std::multimap<std::string, std::shared_ptr<PeerUpSignal>, std::less<>>;
  std::shared_ptr<Table> table_ = std::make_shared<Table>();  // guarded by *mu_
};

class PeerSessions {
 public:
  virtual ~PeerSessions() = default;
  // Copies of every session.
  virtual std::vector<PeerSession> Sessions() = 0;
  // The session of a connection after expired authentication state was swept; nullopt when none.
  virtual std::optional<PeerSession> Session(std::string_view conn) = 0;
  // The peer's current trust revision: set only while the device is trusted and its binding on
  // this backend authorised.
  virtual std::optional<uint64_t> TrustRevision(std::string_view peer_id) = 0;
  // Ends the sessions of peers that left the accepted state or whose trust revision changed.
  virtual void PruneSessions(const plugin::rpc::SyncState& accepted) = 0;
  // A signal raised when a session of peer comes up, and the operation that unregisters it.
  virtual std::pair<std::shared_ptr<PeerUpSignal>, std::function<void()>> WatchPeerUp(
      std::string_view peer_id) = 0;
  // The authority handed to the plugin; nullptr when this implementation authenticates nobody.
  virtual plugin::rpc::PeerAuthority* Authority() { return nullptr; }
};

// Sessions held in memory, trust revisions read from the store's rows of backend instance_id.
class SessionTable final : public PeerSessions {
 public:
  SessionTable(store::Store& db, std::string instance_id);

  // Adds or replaces a session; a live one raises the peer's watches.
  void Put(PeerSession s);
  // Marks a session ended at now_ms.
  void End(std::string_view conn, int64_t now_ms);

  std::vector<PeerSession> Sessions() override;
  std::optional<PeerSession> Session(std::string_view conn) override;
  std::optional<uint64_t> TrustRevision(std::string_view peer_id) override;
  void PruneSessions(const plugin::rpc::SyncState& accepted) override;
  std::pair<std::shared_ptr<PeerUpSignal>, std::function<void()>> WatchPeerUp(
      std::string_view peer_id) override;

 private:
  store::Store& db_;
  const std::string instance_id_;
  std::mutex am_;
  std::map<std::string, PeerSession, std::less<>> sess_;  // by connection ID; guarded by am_
  PeerUpWatches watches_;
};

}  // namespace zuvi::engine::peer
