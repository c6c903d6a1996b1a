#include "engine/pairing/peer_authority.h"

#include <algorithm>
#include <utility>

#include "base/encoding.h"
#include "base/random.h"
#include "engine/devices/device_service.h"
#include "engine/devices/directions.h"
#include "internal/store/store.h"
#include "plugin/rpc/error.h"

namespace zuvi::engine {
namespace rpc = plugin::rpc;

namespace {

constexpr std::string_view kIncoming = "incoming";
constexpr std::string_view kOutgoing = "outgoing";
constexpr std::string_view kDisconnected = "disconnected";

std::unexpected<base::Error> RpcFailure(std::string_view code) {
  return std::unexpected<base::Error>(rpc::MakeError(code));
}

// Equality of two secrets without an early exit on the first difference (lengths first).
bool SecretEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

base::Result<std::vector<uint8_t>> FromB64(std::string_view text) {
  return base::DecodeBase64(text, base::kBase64RawUrl);
}

std::string ToB64(std::span<const uint8_t> bytes) {
  return base::EncodeBase64(bytes, base::kBase64RawUrl);
}

// A received hello: 1 to 128 bytes, a non-zero version count, and exactly count + 65 bytes.
std::optional<identity::Hello> ParseHello(std::span<const uint8_t> enc) {
  if (enc.empty() || enc.size() > 128 || enc[0] == 0) return std::nullopt;
  const size_t n = enc[0];
  if (enc.size() != n + 65) return std::nullopt;
  identity::Hello h;
  h.versions.assign(enc.begin() + 1, enc.begin() + 1 + static_cast<ptrdiff_t>(n));
  h.pk.assign(enc.begin() + 1 + static_cast<ptrdiff_t>(n),
              enc.begin() + 33 + static_cast<ptrdiff_t>(n));
  std::copy(enc.begin() + 33 + static_cast<ptrdiff_t>(n), enc.end(), h.nonce.begin());
  return h;
}

// Why a reconnect was refused (PeerAuthHost::ReconnectRefused).
constexpr std::string_view kReconnectMismatch = "identity_mismatch";
constexpr std::string_view kReconnectUnpaired = "unpaired";

// A reject decision: no session token, trust revision 0.
CheckedPeer Rejected(std::string peer_id) {
  CheckedPeer out;
  out.decision.peer_id = std::move(peer_id);
  out.decision.decision = "reject";
  out.decision.trust_revision = 0;
  return out;
}

// The highest version both lists hold, or 0.
uint8_t Negotiate(const std::vector<uint8_t>& mine, const std::vector<uint8_t>& theirs) {
  uint8_t best = 0;
  for (uint8_t v : mine) {
    if (v > best && std::find(theirs.begin(), theirs.end(), v) != theirs.end()) best = v;
  }
  return best;
}

}  // namespace

struct PeerAuth::State {
  struct Attempt {
    std::string address;
    std::string expected;
    std::vector<uint8_t> tok;
    int64_t expires = 0;
    std::string conn;
  };
  struct Handshake {
    std::string dir;
    std::optional<std::string> attempt;
    std::string expected;      // the attempt's expected device, or the reconnect's, at the hello
    std::vector<uint8_t> tok;  // the attempt's pairing token, copied at the hello
    std::vector<uint8_t> binding;
    identity::Hello mine;
    std::vector<uint8_t> mine_enc;
    identity::Hello peer;
    uint8_t version = 0;
    identity::Digest t{};
    bool proved = false;
    bool known = false;      // dialled by this device, or its hello names a trusted device
    bool reconnect = false;  // dialled by this device without a pairing attempt
    std::string source;      // the host an incoming connection came from; empty when unknown
    // The peer's hello as the plugin gave it with this hello (empty: none): the proved one must
    // be the same; and the trusted device it names (empty: none).
    std::vector<uint8_t> early_peer;
    std::string claimed;
    int64_t started = 0;
    uint64_t order = 0;  // the order of the hellos, oldest first (times may be equal)
    uint64_t local_gen = 0;
  };
  struct Session {
    std::string peer_id;
    std::string binding_id;
    int64_t binding_auth_rev = 0;
    std::string token;
    bool outgoing = false;
    uint64_t trust_rev = 0;
    uint64_t gen = 0;
    uint64_t seq = 0;
    std::string state;
    bool connected = false;
    std::optional<int64_t> ended;
    uint64_t local_gen = 0;
    uint64_t peer_gen = 0;
  };

