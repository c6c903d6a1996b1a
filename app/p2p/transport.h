// The peer-session transport behind the plugin protocol: serves the engine's requests (bind,
// state, pairing dials and addresses, clip sends), listens for peers, keeps a connection to every
// peer of the sync state (dialling again with growing back-off after a loss), probes live
// sessions and drops silent ones. It carries LAN-direct control messages and relay traffic
// (profiles, handoff offers, sealed chunks, acknowledgements) between the engines over one session
// per peer, which it names to the engine whenever that choice changes. Who a peer is,
// and whether it may connect, is always the engine's decision.
//
// Thread safety: Handle may be called from any thread, concurrently; internal state is guarded.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/p2p/addresses.h"
#include "app/p2p/discovery.h"
#include "app/p2p/session.h"
#include "app/p2p/tls_channel.h"
#include "base/context.h"
#include "base/error.h"
#include "platform/tcp.h"
#include "plugin/plugin.h"
#include "plugin/rpc/conn.h"
#include "plugin/rpc/messages_peer.h"
#include "plugin/rpc/messages_relay.h"

namespace zuvi::p2p {

inline constexpr uint16_t kDefaultPort = 47400;

struct TransportOptions {
  std::string listen_host = "0.0.0.0";
  uint16_t listen_port = kDefaultPort;
  bool listen_set = false;  // "listen" was given: no other port is tried
  // Probe interval; a session silent for three is dropped, and so is a part to send whose
  // bytes stop coming from the engine for as long.
  int64_t keepalive_ms = 10000;
  int64_t handshake_ms = 15000;  // the whole identity exchange of one connection
  std::vector<int64_t> backoff_ms = {1000, 2000, 4000, 8000, 16000, 30000, 60000};
  bool discovery = true;
};

// The plugin settings: "listen" ("host:port"), "keepalive_ms" (100 to 600000) and "discovery"
// (boolean); absent keys keep their defaults. A wrong type or value is invalid_config.
base::Result<TransportOptions> ParseOptions(const plugin::Config& config);

// Makes the discovery a started transport uses (found: as for StartDiscovery); nullptr for none.
using DiscoveryFactory = std::function<std::unique_ptr<Discovery>(std::function<void()> found)>;

class Transport : public std::enable_shared_from_this<Transport> {
 public:
  // dir is the instance's own directory (ZUVI_PLUGIN_DIR), "" when it has none.
  explicit Transport(std::string dir = "", DiscoveryFactory discovery = StartDiscovery);
  ~Transport();

  // Serves one request of the engine.
  plugin::rpc::Reply Handle(const base::Context& ctx, const plugin::rpc::Call& call);
  // Ends every connection and background task; waits for them.
  void Shutdown();

 private:
  struct DialState {
    size_t failures = 0;
    int64_t next_ms = 0;
    bool dialling = false;
    std::vector<Endpoint> tried;  // the endpoints of the last dial
  };

  plugin::rpc::Reply Init(const plugin::rpc::Call& call);
  plugin::rpc::Reply Start();
  plugin::rpc::Reply Bind(const plugin::rpc::Call& call);
  plugin::rpc::Reply ApplyState(const base::Context& ctx, const plugin::rpc::Call& call);
  plugin::rpc::Reply Connect(const base::Context& ctx, const plugin::rpc::Call& call);
  plugin::rpc::Reply PairingAddress(const plugin::rpc::Call& call);
  plugin::rpc::Reply Send(const base::Context& ctx, const plugin::rpc::Call& call);
  plugin::rpc::Reply SendLan(const plugin::rpc::Call& call);
  // Picks the peer's current session again and tells the engine when it changed, as its
  // LAN-direct session and as its relay session with the four handoff flags: a live session
  // dialled by the device with the lower ID first (both ends then pick the same connection), then
  // the one activated last. A new relay session is offered this device's relay profiles.
  void UpdateCurrent(const std::string& peer_id);

