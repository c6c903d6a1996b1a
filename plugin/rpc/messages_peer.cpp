// Validators of the peer binding, state and identity messages.

#include "plugin/rpc/messages_peer.h"

#include <unordered_set>

#include "plugin/rpc/error.h"
#include "plugin/rpc/message_rules.h"
#include "plugin/rpc/messages_plugin.h"

namespace zuvi::plugin::rpc {
namespace {

constexpr size_t kMaxNameBytes = 256;
constexpr size_t kMaxAddressBytes = 8192;
constexpr size_t kMaxSourceAddressBytes = 256;
constexpr size_t kMaxStateEntries = 4096;
constexpr size_t kMaxCandidates = 64;

bool ValidDirection(std::string_view d) { return d == "incoming" || d == "outgoing"; }
bool OptionalHex(const std::optional<std::string>& s) { return !s || HexToken(*s); }

}  // namespace

base::Status Validate(const Bind& b) {
  if (!HexToken(b.binding_id) || !ValidConn(b.self_id) || !ValidConn(b.backend_id) ||
      !TextLen(b.self_name, 0, kMaxNameBytes) || b.wire_version != kPeerWireVersion ||
      b.transport_kind != kTransportPeerSessions) {
    return InvalidRecord();
  }
  return {};
}

base::Status Validate(const SyncState& s) {
  if (!ValidConn(s.backend_id) || !HexToken(s.binding_id) ||
      (s.runtime != "active" && s.runtime != "suspended") ||
      !TextLen(s.device_name, 0, kMaxNameBytes) || !s.peers || !s.rejected) {
    return InvalidRecord();
  }
  if (s.peers->size() > kMaxStateEntries || s.rejected->size() > kMaxStateEntries) {
    return base::Err(MakeError(kCodeResourceExhausted));
  }
  std::unordered_set<std::string_view> peers;
  peers.reserve(s.peers->size());
  for (const StatePeer& p : *s.peers) {
    if (!ValidConn(p.id) || !peers.insert(p.id).second || !TextLen(p.name, 0, kMaxNameBytes) ||
        !TextLen(p.address, 1, kMaxAddressBytes)) {
      return InvalidRecord();
    }
  }
  std::unordered_set<std::string_view> rejected;
  rejected.reserve(s.rejected->size());
  for (const StateRejected& r : *s.rejected) {
    if (!ValidConn(r.id) || peers.contains(r.id) || !rejected.insert(r.id).second) {
      return InvalidRecord();
    }
  }
  return {};
}

base::Result<std::string> Canonical(const SyncState& s) { return Encode(s); }

bool Equal(const SyncState& a, const SyncState& b) {
  base::Result<std::string> ea = Canonical(a);
  base::Result<std::string> eb = Canonical(b);
  return ea && eb && *ea == *eb;
}

base::Status Validate(const ApplyState& a) {
  if (a.revision.value == 0 || a.snapshot.purpose != kPurposeSyncState ||
      a.snapshot.size.value < 1 || a.snapshot.size.value > kMaxSyncStateBytes) {
    return InvalidRecord();
  }
  return {};
}

base::Status Validate(const Connect& c) {
  if (!HexToken(c.attempt_id) || !TextLen(c.address, 1, kMaxAddressBytes) ||
      (!c.expected_peer_id.empty() && !ValidConn(c.expected_peer_id))) {
    return InvalidRecord();
  }
  return {};
}

base::Status Validate(const ConnectResult& r) {
  if (!ValidConn(r.peer_id)) return InvalidRecord();
  return {};
}

base::Status Validate(const PairingAddressRequest& r) {
  if (r.purpose != "export" && r.purpose != "pairing_code") return InvalidRecord();
  return {};
}

base::Status Validate(const PairingAddress& a) {
  if (!TextLen(a.address, 1, kMaxAddressBytes)) return InvalidRecord();
  return {};
}

base::Status Validate(const IdentityHello& h) {
  if (!ValidConn(h.connection_id) || !ValidDirection(h.direction) || !OptionalHex(h.attempt_id) ||
      !B64Len(h.context_binding, 1, 256)) {
    return InvalidRecord();
  }
  if (h.source_address &&
      (h.direction != "incoming" || !TextLen(*h.source_address, 1, kMaxSourceAddressBytes))) {
    return InvalidRecord();
  }
  if (h.peer_hello && (h.direction != "incoming" || !B64Len(*h.peer_hello, 66, 128))) {
    return InvalidRecord();
  }
  if (h.expected_peer_id &&
      (h.direction != "outgoing" || h.attempt_id || !ValidConn(*h.expected_peer_id))) {
    return InvalidRecord();
  }
  return {};
}

base::Status Validate(const IdentityHelloResult& r) {
  if (!B64Len(r.hello, 66, 128)) return InvalidRecord();
  return {};
}

base::Status Validate(const IdentityProve& p) {
  if (!ValidConn(p.connection_id) || !B64Len(p.peer_hello, 66, 128)) return InvalidRecord();
  return {};
}

base::Status Validate(const IdentityProveResult& r) {
  if (!B64Len(r.proof, 64, 64) || (r.pair_proof && !B64Len(*r.pair_proof, 32, 32))) {
    return InvalidRecord();
  }
  return {};
}

bool ValidPeerWire(const PeerWire& w) {
  return w.wire_version >= 0 && w.wire_version <= 2147483647 && TextLen(w.name, 0, kMaxNameBytes) &&
         TextLen(w.address, 0, kMaxAddressBytes);
}

base::Status Validate(const CheckPeer& c) {
  if (!ValidConn(c.connection_id) || !ValidDirection(c.direction) || !OptionalHex(c.attempt_id) ||
      !ValidPeerWire(c.hello) || !B64Len(c.peer_proof, 64, 64) ||
      (c.peer_pair_proof && !B64Len(*c.peer_pair_proof, 32, 32))) {
    return InvalidRecord();
  }
  return {};
}

base::Status Validate(const PeerDecision& d) {
  if (!ValidConn(d.peer_id)) return InvalidRecord();
  if (d.decision == "allow") {
    if (!d.session_token || !HexToken(*d.session_token)) return InvalidRecord();
  } else if (d.decision == "reject" || d.decision == "pending") {
    if (d.session_token) return InvalidRecord();
  } else {
    return InvalidRecord();
  }
  return {};
}

base::Status Validate(const Introduce& i) {
  if (!ValidConn(i.connection_id) || !HexToken(i.session_token) || !i.candidates ||
      i.candidates->size() > kMaxCandidates) {
    return InvalidRecord();
  }
  for (const Candidate& c : *i.candidates) {
    if (!ValidConn(c.id) || !TextLen(c.name, 0, kMaxNameBytes) ||
        !TextLen(c.address, 0, kMaxAddressBytes)) {
      return InvalidRecord();
    }
  }
  return {};
}

base::Status Validate(const PeerEvent& e) {
  if (!ValidConn(e.connection_id) || !HexToken(e.session_token) || e.sequence.value == 0) {
    return InvalidRecord();
  }
  const bool connected = e.state == "connected" && e.remote_accepted;
  const bool disconnected = e.state == "disconnected" && !e.remote_accepted;
  if (!connected && !disconnected) return InvalidRecord();
  return {};
}

base::Status Validate(const PeerLinkStatus& s) {
  if (s.peer_id.empty() || s.peer_id.size() > 256) return InvalidRecord();
  if (s.state != "connected" && s.state != "connecting" && s.state != "disconnected") {
    return InvalidRecord();
  }
  if (!s.path.empty() && s.path != "direct" && s.path != "derp" && s.path != "peer_relay" &&
      s.path != "unknown") {
    return InvalidRecord();
  }
  if (s.latency_ms < 0 || s.last_checked_ms < 0) return InvalidRecord();
  return {};
}

}  // namespace zuvi::plugin::rpc