  std::map<std::string, Attempt, std::less<>> att;
  std::map<std::string, Handshake, std::less<>> hs;
  uint64_t next_order = 0;
  std::map<std::vector<uint8_t>, int64_t> nonces;
  std::map<std::string, Session, std::less<>> sess;
  std::map<std::string, uint64_t, std::less<>> peer_gens;

  void Sweep(int64_t now) {
    std::erase_if(hs, [&](const auto& e) {
      const int64_t life = e.second.known ? kHandshakeLifeMs : kStrangerHandshakeLifeMs;
      return e.second.started < now - life;
    });
    std::erase_if(att, [&](const auto& e) { return e.second.expires < now; });
    std::erase_if(sess, [&](const auto& e) {
      return e.second.ended && *e.second.ended < now - kEndedSessionLifeMs;
    });
    std::erase_if(nonces, [&](const auto& e) { return e.second < now - kNonceLifeMs; });
  }

  // How many handshakes match and the oldest of them (hs.end() when none does).
  template <typename Match>
  auto Oldest(const Match& match) {
    size_t count = 0;
    auto oldest = hs.end();
    for (auto it = hs.begin(); it != hs.end(); ++it) {
      if (!match(it->second)) continue;
      ++count;
      if (oldest == hs.end() || it->second.order < oldest->second.order) oldest = it;
    }
    return std::pair{count, oldest};
  }

  // Whether a new handshake finds a slot: a known peer's only within its bound; a stranger's
  // always. For a stranger the oldest stranger's handshake from the same source goes when that
  // source holds its share, else the oldest stranger's when all their slots are taken; so one
  // address that keeps opening connections only ever replaces its own. An incoming hello that
  // names a trusted device (claimed) is a known peer's, whatever the strangers do; as the claim
  // is not proved yet, one device holds 2 of those at most and replaces its own oldest.
  bool MakeRoom(bool known, std::string_view source, std::string_view claimed) {
    if (!claimed.empty()) {
      auto [count, oldest] = Oldest([&](const Handshake& h) { return h.claimed == claimed; });
      if (count >= kMaxClaimedHandshakesPerDevice) {
        Drop(std::string(oldest->first));
        return true;
      }
    }
    if (known) {
      return Oldest([](const Handshake& h) { return h.known; }).first < kMaxHandshakes;
    }
    if (!source.empty()) {
      auto [count, oldest] =
          Oldest([&](const Handshake& h) { return !h.known && h.source == source; });
      if (count >= kMaxStrangerHandshakesPerSource) {
        Drop(std::string(oldest->first));
        return true;
      }
    }
    auto [count, oldest] = Oldest([](const Handshake& h) { return !h.known; });
    if (count >= kMaxHandshakes) Drop(std::string(oldest->first));
    return true;
  }

  // Removes a handshake and the attempt it named.
  void Drop(std::string_view conn) {
    auto it = hs.find(conn);
    if (it == hs.end()) return;
    if (it->second.attempt) {
      if (auto a = att.find(*it->second.attempt); a != att.end()) att.erase(a);
    }
    hs.erase(it);
  }

