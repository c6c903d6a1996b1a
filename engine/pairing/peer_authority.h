// The authentication authority of one peer-session backend: it builds this device's identity
// hello for each new connection of the backend's plugin, proves this device's identity over the
// handshake transcript, checks the remote device's proof (recording the device and deciding
// allow, pending or reject), follows each authorised session through its connection events, and
// answers the small session queries of the send, receive and state-push paths.
//
// One PeerAuth exists per peer-session backend instance; the backend owns it and hands it to its
// plugin as the rpc::PeerAuthority (and rpc::ProcessEndAware). Every table it keeps is bounded
// (16 pairing attempts, 8 handshakes of known peers and 8 of strangers, 4096 used nonces, 1024
// sessions) and swept inline on each call, so a misbehaving plugin or network peer cannot grow
// the engine's memory. A handshake is a known peer's when this device dialled it, or once its
// hello names a trusted device; any other is a stranger's, which lives 15 s at most and makes
// room for a newer stranger: one source (the host the plugin says an incoming connection came
// from) holds 2 of the strangers' slots at most and replaces its own oldest handshake, and when
// the strangers' slots are full the oldest one goes; so that connections that are opened and
// dropped cannot keep a paired device from reconnecting. A plugin that reads an incoming peer's
// hello before asking for this device's hands it over with the request: a hello that names a
// trusted device then takes a known peer's slot from the start, which no stranger can take from
// it (one claimed device holds 2 such slots at most, replacing its own oldest), and the hello
// proved later must be that very one.
// Only a pairing attempt (the dial of a join or a candidate) or an incoming connection may bring
// a device this one does not know. An outgoing connection made without an attempt is a
// reconnect to a device paired on this backend, whose address another device may hold by now:
// this device proves its identity on it only to a device it knows, and to the one the plugin
// dialled when it names it, so the other end cannot verify it and records nothing either; and
// the check records nothing for a reconnect that reached a device no longer paired here. Each
// such refusal is reported to the host.
// Failures are plugin-protocol errors (rpc::MakeError) carrying only a code.
//
// Thread safety: every method may be called from any thread at once. The authority's own mutex
// `am` (rank lock_rank::kPeerAuth) guards every table; it ranks after the engine lock, so a
// caller may hold the engine lock when it calls ReportPeerDeviceInfo's host hook, but the
// authority never takes the engine lock while holding `am`: the network state is read through
// the host before `am` is taken, and device changes, peer-state refreshes and pair-proof checks
// run after `am` is released. Store reads and writes are made with `am` held.
// Ownership: the store, the device service and the host must outlive the authority.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/ranked_mutex.h"
#include "engine/core/lock_order.h"
#include "engine/devices/device_types.h"
#include "internal/identity/handshake.h"
#include "internal/identity/identity.h"
#include "plugin/rpc/messages_peer.h"
#include "plugin/rpc/peer_transport.h"

namespace zuvi::store {
class Store;
}

namespace zuvi::engine {

class DeviceService;

inline constexpr size_t kMaxPairingAttempts = 16;
inline constexpr size_t kMaxHandshakes = 8;
inline constexpr size_t kMaxStrangerHandshakesPerSource = 2;
inline constexpr size_t kMaxClaimedHandshakesPerDevice = 2;
inline constexpr size_t kMaxUsedNonces = 4096;
inline constexpr size_t kMaxSessions = 1024;
inline constexpr int64_t kAttemptLifeMs = 300'000;
inline constexpr int64_t kHandshakeLifeMs = 60'000;
inline constexpr int64_t kStrangerHandshakeLifeMs = 15'000;
inline constexpr int64_t kEndedSessionLifeMs = 120'000;
inline constexpr int64_t kNonceLifeMs = 600'000;

// The engine's network side as the authority sees it, read under the engine lock.
struct PeerNetState {
  uint64_t network_generation = 0;  // netGen
  bool up = false;                  // netUp
};

// What the authority calls of the engine around it. Every method is called without `am` held,
// except RuntimeGeneration (an atomic read).
class PeerAuthHost {
 public:
  virtual ~PeerAuthHost() = default;
  // The network generation and whether the network side is up, read under the engine lock.
  virtual PeerNetState NetState() = 0;
  // Runs fn with the engine lock held and the network state read under it; fn may take `am`.
  virtual void WithNetStateLocked(const std::function<void(const PeerNetState&)>& fn) = 0;
  // The engine's runtime generation (0: unknown), read without a lock.
  virtual uint64_t RuntimeGeneration() = 0;
  // Whether the engine is active for history work (the history gate with the lifecycle check).
  virtual bool HistoryActive() = 0;
  // Checks an incoming pair proof against the live pairing ticket of backend_id and, when it
  // verifies, consumes that ticket. Takes the engine lock.
  virtual bool PairUsedBy(std::string_view backend_id, std::span<const uint8_t> pair_proof,
                          const identity::Digest& transcript) = 0;
  // Publishes a "devices" change naming the device.
  virtual void DeviceChanged(std::string_view device_id) = 0;
  // Asks for a deferred refresh of the backend's peer states.
  virtual void RefreshPeerStates() = 0;
  // Reports a reconnect (an outgoing connection made without a pairing attempt) that was refused
  // for the device it reached, reached: another one than the device it was dialled for, or one
  // not known here (reason "identity_mismatch"); or a device that is no longer paired on the
  // backend ("unpaired"). expected is the device it was dialled for, empty when the plugin did
  // not say. The engine logs it.
  virtual void ReconnectRefused(std::string_view backend_id, std::string_view reached,
                                std::string_view expected, std::string_view reason) = 0;
  // Keeps the introductions that a connected, still trusted peer made on backend_id. An error
  // answers the plugin "internal".
  virtual base::Status Introduced(std::string_view backend_id, std::string_view introducer_id,
                                  const std::vector<plugin::rpc::Candidate>& candidates) = 0;
};

struct PeerAuthConfig {
  std::string backend_id;  // the backend instance's ID (its plugin instance ID)
  std::shared_ptr<const identity::Identity> identity;
  bool supports_runtime_generation = false;
  base::Clock* clock = nullptr;
  // Called with the peer's device ID once a session of that peer came up (never with `am`
  // held); may be empty.
  std::function<void(const std::string& peer_id)> connected;
};

// A copy of one session, for the send, receive and hedge paths.
struct PeerSessionView {
  std::string connection_id;
  std::string peer_id;
  std::string binding_id;
  int64_t binding_auth_revision = 0;  // the binding's authorisation revision at the check
  std::string token;
  bool outgoing = false;
  uint64_t trust_revision = 0;
  uint64_t network_generation = 0;
  bool connected = false;
  bool ended = false;
  int64_t ended_ms = 0;  // when the session ended (at least 1), 0 while it has not
  uint64_t local_runtime_generation = 0;
  uint64_t peer_runtime_generation = 0;
  // Connected and not ended.
  bool Live() const { return connected && !ended; }
};

// CheckPeerWithRuntime's answer: the decision and the peer's runtime generation (0 unless the
// decision is "allow" on a version-2 handshake).
struct CheckedPeer {
  plugin::rpc::PeerDecision decision;
  uint64_t peer_runtime_generation = 0;
};

class PeerAuth final : public plugin::rpc::PeerAuthority, public plugin::rpc::ProcessEndAware {
 public:
  PeerAuth(PeerAuthConfig config, store::Store& db, DeviceService& devices, PeerAuthHost& host);
  ~PeerAuth() override;
  PeerAuth(const PeerAuth&) = delete;
  PeerAuth& operator=(const PeerAuth&) = delete;

