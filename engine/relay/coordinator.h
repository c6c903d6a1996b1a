// The relay transport's receiving side inside the engine: the coordinator follows this device's
// relay mailboxes (one relay client and one mailbox per origin), listens to their event streams and
// lists it, issues relay profiles to trusted peers and stores theirs as relay routes, turns relay
// transfers into receive assemblies and takes chunks a peer hands over its live session.
//
// With no relay URL configured and a host provider of the official relay (an
// OfficialRelayAuthProvider), it runs the official fleet: a mailbox on every official origin in
// use, the preferred origin advertised to peers, origins that left the directory drained for 30
// minutes and then retired (fleet.cpp).
//
// The host builds it before the engine (NewRelayCoordinator) and passes it as the engine's relay
// neighbour; creation attaches it to the engine's RelayGate. The peer-session backends it talks
// to are those of the given set; it registers its profile and handoff hooks with their plugins.
//
// Thread safety: every public method may be called from any thread. Lock order: the
// coordinator's mu_ before an assembly's mu; neither is held with the engine lock nor across a
// network, store or bridge call. Reconcile and Stop wait for every thread the coordinator runs
// and must not be called from one of them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/ranked_mutex.h"
#include "engine/core/lock_order.h"
#include "engine/neighbours.h"
#include "engine/peer/tasks.h"
#include "engine/relay/auth_provider.h"
#include "engine/relay/signal.h"
#include "engine/relay_gate.h"
#include "internal/relayclient/client.h"
#include "internal/relaycrypto/chunks.h"
#include "internal/store/records.h"
#include "plugin/rpc/peer_transport.h"

namespace zuvi::engine::sync {
class SyncService;
}
namespace zuvi::engine::peer {
class PeerBackendSet;
}

namespace zuvi::engine::relay {

namespace rpc = plugin::rpc;

struct RelayConfig {
  std::shared_ptr<sync::SyncService> sync;      // receive admission (required)
  std::shared_ptr<peer::PeerBackendSet> peers;  // the peer-session backends (optional)
  std::shared_ptr<RelayAuthProvider> auth;      // the host's relay credentials (optional)
  std::shared_ptr<relayclient::Client> client;  // a relay client to use (optional)
  std::function<void(relayclient::Config&)> configure_client;  // adjusts every client made
  // The built-in official relay origin; empty: relayclient::kOfficialOrigin.
  std::string official_origin;
};

// The end of one assembly, in the order the outcome table keeps them.
enum class AssemblyResult : uint8_t {
  kFailed = 0,     // may be tried again
  kReceived = 1,   // delivered without a history entry
  kCommitted = 2,  // committed into history
  kStalled = 3,    // gave up waiting for the relay upload
  kInvalid = 4,    // content unusable
  kDiscarded = 5,
};

struct Mailbox {
  std::shared_ptr<relayclient::Client> client;
  std::string id;
  std::string origin;
  base::Context ctx = base::Context::Background();
  base::CancelFunc cancel;
  WakeQueue wake;        // listing requests with their trigger word
  Signal resubscribe;    // credentials changed, or a refresh cut the reconnect wait
  bool waiting = false;  // between two subscriptions; guarded by the coordinator's mu_
};

struct Assembly;  // assembly.h

// What one admission asks for.
struct AdmissionRequest {
  relaycrypto::Envelope envelope;
  relaycrypto::Bitmap available;
  std::vector<uint8_t> inline_chunk;
  std::string delivery_mode;  // "live" or "catchup"
};

struct AdmissionAnswer {
  std::shared_ptr<Assembly> assembly;
  bool complete = false;  // a known outcome other than discarded (peer-session offers only)
  std::string reason;     // empty when accepted
};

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
  bool RouteReady(std::string_view peer_id) override;
  void RevokePeer(std::string_view peer_id, bool forget) override;
  base::Status Refresh(const base::Context& ctx) override;
  void NotifyAuthChanged() override;

  // ---- profiles and routes ----
  std::pair<rpc::RelayProfile, bool> ProvideProfile(std::string_view peer_id, bool fleet);
  void OnProfile(std::string_view peer_id, const rpc::RelayProfile& profile, bool fleet);
  // The first backend, in the set's order, through which the peer is authorised with sync on.
  std::optional<std::string> AuthorizedPeerBackend(std::string_view peer_id);