  // ---- relay traffic (transport_relay.cpp) ----
  struct RelayCurrent {
    std::string session_id;
    plugin::rpc::RelayFlags flags;
  };
  static bool SameRelay(const RelayCurrent& a, const RelayCurrent& b);
  plugin::rpc::Reply PushRelay();
  plugin::rpc::Reply WakeRelay(const plugin::rpc::Call& call);
  plugin::rpc::Reply RelayOffer(const base::Context& ctx, const plugin::rpc::Call& call);
  plugin::rpc::Reply RelayChunk(const base::Context& ctx, const plugin::rpc::Call& call);
  plugin::rpc::Reply RelayClipAck(const plugin::rpc::Call& call);
  // The peer's current relay session when the peer carries relay frames, else nullptr; when
  // session_id is given it must be that one.
  std::shared_ptr<Session> RelaySession(const std::string& peer_id,
                                        const std::string& session_id = "");
  // REQUIRES: mu_ held. The current relay sessions of the peers that next lists with a trust
  // revision the state before did not.
  std::vector<std::shared_ptr<Session>> TrustedAnewLocked(const plugin::rpc::SyncState& next);
  // Asks the engine for this device's profile for the session's peer (the fleet's preferred
  // one, else the plain one) and sends it over the session.
  void OfferProfiles(const std::shared_ptr<Session>& session);

  std::string AddressText() const;
  std::string NewConnectionID(bool outgoing);
  // Dials the endpoints in order and runs the identity exchange on the first that answers; a
  // session both sides allowed is kept and served.
  base::Result<AuthResult> Dial(const base::Context& ctx, const std::vector<Endpoint>& endpoints,
                                const DialPurpose& purpose);
  base::Result<AuthResult> Establish(const base::Context& ctx, platform::TcpConn tcp, bool outgoing,
                                     DialPurpose purpose);
  bool HasSession(const std::string& peer_id);
  // REQUIRES: mu_ held. Whether host is where a peer of the sync state was last reached.
  bool IsPeerHost(const std::string& host) const;
  void AcceptLoop();
  void DialLoop();
  void KeepAliveLoop();
  // Runs fn on a thread of its own that Shutdown waits for.
  void Spawn(std::function<void()> fn);

  const std::string dir_;
  const DiscoveryFactory start_discovery_;
  std::shared_ptr<plugin::rpc::Conn> host_;
  TransportOptions opts_;
  base::Context ctx_ = base::Context::Background();
  base::CancelFunc cancel_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool started_ = false;
  bool stopping_ = false;
  int tasks_ = 0;
  // Incoming connections that have not finished the identity exchange: all of them, those that
  // took a slot kept for the hosts of the state's peers, and by source host.
  int handshakes_ = 0;
  int peer_handshakes_ = 0;
  std::map<std::string, int> handshakes_from_;
  std::optional<plugin::rpc::Bind> bind_;
  std::optional<plugin::rpc::SyncState> state_;
  std::map<std::string, std::shared_ptr<Session>> sessions_;  // by connection ID
  std::map<std::string, DialState> dials_;                    // by peer ID
  std::map<std::string, uint64_t> activated_;                 // activation order, by connection ID
  std::map<std::string, std::pair<std::string, bool>> lan_;   // peer ID to (session, supported)
  uint64_t next_activation_ = 0;
  uint64_t lan_sequence_ = 0;
  std::map<std::string, RelayCurrent> relay_;  // peer ID to its relay session
  uint64_t relay_sequence_ = 0;
  std::map<std::string, PeerFeatures> features_;  // peer ID to its current session's features
  uint64_t features_sequence_ = 0;
  uint64_t next_conn_ = 0;
  std::shared_ptr<TlsContext> tls_;
  std::unique_ptr<platform::TcpListener> listener_;
  uint16_t port_ = 0;
  std::unique_ptr<Discovery> discovery_;
};

}  // namespace zuvi::p2p
