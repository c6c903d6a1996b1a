// The relay transport's receiving side inside the engine, as one facade over its parts. The
// coordinator decides from the engine's settings whether the relay is in use and with which
// origin, access key and size cap, starts and stops everything, registers the profile and handoff
// hooks with the peer-session backends' plugins, and hands every other call to the part that
// holds it:
//   mailboxes.h        this device's relay clients and mailboxes, the coordinator's lock and the
//                      task group of its threads
//   mailbox_loop.h     each mailbox's event stream and listing scan
//   receive.h          admission into receive assemblies, their threads, outcomes and deferrals
//   fleet.h            the official fleet: the host's directory, a mailbox on every official
//                      origin in use, origins drained and retired, the outbound client of a send
//   profiles.h         relay profiles issued to trusted peers and received ones stored as relay
//                      routes, route readiness, revocation
//   handoff.h          transfers handed over a live peer session, the peer-up watchers
//   relay_peers.h      the peer-session backends as the parts reach them
//   coordinator_env.h  the host's configuration, the engine's gate and this device's signer
//
// With no relay URL configured and a host provider of the official relay (an
// OfficialRelayAuthProvider), it runs the official fleet.
//
// The host builds it before the engine (NewRelayCoordinator) and passes it as the engine's relay
// neighbour; creation attaches it to the engine's RelayGate. The peer-session backends it talks
// to are those of the given set.
//
// Thread safety: every public method may be called from any thread. Lock order: the
// coordinator's lock (Mailboxes::mu()) before an assembly's mu; neither is held with the engine
// lock nor across a network, store or bridge call. Reconcile and Stop wait for every thread the
// coordinator runs and must not be called from one of them. The coordinator owns its parts, which
// live exactly as long as it does; the references returned by gate() and config() too.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "engine/neighbours.h"
#include "engine/relay/coordinator_env.h"
#include "engine/relay/fleet.h"
#include "engine/relay/handoff.h"
#include "engine/relay/mailbox_loop.h"
#include "engine/relay/mailboxes.h"
#include "engine/relay/profiles.h"
#include "engine/relay/receive.h"
#include "engine/relay/relay_peers.h"
#include "engine/relay/signal.h"
#include "internal/store/records.h"
#include "plugin/rpc/peer_transport.h"