  // ---- peer-session handoff ----
  rpc::RelayHandoffAck OnHandoffOffer(std::string_view peer_id, const rpc::RelayHandoffOffer& o);
  // duration_ns: the chunk's transfer time, negative when unknown.
  rpc::RelayChunkAck OnHandoffChunk(std::string_view peer_id, std::string_view transfer_id,
                                    int64_t index, std::span<const uint8_t> bytes,
                                    int64_t duration_ns);
  void OnPeerConnected(std::string_view peer_id, bool connected);
  // A signal raised when the peer's session comes up, and the function that removes it.
  std::pair<std::shared_ptr<Signal>, std::function<void()>> WatchPeerUp(std::string_view peer_id);
  // The plugin of the peer-session backend instance backend_id, or nullptr.
  std::shared_ptr<rpc::PeerBackend> PeerPlugin(std::string_view backend_id);
  void SendClipAck(std::string_view backend_id, std::string_view peer_id,
                   std::string_view transfer_id, std::string_view status);

  // ---- the running state ----
  struct Snapshot {
    std::shared_ptr<relayclient::Client> client;
    std::string mailbox_id;
    int64_t max_bytes = 0;
  };
  std::optional<Snapshot> SnapshotClient();
  // The client and byte cap a send over route uses; nullopt when the coordinator is inactive or
  // the route may not carry it. Strict (a send) checks the route against the fresh directory and,
  // in fleet mode, has the host confirm a credential for the route's origin first; lenient (a
  // pre-check) takes a route provisionally while the directory is unknown. Without the fleet the
  // client is the coordinator's own. May call the host's provider: no lock may be held.
  std::optional<Snapshot> OutboundClient(const base::Context& ctx, bool strict,
                                         const store::RelayRoute& route);
  // The strict form on a context of the engine's clock.
  std::optional<Snapshot> OutboundClient(const store::RelayRoute& route);
  // The origins with a running mailbox, sorted.
  std::vector<std::string> MailboxOrigins();
  // Peer routes waiting for the official directory.
  size_t PendingProfiles();
  // Offers word to every mailbox's listing queue.
  void WakeMailbox(const std::string& word);
  // Offers "reconnect" to every mailbox once the engine's clock reaches at_ms, unless the
  // coordinator stops or starts again first.
  void WakeMailboxAt(int64_t at_ms);

  // ---- the assemblies' side (receive.cpp) ----
  AdmissionAnswer AdmitOrGetAssembly(const base::Context& ctx, const Mailbox& mailbox,
                                     bool from_peer, AdmissionRequest req);
  AssemblyResult AssemblyOutcome(std::string_view sender_id, std::string_view transfer_id);
  // Whether an assembly of the sender's transfer runs now (it is let go of just after its receive
  // operation is finished).
  bool Assembling(std::string_view sender_id, std::string_view transfer_id);

  RelayGate& gate() { return *gate_; }
  const RelayConfig& config() const { return cfg_; }

 private:
  struct Outcome {
    std::string signature;
    int64_t expires_ms = 0;
    std::optional<AssemblyResult> result;
  };
  struct Effective {
    bool active = false;
    bool fleet = false;
    std::string origin;
    std::string access_key;
    int64_t max_bytes = 0;
  };
  friend struct Assembly;

  Effective EffectiveConfig();
  base::Result<std::shared_ptr<relayclient::Client>> MakeClient(const std::string& origin,
                                                                const std::string& access_key);
  std::shared_ptr<Mailbox> StartMailboxLocked(std::shared_ptr<relayclient::Client> client,
                                              std::string mailbox_id);
  void RegisterHooks();
  const std::string& BuiltinOrigin() const;
  void PushProfiles();
  std::shared_ptr<const relaycrypto::Signer> signer() const { return signer_; }

  // mailbox loop, scan and events (coordinator.cpp)
  void RunLoop(std::shared_ptr<Mailbox> mb);
  void RunScan(const base::Context& ctx, std::shared_ptr<Mailbox> mb, bool first_failed);
  void EnsureRegisteredTokens(const base::Context& ctx, const Mailbox& mb);
  base::Status PollPending(const base::Context& ctx, const Mailbox& mb, std::string_view trigger);
  void HandleEvent(const base::Context& ctx, const Mailbox& mb, const relayclient::SSEEvent& ev);
  void LogStep(const base::Context& ctx, std::string_view step, std::string_view result,
               const base::Error* err, std::vector<base::LogAttr> extra = {}) const;