  static PeerSessionView View(std::string_view conn, const Session& s) {
    PeerSessionView v;
    v.connection_id = conn;
    v.peer_id = s.peer_id;
    v.binding_id = s.binding_id;
    v.binding_auth_revision = s.binding_auth_rev;
    v.token = s.token;
    v.outgoing = s.outgoing;
    v.trust_revision = s.trust_rev;
    v.network_generation = s.gen;
    v.connected = s.connected;
    v.ended = s.ended.has_value();
    v.ended_ms = s.ended ? std::max<int64_t>(*s.ended, 1) : 0;
    v.local_runtime_generation = s.local_gen;
    v.peer_runtime_generation = s.peer_gen;
    return v;
  }
};

PeerAuth::PeerAuth(PeerAuthConfig config, store::Store& db, DeviceService& devices,
                   PeerAuthHost& host)
    : cfg_(std::move(config)),
      own_id_(cfg_.identity->DeviceID()),
      own_pk_(cfg_.identity->Public()),
      db_(db),
      devices_(devices),
      host_(host),
      st_(std::make_unique<State>()) {}

PeerAuth::~PeerAuth() = default;

// ---- attempts ----

base::Result<std::string> PeerAuth::NewAttempt(std::string_view address, std::string_view expected,
                                               std::span<const uint8_t> token) {
  const int64_t now = cfg_.clock->Now();
  std::lock_guard lock(am_);
  st_->Sweep(now);
  if (st_->att.size() >= kMaxPairingAttempts) return RpcFailure(rpc::kCodeResourceExhausted);
  std::string id = base::RandomHex(32);
  State::Attempt a;
  a.address = address;
  a.expected = expected;
  a.tok.assign(token.begin(), token.end());
  a.expires = now + kAttemptLifeMs;
  st_->att.emplace(id, std::move(a));
  return id;
}

void PeerAuth::EndAttempt(std::string_view id) {
  std::lock_guard lock(am_);
  if (auto it = st_->att.find(id); it != st_->att.end()) st_->att.erase(it);
}

// ---- hello ----

base::Result<rpc::IdentityHelloResult> PeerAuth::IdentityHello(const base::Context& /*ctx*/,
                                                               const rpc::IdentityHello& hello) {
  return Hello(hello, 0);
}

base::Result<rpc::IdentityHelloResult> PeerAuth::IdentityHelloWithRuntime(
    const base::Context& /*ctx*/, const rpc::IdentityHello& hello) {
  if (!cfg_.supports_runtime_generation) return Hello(hello, 0);
  const PeerNetState net = host_.NetState();
  if (!net.up) return RpcFailure(rpc::kCodeUnavailable);
  return Hello(hello, host_.RuntimeGeneration());
}

base::Result<rpc::IdentityHelloResult> PeerAuth::Hello(const rpc::IdentityHello& req,
                                                       uint64_t generation) {
  auto binding = FromB64(req.context_binding);
  if (!binding) return RpcFailure(rpc::kCodeInvalidArgument);
  const int64_t now = cfg_.clock->Now();
  std::lock_guard lock(am_);
  st_->Sweep(now);
  if (st_->hs.contains(req.connection_id) || st_->sess.contains(req.connection_id)) {
    return RpcFailure(rpc::kCodeConflict);
  }
  std::vector<uint8_t> early_peer;
  std::string claimed;
  if (req.peer_hello) {
    if (req.direction != kIncoming) return RpcFailure(rpc::kCodeInvalidArgument);
    auto enc = FromB64(*req.peer_hello);
    if (!enc) return RpcFailure(rpc::kCodeInvalidArgument);
    const std::optional<identity::Hello> peer = ParseHello(*enc);
    if (!peer) return RpcFailure(rpc::kCodeInvalidArgument);
    const std::string id = identity::DeviceID(peer->pk);
    if (auto d = db_.GetDevice(id); d && d->Trust == "trusted") claimed = id;
    early_peer = std::move(*enc);
  }
  if (req.expected_peer_id && (req.direction != kOutgoing || req.attempt_id)) {
    return RpcFailure(rpc::kCodeInvalidArgument);
  }
  const bool known = req.direction == kOutgoing || !claimed.empty();
  const std::string source = req.source_address.value_or("");
  if (!st_->MakeRoom(known, source, claimed)) return RpcFailure(rpc::kCodeResourceExhausted);
  State::Attempt* attempt = nullptr;
  if (req.attempt_id) {
    auto it = st_->att.find(*req.attempt_id);
    if (it == st_->att.end()) return RpcFailure(rpc::kCodeNotFound);
    if (req.direction != kOutgoing) return RpcFailure(rpc::kCodeInvalidArgument);
    if (!it->second.conn.empty()) return RpcFailure(rpc::kCodeConflict);
    attempt = &it->second;
  }
  auto mine = identity::NewRuntimeHello(own_pk_, generation);
  if (!mine) return RpcFailure(rpc::kCodeInternal);
  State::Handshake h;
  h.dir = req.direction;
  h.attempt = req.attempt_id;
  if (attempt != nullptr) {
    attempt->conn = req.connection_id;
    h.expected = attempt->expected;
    h.tok = attempt->tok;
  } else if (req.direction == kOutgoing) {
    h.reconnect = true;
    h.expected = req.expected_peer_id.value_or("");
  }
  h.binding = std::move(*binding);
  h.mine = std::move(*mine);
  h.mine_enc = h.mine.Encode();
  h.known = known;
  h.source = source;
  h.early_peer = std::move(early_peer);
  h.claimed = std::move(claimed);
  h.started = now;
  h.order = st_->next_order++;
  h.local_gen = generation;
  rpc::IdentityHelloResult out{ToB64(h.mine_enc)};
  st_->hs.emplace(req.connection_id, std::move(h));
  return out;
}

// ---- prove ----

base::Result<rpc::IdentityProveResult> PeerAuth::IdentityProve(const base::Context& /*ctx*/,
                                                               const rpc::IdentityProve& req) {
  auto peer_enc = FromB64(req.peer_hello);
  if (!peer_enc) return RpcFailure(rpc::kCodeInvalidArgument);
  const int64_t now = cfg_.clock->Now();
  std::unique_lock lock(am_);
  st_->Sweep(now);
  auto it = st_->hs.find(req.connection_id);
  if (it == st_->hs.end()) return RpcFailure(rpc::kCodeNotFound);
  State::Handshake& h = it->second;
  if (h.proved) return RpcFailure(rpc::kCodeConflict);
  auto drop = [&](std::string_view code) {
    st_->Drop(req.connection_id);
    return RpcFailure(code);
  };
  // The proof is not given: the device reached cannot verify this one and records nothing.
  auto refuse_reconnect = [&](const std::string& reached) {
    const std::string expected = h.expected;
    st_->Drop(req.connection_id);
    lock.unlock();
    host_.ReconnectRefused(cfg_.backend_id, reached, expected, kReconnectMismatch);
    return RpcFailure(rpc::kCodeIdentityMismatch);
  };
  if (!h.early_peer.empty() && *peer_enc != h.early_peer) return drop(rpc::kCodeIdentityMismatch);
  auto peer = ParseHello(*peer_enc);
  if (!peer) return drop(rpc::kCodeInvalidArgument);
  const uint8_t version = Negotiate(h.mine.versions, peer->versions);
  if (version == 0) return drop(rpc::kCodeProtocolMismatch);
  if (std::equal(peer->pk.begin(), peer->pk.end(), own_pk_.begin(), own_pk_.end())) {
    return drop(rpc::kCodeIdentityMismatch);
  }
  const std::vector<uint8_t> nonce(peer->nonce.begin(), peer->nonce.end());
  if (st_->nonces.contains(nonce) || peer->nonce == h.mine.nonce) return drop(rpc::kCodeReplay);
  const std::string peer_id = identity::DeviceID(peer->pk);
  if (!h.expected.empty() && peer_id != h.expected) {
    if (h.reconnect) return refuse_reconnect(peer_id);
    return drop(rpc::kCodeIdentityMismatch);
  }
  if (h.reconnect || !h.known) {
    base::Result<store::Device> stored = db_.GetDevice(peer_id);
    if (h.reconnect && !stored) {
      if (!stored.error().Is(store::kErrNoDevice)) return drop(rpc::kCodeInternal);
      return refuse_reconnect(peer_id);
    }
    // A trusted device's handshake no longer counts among the strangers'.
    h.known = h.known || (stored && stored->Trust == "trusted");
  }
  if (st_->nonces.size() >= kMaxUsedNonces) return drop(rpc::kCodeResourceExhausted);
  const bool incoming = h.dir == kIncoming;
  auto t = incoming
               ? identity::Transcript(identity::kHandshakeTag, h.binding, *peer_enc, h.mine_enc)
               : identity::Transcript(identity::kHandshakeTag, h.binding, h.mine_enc, *peer_enc);
  if (!t) return drop(rpc::kCodeInvalidArgument);
  st_->nonces.emplace(nonce, now);
  h.peer = std::move(*peer);
  h.version = version;
  h.t = *t;
  h.proved = true;
  const identity::Signature proof =
      cfg_.identity->Prove(incoming ? identity::kRoleResponder : identity::kRoleInitiator, h.t);
  rpc::IdentityProveResult out;
  out.proof = ToB64(proof);
  if (h.dir == kOutgoing && !h.tok.empty()) out.pair_proof = ToB64(identity::PairProof(h.tok, h.t));
  return out;
}

// ---- check ----

base::Result<rpc::PeerDecision> PeerAuth::CheckPeer(const base::Context& /*ctx*/,
                                                    const rpc::CheckPeer& check) {
  ZUVI_ASSIGN_OR_RETURN(CheckedPeer c, Check(check));
  return std::move(c.decision);
}

base::Result<CheckedPeer> PeerAuth::CheckPeerWithRuntime(const base::Context& /*ctx*/,
                                                         const rpc::CheckPeer& check) {
  return Check(check);
}

base::Result<CheckedPeer> PeerAuth::Check(const rpc::CheckPeer& req) {
  auto proof = FromB64(req.peer_proof);
  if (!proof) return RpcFailure(rpc::kCodeInvalidArgument);
  std::optional<std::vector<uint8_t>> pair_proof;
  if (req.peer_pair_proof) {
    auto p = FromB64(*req.peer_pair_proof);
    if (!p) return RpcFailure(rpc::kCodeInvalidArgument);
    pair_proof = std::move(*p);
  }
  State::Handshake h;
  {
    const int64_t now = cfg_.clock->Now();
    std::lock_guard lock(am_);
    st_->Sweep(now);
    auto it = st_->hs.find(req.connection_id);
    if (it == st_->hs.end()) return RpcFailure(rpc::kCodeNotFound);
    if (!it->second.proved) return RpcFailure(rpc::kCodeInvalidState);
    h = std::move(it->second);
    it->second.attempt = h.attempt;  // Drop below removes the attempt it named
    st_->Drop(req.connection_id);
  }
  if (req.direction != h.dir) return RpcFailure(rpc::kCodeBindingMismatch);
  if (h.attempt.has_value() != req.attempt_id.has_value() ||
      (h.attempt && !SecretEqual(*h.attempt, *req.attempt_id))) {
    return RpcFailure(rpc::kCodeBindingMismatch);
  }
  const bool incoming = h.dir == kIncoming;
  if (!identity::VerifyProof(
          h.peer.pk, incoming ? identity::kRoleInitiator : identity::kRoleResponder, *proof, h.t)) {
    return RpcFailure(rpc::kCodeBadProof);
  }
  const uint64_t peer_gen = h.peer.RuntimeGeneration(h.version);
  if (h.version == identity::kRuntimeVersion && peer_gen == 0)
    return RpcFailure(rpc::kCodeBadProof);
  const std::string peer_id = identity::DeviceID(h.peer.pk);
  // A connection from an earlier run of that device, or made before this device restarted sync.
  auto stale_run = [&]() {
    auto rec = st_->peer_gens.find(peer_id);
    if (peer_gen != 0 && rec != st_->peer_gens.end() && rec->second != 0 &&
        peer_gen < rec->second) {
      return true;
    }
    return h.local_gen != 0 && host_.RuntimeGeneration() != h.local_gen;
  };
  {
    std::lock_guard lock(am_);
    if (stale_run()) return RpcFailure(rpc::kCodeInvalidState);
  }
  if (pair_proof) {
    if (!incoming || pair_proof->size() != 32 ||
        !host_.PairUsedBy(cfg_.backend_id, *pair_proof, h.t)) {
      return RpcFailure(rpc::kCodeBadPairProof);
    }
  }
  base::Result<store::Device> stored = db_.GetDevice(peer_id);
  const bool was_revoked = stored && stored->Trust == "revoked";
  // This device dials a device it does not know, or one the user removed, only to pair with it.
  // A reconnect to a device that is no longer paired here started before the user removed it: it
  // must not bring the device back as a request to approve.
  if (h.reconnect) {
    std::string_view refused;
    if (!stored) {
      if (!stored.error().Is(store::kErrNoDevice)) return RpcFailure(rpc::kCodeInternal);
      refused = kReconnectMismatch;
    } else if (was_revoked) {
      refused = kReconnectUnpaired;
    } else if (auto b = db_.InstanceBinding(peer_id, cfg_.backend_id); !b) {
      if (!b.error().Is(store::kErrNoBinding)) return RpcFailure(rpc::kCodeInternal);
      refused = kReconnectUnpaired;
    }
    if (!refused.empty()) {
      host_.ReconnectRefused(cfg_.backend_id, peer_id, h.expected, refused);
      if (refused == kReconnectMismatch) return RpcFailure(rpc::kCodeIdentityMismatch);
      return Rejected(peer_id);
    }
  }
  auto rec = devices_.RecordPeer(cfg_.backend_id, h.peer.pk, req.hello.name, req.hello.address, {},
                                 pair_proof.has_value());
  if (!rec) {
    if (rec.error().Is(kErrTooManyUnapproved)) return Rejected(peer_id);
    if (rec.error().Is(store::kErrDeviceKeyConflict)) return RpcFailure(rpc::kCodeIdentityMismatch);
    return RpcFailure(rpc::kCodeInternal);
  }
  if (was_revoked) host_.RefreshPeerStates();
  const uint64_t trust_rev = static_cast<uint64_t>(rec->device.Revision) +
                             static_cast<uint64_t>(rec->binding.AuthRevision);
  CheckedPeer out;
  out.decision.peer_id = peer_id;
  out.decision.trust_revision = trust_rev;
  if (rec->device.Trust != "trusted" || rec->binding.State != "authorized") {
    out.decision.decision = "pending";
    return out;
  }
  std::string token = base::RandomHex(32);
  const PeerNetState net = host_.NetState();
  {
    const int64_t now = cfg_.clock->Now();
    std::lock_guard lock(am_);
    st_->Sweep(now);
    if (stale_run()) return RpcFailure(rpc::kCodeInvalidState);
    if (st_->sess.size() >= kMaxSessions) return RpcFailure(rpc::kCodeResourceExhausted);
    State::Session s;
    s.peer_id = peer_id;
    s.binding_id = rec->binding.ID;
    s.binding_auth_rev = rec->binding.AuthRevision;
    s.token = token;
    s.outgoing = h.dir == kOutgoing;
    s.trust_rev = trust_rev;
    s.gen = net.network_generation;
    s.local_gen = h.local_gen;
    s.peer_gen = peer_gen;
    st_->sess.insert_or_assign(req.connection_id, std::move(s));
  }
  out.decision.decision = "allow";
  out.decision.session_token = std::move(token);
  out.peer_runtime_generation = peer_gen;
  return out;
}

// ---- events ----

base::Status PeerAuth::PeerEvent(const base::Context& /*ctx*/, const rpc::PeerEvent& ev) {
  const PeerNetState net = host_.NetState();
  const int64_t now = cfg_.clock->Now();
  std::string peer_id;
  bool was_connected = false;
  {
    std::lock_guard lock(am_);
    st_->Sweep(now);
    auto it = st_->sess.find(ev.connection_id);
    if (it == st_->sess.end()) return RpcFailure(rpc::kCodeNotFound);
    State::Session& s = it->second;
    if (!SecretEqual(s.token, ev.session_token)) return RpcFailure(rpc::kCodePermissionDenied);
    const uint64_t seq = ev.sequence.value;
    if (seq < s.seq) return {};
    if (seq == s.seq) {
      if (ev.state == s.state) return {};
      return RpcFailure(rpc::kCodeConflict);
    }
    peer_id = s.peer_id;
    was_connected = s.connected;
    if (ev.state == kDisconnected) {
      s.seq = seq;
      s.state = ev.state;
      if (!s.ended) s.ended = now;
      s.connected = false;
    } else {
      if (s.ended) return RpcFailure(rpc::kCodeInvalidState);
      const std::optional<uint64_t> trust = TrustRevisionOf(s.peer_id);
      if (!trust || *trust != s.trust_rev) {
        s.ended = now;
        return RpcFailure(rpc::kCodePermissionDenied);
      }
      const auto rec = st_->peer_gens.find(s.peer_id);
      const uint64_t recorded = rec == st_->peer_gens.end() ? 0 : rec->second;
      if (net.network_generation != s.gen ||
          (s.local_gen != 0 && host_.RuntimeGeneration() != s.local_gen) ||
          (s.peer_gen != 0 && s.peer_gen < recorded)) {
        s.ended = now;
        return RpcFailure(rpc::kCodeInvalidState);
      }
      // Two connections to one peer: both devices keep the same one.
      auto initiator = [&](const State::Session& x) -> const std::string& {
        return x.outgoing ? own_id_ : x.peer_id;
      };
      for (auto& [conn, other] : st_->sess) {
        if (conn == ev.connection_id || other.peer_id != s.peer_id || !other.connected) continue;
        bool other_wins;
        if (s.peer_gen != 0 && other.peer_gen != 0 && s.peer_gen != other.peer_gen) {
          other_wins = other.peer_gen > s.peer_gen;
        } else {
          const std::string& mine = initiator(s);
          const std::string& theirs = initiator(other);
          other_wins = theirs == mine ? true : theirs < mine;
        }
        if (other_wins) {
          s.ended = now;
          return RpcFailure(rpc::kCodeConflict);
        }
        other.connected = false;
        if (!other.ended) other.ended = now;
      }
      s.seq = seq;
      s.state = ev.state;
      s.connected = true;
      if (s.peer_gen > recorded) {
        st_->peer_gens[s.peer_id] = s.peer_gen;
        for (auto& [conn, other] : st_->sess) {
          if (conn == ev.connection_id || other.peer_id != s.peer_id || other.ended) continue;
          if (other.peer_gen != 0 && other.peer_gen < s.peer_gen) other.ended = now;
        }
      }
    }
  }
  if (ev.state == kDisconnected) {
    if (was_connected) host_.DeviceChanged(peer_id);
    return {};
  }
  if (!was_connected) {
    if (auto b = db_.InstanceBinding(peer_id, cfg_.backend_id)) {
      (void)db_.ReportBinding(b->ID, cfg_.clock->Now(), "");
    }
    host_.DeviceChanged(peer_id);
    if (cfg_.connected) cfg_.connected(peer_id);
  }
  return {};
}

// ---- introductions ----

base::Status PeerAuth::Introduce(const base::Context& /*ctx*/, const rpc::Introduce& intro) {
  std::string peer_id;
  uint64_t trust_rev = 0;
  {
    const int64_t now = cfg_.clock->Now();
    std::lock_guard lock(am_);
    st_->Sweep(now);
    auto it = st_->sess.find(intro.connection_id);
    if (it == st_->sess.end()) return RpcFailure(rpc::kCodeNotFound);
    if (!SecretEqual(it->second.token, intro.session_token)) {
      return RpcFailure(rpc::kCodePermissionDenied);
    }
    if (!it->second.connected || it->second.ended) return RpcFailure(rpc::kCodeInvalidState);
    peer_id = it->second.peer_id;
    trust_rev = it->second.trust_rev;
  }
  const std::optional<uint64_t> current = TrustRevisionOf(peer_id);
  if (!current || *current != trust_rev) return RpcFailure(rpc::kCodePermissionDenied);
  static const std::vector<rpc::Candidate> kNone;
  if (!host_.Introduced(cfg_.backend_id, peer_id, intro.candidates ? *intro.candidates : kNone)) {
    return RpcFailure(rpc::kCodeInternal);
  }
  return {};
}

// ---- process end, pruning, queries ----

void PeerAuth::ProcessEnded() {
  std::vector<std::string> changed;
  {
    const int64_t now = cfg_.clock->Now();
    std::lock_guard lock(am_);
    for (auto& [conn, s] : st_->sess) {
      if (!s.ended) s.ended = now;
      if (s.connected) {
        s.connected = false;
        changed.push_back(s.peer_id);
      }
    }
    st_->hs.clear();
  }
  for (const std::string& id : changed) host_.DeviceChanged(id);
}

void PeerAuth::PruneSessions(const rpc::SyncState& state) {
  std::map<std::string, uint64_t, std::less<>> listed;
  if (state.peers) {
    for (const rpc::StatePeer& p : *state.peers) listed[p.id] = p.trust_revision.value;
  }
  std::vector<std::string> changed;
  {
    const int64_t now = cfg_.clock->Now();
    std::lock_guard lock(am_);
    std::erase_if(st_->peer_gens, [&](const auto& e) { return !listed.contains(e.first); });
    for (auto& [conn, s] : st_->sess) {
      if (s.ended) continue;
      const auto it = listed.find(s.peer_id);
      if (it != listed.end() && it->second == s.trust_rev) continue;
      s.ended = now;
      if (s.connected) {
        s.connected = false;
        changed.push_back(s.peer_id);
      }
    }
  }
  for (const std::string& id : changed) host_.DeviceChanged(id);
}

std::optional<uint64_t> PeerAuth::TrustRevisionOf(std::string_view peer_id) {
  auto d = db_.GetDevice(peer_id);
  if (!d || d->Trust != "trusted") return std::nullopt;
  auto b = db_.InstanceBinding(peer_id, cfg_.backend_id);
  if (!b || b->State != "authorized") return std::nullopt;
  return static_cast<uint64_t>(b->AuthRevision) + static_cast<uint64_t>(d->Revision);
}

std::optional<uint64_t> PeerAuth::TrustRevision(std::string_view peer_id) {
  return TrustRevisionOf(peer_id);
}

BindingSyncPolicy PeerAuth::BindingPolicy(std::string_view peer_id) {
  auto b = db_.InstanceBinding(peer_id, cfg_.backend_id);
  if (!b) return NormalizedPolicy({});
  return NormalizedPolicy({b->Policy.Text, b->Policy.Images, b->Policy.Files});
}

bool PeerAuth::Connected(std::string_view peer_id) {
  std::lock_guard lock(am_);
  for (const auto& [conn, s] : st_->sess) {
    if (s.peer_id == peer_id && s.connected) return true;
  }
  return false;
}

void PeerAuth::ReportPeerDeviceInfo(std::string_view connection_id, std::string_view token,
                                    std::string_view kind, std::string_view os) {
  if (!host_.HistoryActive()) return;
  const DeviceInfo info = NormalizeDeviceInfo({std::string(kind), std::string(os)});
  std::string peer_id;
  bool changed = false;
  host_.WithNetStateLocked([&](const PeerNetState& net) {
    if (!net.up) return;
    const int64_t now = cfg_.clock->Now();
    std::lock_guard lock(am_);
    st_->Sweep(now);
    auto it = st_->sess.find(connection_id);
    if (it == st_->sess.end()) return;
    const State::Session& s = it->second;
    if (!SecretEqual(s.token, token) || !s.connected || s.ended ||
        s.gen != net.network_generation) {
      return;
    }
    if (s.local_gen != 0 && host_.RuntimeGeneration() != s.local_gen) return;
    const auto rec = st_->peer_gens.find(s.peer_id);
    if (s.peer_gen != 0 && rec != st_->peer_gens.end() && s.peer_gen < rec->second) return;
    auto r = db_.SetDeviceInfo(s.peer_id, s.binding_id, s.trust_rev, info.kind, info.os);
    if (r && *r) {
      changed = true;
      peer_id = s.peer_id;
    }
  });
  if (changed) host_.DeviceChanged(peer_id);
}

std::optional<PeerSessionView> PeerAuth::Session(std::string_view connection_id) {
  const int64_t now = cfg_.clock->Now();
  std::lock_guard lock(am_);
  st_->Sweep(now);
  auto it = st_->sess.find(connection_id);
  if (it == st_->sess.end()) return std::nullopt;
  return State::View(it->first, it->second);
}

std::vector<PeerSessionView> PeerAuth::PeerSessions(std::string_view peer_id) {
  const int64_t now = cfg_.clock->Now();
  std::lock_guard lock(am_);
  st_->Sweep(now);
  std::vector<PeerSessionView> out;
  for (const auto& [conn, s] : st_->sess) {
    if (s.peer_id == peer_id) out.push_back(State::View(conn, s));
  }
  return out;
}

std::vector<PeerSessionView> PeerAuth::AllSessions() {
  const int64_t now = cfg_.clock->Now();
  std::lock_guard lock(am_);
  st_->Sweep(now);
  std::vector<PeerSessionView> out;
  out.reserve(st_->sess.size());
  for (const auto& [conn, s] : st_->sess) out.push_back(State::View(conn, s));
  return out;
}

}  // namespace zuvi::engine