  const std::string& backend_id() const { return cfg_.backend_id; }

  // ---- rpc::PeerAuthority ----
  base::Result<plugin::rpc::IdentityHelloResult> IdentityHello(
      const base::Context& ctx, const plugin::rpc::IdentityHello& hello) override;
  base::Result<plugin::rpc::IdentityProveResult> IdentityProve(
      const base::Context& ctx, const plugin::rpc::IdentityProve& prove) override;
  base::Result<plugin::rpc::PeerDecision> CheckPeer(const base::Context& ctx,
                                                    const plugin::rpc::CheckPeer& check) override;
  base::Status Introduce(const base::Context& ctx, const plugin::rpc::Introduce& intro) override;
  base::Status PeerEvent(const base::Context& ctx, const plugin::rpc::PeerEvent& event) override;

  // ---- rpc::ProcessEndAware: ends every session and drops every handshake ----
  void ProcessEnded() override;

  // As IdentityHello, stamping the engine's runtime generation into the hello when the backend
  // supports runtime generations (unavailable while the network side is down).
  base::Result<plugin::rpc::IdentityHelloResult> IdentityHelloWithRuntime(
      const base::Context& ctx, const plugin::rpc::IdentityHello& hello);
  // As CheckPeer, also answering the peer's runtime generation.
  base::Result<CheckedPeer> CheckPeerWithRuntime(const base::Context& ctx,
                                                 const plugin::rpc::CheckPeer& check);

  // ---- outgoing pairing attempts (the dial of a join or a candidate) ----
  // A new attempt to dial address, expecting that device (empty: any) and carrying the ticket's
  // token (empty: none); resource_exhausted when 16 are live.
  base::Result<std::string> NewAttempt(std::string_view address, std::string_view expected,
                                       std::span<const uint8_t> token);
  void EndAttempt(std::string_view id);

  // ---- queries of the engine's own paths ----
  // The peer's trust revision on this backend: its device revision plus its binding's
  // authorisation revision, while the device is trusted and the binding authorised.
  std::optional<uint64_t> TrustRevision(std::string_view peer_id);
  // The peer's binding directions on this backend; all "bidirectional" when unreadable.
  BindingSyncPolicy BindingPolicy(std::string_view peer_id);
  // True when a session of the peer carries its connection.
  bool Connected(std::string_view peer_id);
  // Ends the sessions whose peer is not in the pushed state or whose trust revision differs, and
  // forgets the runtime generations of unlisted peers.
  void PruneSessions(const plugin::rpc::SyncState& state);
  // The peer-device-information callback of an in-process plugin: stores the peer's kind and OS
  // when the session is live and current.
  void ReportPeerDeviceInfo(std::string_view connection_id, std::string_view token,
                            std::string_view kind, std::string_view os);

  // The session of a connection after a sweep, when one exists.
  std::optional<PeerSessionView> Session(std::string_view connection_id);
  // Every session of the peer (ended ones not yet swept included), after a sweep.
  std::vector<PeerSessionView> PeerSessions(std::string_view peer_id);
  // Every session (ended ones not yet swept included), after a sweep, by connection ID.
  std::vector<PeerSessionView> AllSessions();

 private:
  struct State;
  base::Result<plugin::rpc::IdentityHelloResult> Hello(const plugin::rpc::IdentityHello& hello,
                                                       uint64_t generation);
  base::Result<CheckedPeer> Check(const plugin::rpc::CheckPeer& check);
  std::optional<uint64_t> TrustRevisionOf(std::string_view peer_id);

  const PeerAuthConfig cfg_;
  const std::string own_id_;
  const identity::PublicKey own_pk_;
  store::Store& db_;
  DeviceService& devices_;
  PeerAuthHost& host_;
  base::RankedMutex am_{lock_rank::kPeerAuth, "peer authentication"};
  std::unique_ptr<State> st_;  // guarded by am_
};

}  // namespace zuvi::engine