  // the official fleet (fleet.cpp)
  struct DirectoryView {
    std::string preferred;
    std::optional<std::vector<std::string>> origins;  // nullopt: no directory
    bool fleet = false;                               // active in fleet mode
  };
  OfficialRelayAuthProvider* Official() const;
  // The host's directory while active in fleet mode; no lock may be held.
  DirectoryView Directory(const base::Context& ctx, bool refresh);
  std::string PreferredRelayOrigin(const std::string& preferred,
                                   std::span<const std::string> origins);
  std::shared_ptr<relayclient::Client> ClientForOrigin(const std::string& origin);
  std::shared_ptr<Mailbox> EnsureMailbox(const std::shared_ptr<relayclient::Client>& client);
  void RunFleet(const base::Context& ctx);
  void ReconcileFleetMailboxes(const base::Context& ctx, const std::string& preferred,
                               std::span<const std::string> origins);
  void ReconcileFleetMailbox(const base::Context& ctx, const std::string& origin, int64_t stop_ms,
                             std::span<const std::string> origins);
  void ApplyPendingProfiles(std::span<const std::string> origins);

  // profiles (profiles.cpp)
  std::optional<rpc::RelayProfile> RegisterProfile(const base::Context& ctx,
                                                   std::string_view peer_id,
                                                   const std::shared_ptr<relayclient::Client>& c,
                                                   const std::string& mailbox_id,
                                                   int64_t max_bytes);
  void StoreProfile(std::string_view peer_id, std::span<const uint8_t> peer_key, bool multi,
                    const rpc::RelayProfile& profile);
  void SaveRoute(const store::RelayRoute& route);

  // assemblies (receive.cpp)
  void AdmitAssembly(const base::Context& ctx, const Mailbox& mb, AdmissionRequest req);
  base::Result<Outcome> LoadOutcome(int64_t now_ms, const relaycrypto::Envelope& env);
  void RecordOutcome(AssemblyResult result, const relaycrypto::Envelope& env);
  void DeferLocked(const std::string& key, int64_t until_ms);
  void CleanRelay(const std::shared_ptr<relayclient::Client>& client, const std::string& mailbox,
                  const std::string& transfer_id, AssemblyResult result);
  bool ReleaseAssembly(const std::string& key, Assembly& a, AssemblyResult result);
  // Finishes the assembly's receive operation in state, and notes when.
  void FinishOp(Assembly& a, std::string_view state, const base::Error* err);
  void UserDiscard(Assembly& a);
  AssemblyResult RunAssembly(Assembly& a);
  AssemblyResult CompleteAssembly(Assembly& a);
  AssemblyResult DiscardAssembly(Assembly& a);
  AssemblyResult AbortAssembly(Assembly& a, const base::Error& err,
                               AssemblyResult result = AssemblyResult::kFailed);
  // The peer's live session link path over the backends: "direct", "derp" or "peer_relay"
  // first, else the first path reported; empty without one.
  std::string PeerTransportPath(std::string_view peer_id);
  std::shared_ptr<Mailbox> MailboxForEnvelope(const relaycrypto::Envelope& env);
  std::vector<std::pair<std::string, std::shared_ptr<rpc::PeerBackend>>> PeerPlugins();

  RelayConfig cfg_;
  RelayGate* gate_ = nullptr;
  std::shared_ptr<const relaycrypto::Signer> signer_;
  peer::TaskGroup tasks_;  // every thread the coordinator runs

  mutable base::RankedMutex mu_{lock_rank::kRelayCoordinator, "relay coordinator"};
  bool active_ = false;
  bool fleet_enabled_ = false;
  std::string origin_;
  std::string access_key_;
  int64_t max_bytes_ = 0;
  std::shared_ptr<relayclient::Client> client_;
  std::string mailbox_id_;
  base::CancelFunc cancel_;
  base::Context run_ctx_ = base::Context::Background();
  std::map<std::string, std::shared_ptr<relayclient::Client>> clients_;
  std::map<std::string, std::shared_ptr<Mailbox>> mailboxes_;
  std::map<std::string, int64_t> unhealthy_;
  std::set<std::string> registered_;  // origin ":" token hash
  std::map<std::string, std::shared_ptr<Assembly>> assemblies_;
  std::map<std::string, Outcome> completed_;
  std::map<std::string, std::set<std::shared_ptr<Signal>>> peer_up_;
  bool scan_after_assembly_ = false;
  std::map<std::string, int64_t> deferred_;
  std::set<const void*> hooked_;                               // plugins given the hooks
  std::map<std::string, store::RelayRoute> pending_profiles_;  // by peer device ID
  Signal fleet_wake_;
};

// The host's factory.
std::shared_ptr<Coordinator> NewRelayCoordinator(RelayConfig config);
// The engine neighbour over a coordinator the host keeps a reference to.
std::unique_ptr<RelayCoordinator> NewRelayNeighbour(std::shared_ptr<Coordinator> coordinator);

}  // namespace zuvi::engine::relay