namespace zuvi::engine::relay {

namespace rpc = plugin::rpc;

class Coordinator final : public RelayCoordinator,
                          public std::enable_shared_from_this<Coordinator> {
 public:
  explicit Coordinator(RelayConfig config);
  ~Coordinator() override;

  // ---- the engine's neighbour ----
  void Attach(RelayGate& gate) override;
  void Reconcile() override;
  void Stop() override;
  bool Present() const override { return true; }
  bool RouteReady(std::string_view peer_id) override { return profiles_.RouteReady(peer_id); }
  void RevokePeer(std::string_view peer_id, bool forget) override {
    profiles_.RevokePeer(peer_id, forget);
  }
  base::Status Refresh(const base::Context& ctx) override;
  void NotifyAuthChanged() override;

  // ---- profiles and routes ----
  std::pair<rpc::RelayProfile, bool> ProvideProfile(std::string_view peer_id, bool fleet) {
    return profiles_.ProvideProfile(peer_id, fleet);
  }
  void OnProfile(std::string_view peer_id, const rpc::RelayProfile& profile, bool fleet) {
    profiles_.OnProfile(peer_id, profile, fleet);
  }
  // The first backend, in the set's order, through which the peer is authorised with sync on.
  std::optional<std::string> AuthorizedPeerBackend(std::string_view peer_id) {
    return peers_.AuthorizedPeerBackend(peer_id);
  }

  // ---- peer-session handoff ----
  rpc::RelayHandoffAck OnHandoffOffer(std::string_view peer_id, const rpc::RelayHandoffOffer& o) {
    return handoff_.OnHandoffOffer(peer_id, o);
  }
  // duration_ns: the chunk's transfer time, negative when unknown.
  rpc::RelayChunkAck OnHandoffChunk(std::string_view peer_id, std::string_view transfer_id,
                                    int64_t index, std::span<const uint8_t> bytes,
                                    int64_t duration_ns) {
    return handoff_.OnHandoffChunk(peer_id, transfer_id, index, bytes, duration_ns);
  }
  void OnPeerConnected(std::string_view peer_id, bool connected) {
    handoff_.OnPeerConnected(peer_id, connected);
  }
  // A signal raised when the peer's session comes up, and the function that removes it.
  std::pair<std::shared_ptr<Signal>, std::function<void()>> WatchPeerUp(std::string_view peer_id);
  // The plugin of the peer-session backend instance backend_id, or nullptr.
  std::shared_ptr<rpc::PeerBackend> PeerPlugin(std::string_view backend_id) {
    return peers_.PeerPlugin(backend_id);
  }
  void SendClipAck(std::string_view backend_id, std::string_view peer_id,
                   std::string_view transfer_id, std::string_view status) {
    peers_.SendClipAck(backend_id, peer_id, transfer_id, status);
  }

  // ---- the running state ----
  using Snapshot = Mailboxes::Snapshot;
  std::optional<Snapshot> SnapshotClient() { return mailboxes_.SnapshotClient(); }
  // The client and byte cap a send over route uses; nullopt when the coordinator is inactive or
  // the route may not carry it. Strict (a send) checks the route against the fresh directory and,
  // in fleet mode, has the host confirm a credential for the route's origin first; lenient (a
  // pre-check) takes a route provisionally while the directory is unknown. Without the fleet the
  // client is the coordinator's own. May call the host's provider: no lock may be held.
  std::optional<Snapshot> OutboundClient(const base::Context& ctx, bool strict,
                                         const store::RelayRoute& route) {
    return fleet_.OutboundClient(ctx, strict, route);
  }
  // The strict form on a context of the engine's clock.
  std::optional<Snapshot> OutboundClient(const store::RelayRoute& route) {
    return fleet_.OutboundClient(route);
  }
  // The host's directory while active in fleet mode (Fleet::Directory); may call the host's
  // provider: no lock may be held.
  Fleet::DirectoryView Directory(const base::Context& ctx, bool refresh) {
    return fleet_.Directory(ctx, refresh);
  }
  const std::string& BuiltinOrigin() const { return env_.BuiltinOrigin(); }
  // The origins with a running mailbox, sorted.
  std::vector<std::string> MailboxOrigins() { return mailboxes_.MailboxOrigins(); }
  // Peer routes waiting for the official directory.
  size_t PendingProfiles() { return fleet_.PendingProfiles(); }
  // Offers word to every mailbox's listing queue.
  void WakeMailbox(const std::string& word) { mailboxes_.WakeMailbox(word); }
  // Offers "reconnect" to every mailbox once the engine's clock reaches at_ms, unless the
  // coordinator stops or starts again first.
  void WakeMailboxAt(int64_t at_ms) { mailboxes_.WakeMailboxAt(at_ms); }

  // ---- the assemblies' side (receive.h) ----
  AdmissionAnswer AdmitOrGetAssembly(const base::Context& ctx, const Mailbox& mailbox,
                                     bool from_peer, AdmissionRequest req) {
    return receiver_.AdmitOrGetAssembly(ctx, mailbox, from_peer, std::move(req));
  }
  AssemblyResult AssemblyOutcome(std::string_view sender_id, std::string_view transfer_id) {
    return receiver_.AssemblyOutcome(sender_id, transfer_id);
  }
  // Whether an assembly of the sender's transfer runs now (it is let go of just after its receive
  // operation is finished).
  bool Assembling(std::string_view sender_id, std::string_view transfer_id) {
    return receiver_.Assembling(sender_id, transfer_id);
  }

  RelayGate& gate() { return *env_.gate; }
  const RelayConfig& config() const { return env_.cfg; }

 private:
  struct Effective {
    bool active = false;
    bool fleet = false;
    std::string origin;
    std::string access_key;
    int64_t max_bytes = 0;
  };

  Effective EffectiveConfig();
  void RegisterHooks();

  CoordinatorEnv env_;
  RelayPeers peers_{env_};
  Mailboxes mailboxes_{env_, [this](std::shared_ptr<Mailbox> mb) { loop_.RunLoop(std::move(mb)); }};
  Receiver receiver_{env_, mailboxes_, peers_};
  Fleet fleet_{env_, mailboxes_, peers_};
  Profiles profiles_{env_, mailboxes_, fleet_, receiver_};
  HandoffReceiver handoff_{env_, mailboxes_, receiver_, peers_};
  MailboxLoop loop_{env_, mailboxes_, receiver_, fleet_};

  // guarded by mailboxes_.mu()
  std::set<const void*> hooked_;  // plugins given the hooks
};

// The host's factory.
std::shared_ptr<Coordinator> NewRelayCoordinator(RelayConfig config);
// The engine neighbour over a coordinator the host keeps a reference to.
std::unique_ptr<RelayCoordinator> NewRelayNeighbour(std::shared_ptr<Coordinator> coordinator);

}  // namespace zuvi::engine::relay
