// The messages of the peer transport's binding, sync state and identity: backend.bind,
// backend.apply_state (the state itself travels as a "sync_state" stream), backend.connect,
// backend.pairing_address, the sync_host identity methods (hello, proof, peer check,
// introductions, session events), and PeerLinkStatus; with the validator of each record.
//
// Nullable texts are std::optional<std::string> written as null when absent; Base64url fields
// hold their text and are checked by length of the decoded bytes.
//
// Thread safety: values and pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "plugin/rpc/codec.h"
#include "plugin/rpc/conn.h"

namespace zuvi::plugin::rpc {

inline constexpr std::string_view kMethodBind = "backend.bind";
inline constexpr std::string_view kMethodApplyState = "backend.apply_state";
inline constexpr std::string_view kMethodConnect = "backend.connect";
inline constexpr std::string_view kMethodPairingAddress = "backend.pairing_address";
inline constexpr std::string_view kMethodIdentityHello = "sync_host.identity_hello";
inline constexpr std::string_view kMethodIdentityProve = "sync_host.identity_prove";
inline constexpr std::string_view kMethodCheckPeer = "sync_host.check_peer";
inline constexpr std::string_view kMethodIntroduce = "sync_host.introduce";
inline constexpr std::string_view kMethodPeerEvent = "sync_host.peer_event";

inline constexpr int64_t kPeerWireVersion = 1;
inline constexpr std::string_view kTransportPeerSessions = "peer_sessions";
inline constexpr uint64_t kMaxSyncStateBytes = 67108864;

struct Bind {
  std::string binding_id;
  std::string self_id;
  std::string self_name;
  int64_t wire_version = 0;
  std::string backend_id;
  std::string transport_kind;
  friend bool operator==(const Bind&, const Bind&) = default;
};

struct BackendPolicy {
  bool text = false;
  bool images = false;
  bool files = false;
  U64 auto_file_max_bytes;
};

struct StateLimits {
  U64 max_file_bytes;
  U64 max_total_bytes;
};

struct StatePeer {
  std::string id;
  std::string name;
  std::string address;
  U64 trust_revision;
};

struct StateRejected {
  std::string id;
  U64 request_revision;
};

// The peer transport's sync state (the RPC record; not the contract's delivery-state text).
struct SyncState {
  std::string backend_id;
  std::string binding_id;
  U64 revision;
  std::string runtime;  // "active" or "suspended"
  std::string device_name;
  bool sync_enabled = false;
  std::optional<bool> introduce;
  BackendPolicy policy;
  StateLimits limits;
  U64 network_generation;
  // Must be present as lists: an absent or null list is refused.
  std::optional<std::vector<StatePeer>> peers;
  std::optional<std::vector<StateRejected>> rejected;
};

struct ApplyState {
  U64 revision;
  StreamDesc snapshot;
};

struct Revision {
  U64 revision;
};

struct Connect {
  std::string attempt_id;
  std::string address;
  std::string expected_peer_id;  // empty: any peer
};

struct ConnectResult {
  std::string peer_id;
  bool awaiting_remote_approval = false;
};

struct PairingAddressRequest {
  std::string purpose;  // "export" or "pairing_code"
};

struct PairingAddress {
  std::string address;
};

struct IdentityHello {
  std::string connection_id;
  std::string direction;  // "incoming" or "outgoing"
  std::optional<std::string> attempt_id;
  std::string context_binding;
  // The host an incoming connection came from, as the plugin saw it (null when unknown, and
  // always for an outgoing one): the engine bounds strangers' handshakes per source.
  std::optional<std::string> source_address = std::nullopt;
  // The peer's hello (Base64url), when the plugin of an incoming connection read it before asking
  // for this device's: the engine then knows at once whether the connection claims a paired
  // device, and checks that the proved hello is this one (null when not read yet, and always for
  // an outgoing connection).
  std::optional<std::string> peer_hello = std::nullopt;
  // The device an outgoing connection made without a pairing attempt (a reconnect) was dialled
  // for: the engine proves this device's identity only to that one (null when the plugin does not
  // say, and always for a pairing attempt, whose own expected device counts, or an incoming
  // connection).
  std::optional<std::string> expected_peer_id = std::nullopt;
};

struct IdentityHelloResult {
  std::string hello;
};

struct IdentityProve {
  std::string connection_id;
  std::string peer_hello;
};

struct IdentityProveResult {
  std::string proof;
  std::optional<std::string> pair_proof;
};

struct PeerWire {
  int64_t wire_version = 0;
  std::string name;
  std::string address;
};

struct CheckPeer {
  std::string connection_id;
  std::string direction;
  std::optional<std::string> attempt_id;
  PeerWire hello;
  std::string peer_proof;
  std::optional<std::string> peer_pair_proof;
};

struct PeerDecision {
  std::string peer_id;
  std::string decision;  // "allow", "reject" or "pending"
  std::optional<std::string> session_token;
  U64 trust_revision;
};

struct Candidate {
  std::string id;
  std::string name;
  std::string address;
};

struct Introduce {
  std::string connection_id;
  std::string session_token;
  std::optional<std::vector<Candidate>> candidates;  // must be present as a list
};

struct PeerEvent {
  std::string connection_id;
  std::string session_token;
  U64 sequence;
  std::string state;  // "connected" or "disconnected"
  bool remote_accepted = false;
};

struct PeerLinkStatus {
  std::string peer_id;
  std::string state;  // "connected", "connecting" or "disconnected"
  std::string path;   // empty, "direct", "derp", "peer_relay" or "unknown"
  int64_t latency_ms = 0;
  int64_t last_checked_ms = 0;
};

base::Status Validate(const Bind& b);
// invalid_argument, or resource_exhausted for more than 4096 peers or rejected entries.
base::Status Validate(const SyncState& s);
// The protocol encoding of the state; two states are Equal when these agree byte for byte.
base::Result<std::string> Canonical(const SyncState& s);
bool Equal(const SyncState& a, const SyncState& b);
base::Status Validate(const ApplyState& a);
base::Status Validate(const Connect& c);
base::Status Validate(const ConnectResult& r);
base::Status Validate(const PairingAddressRequest& r);
base::Status Validate(const PairingAddress& a);
base::Status Validate(const IdentityHello& h);
base::Status Validate(const IdentityHelloResult& r);
base::Status Validate(const IdentityProve& p);
base::Status Validate(const IdentityProveResult& r);
bool ValidPeerWire(const PeerWire& w);
base::Status Validate(const CheckPeer& c);
base::Status Validate(const PeerDecision& d);
base::Status Validate(const Introduce& i);
base::Status Validate(const PeerEvent& e);
base::Status Validate(const PeerLinkStatus& s);

}  // namespace zuvi::plugin::rpc

namespace zuvi::base::json {
template <>
struct Fields<plugin::rpc::Bind> {
  using R = plugin::rpc::Bind;
  static constexpr auto kList = FieldList{
      Field("binding_id", &R::binding_id), Field("self_id", &R::self_id),
      Field("self_name", &R::self_name),   Field("wire_version", &R::wire_version),
      Field("backend_id", &R::backend_id), Field("transport_kind", &R::transport_kind),
  };
};
template <>
struct Fields<plugin::rpc::BackendPolicy> {
  using R = plugin::rpc::BackendPolicy;
  static constexpr auto kList =
      FieldList{Field("text", &R::text), Field("images", &R::images), Field("files", &R::files),
                Field("auto_file_max_bytes", &R::auto_file_max_bytes)};
};
template <>
struct Fields<plugin::rpc::StateLimits> {
  using R = plugin::rpc::StateLimits;
  static constexpr auto kList = FieldList{Field("max_file_bytes", &R::max_file_bytes),
                                          Field("max_total_bytes", &R::max_total_bytes)};
};
template <>
struct Fields<plugin::rpc::StatePeer> {
  using R = plugin::rpc::StatePeer;
  static constexpr auto kList =
      FieldList{Field("id", &R::id), Field("name", &R::name), Field("address", &R::address),
                Field("trust_revision", &R::trust_revision)};
};
template <>
struct Fields<plugin::rpc::StateRejected> {
  using R = plugin::rpc::StateRejected;
  static constexpr auto kList =
      FieldList{Field("id", &R::id), Field("request_revision", &R::request_revision)};
};
template <>
struct Fields<plugin::rpc::SyncState> {
  using R = plugin::rpc::SyncState;
  static constexpr auto kList = FieldList{
      Field("backend_id", &R::backend_id),
      Field("binding_id", &R::binding_id),
      Field("revision", &R::revision),
      Field("runtime", &R::runtime),
      Field("device_name", &R::device_name),
      Field("sync_enabled", &R::sync_enabled),
      Field("introduce", &R::introduce, kOmitEmpty),
      Field("policy", &R::policy),
      Field("limits", &R::limits),
      Field("network_generation", &R::network_generation),
      Field("peers", &R::peers),
      Field("rejected", &R::rejected),
  };
};
template <>
struct Fields<plugin::rpc::ApplyState> {
  using R = plugin::rpc::ApplyState;
  static constexpr auto kList =
      FieldList{Field("revision", &R::revision), Field("snapshot", &R::snapshot)};
};
template <>
struct Fields<plugin::rpc::Revision> {
  static constexpr auto kList = FieldList{Field("revision", &plugin::rpc::Revision::revision)};
};
template <>
struct Fields<plugin::rpc::Connect> {
  using R = plugin::rpc::Connect;
  static constexpr auto kList =
      FieldList{Field("attempt_id", &R::attempt_id), Field("address", &R::address),
                Field("expected_peer_id", &R::expected_peer_id)};
};
template <>
struct Fields<plugin::rpc::ConnectResult> {
  using R = plugin::rpc::ConnectResult;
  static constexpr auto kList =
      FieldList{Field("peer_id", &R::peer_id),
                Field("awaiting_remote_approval", &R::awaiting_remote_approval)};
};
template <>
struct Fields<plugin::rpc::PairingAddressRequest> {
  static constexpr auto kList =
      FieldList{Field("purpose", &plugin::rpc::PairingAddressRequest::purpose)};
};
template <>
struct Fields<plugin::rpc::PairingAddress> {
  static constexpr auto kList = FieldList{Field("address", &plugin::rpc::PairingAddress::address)};
};
template <>
struct Fields<plugin::rpc::IdentityHello> {
  using R = plugin::rpc::IdentityHello;
  static constexpr auto kList = FieldList{Field("connection_id", &R::connection_id),
                                          Field("direction", &R::direction),
                                          Field("attempt_id", &R::attempt_id),
                                          Field("context_binding", &R::context_binding),
                                          Field("source_address", &R::source_address),
                                          Field("peer_hello", &R::peer_hello),
                                          Field("expected_peer_id", &R::expected_peer_id)};
};
template <>
struct Fields<plugin::rpc::IdentityHelloResult> {
  static constexpr auto kList = FieldList{Field("hello", &plugin::rpc::IdentityHelloResult::hello)};
};
template <>
struct Fields<plugin::rpc::IdentityProve> {
  using R = plugin::rpc::IdentityProve;
  static constexpr auto kList =
      FieldList{Field("connection_id", &R::connection_id), Field("peer_hello", &R::peer_hello)};
};
template <>
struct Fields<plugin::rpc::IdentityProveResult> {
  using R = plugin::rpc::IdentityProveResult;
  static constexpr auto kList =
      FieldList{Field("proof", &R::proof), Field("pair_proof", &R::pair_proof)};
};
template <>
struct Fields<plugin::rpc::PeerWire> {
  using R = plugin::rpc::PeerWire;
  static constexpr auto kList = FieldList{Field("wire_version", &R::wire_version),
                                          Field("name", &R::name), Field("address", &R::address)};
};
template <>
struct Fields<plugin::rpc::CheckPeer> {
  using R = plugin::rpc::CheckPeer;
  static constexpr auto kList = FieldList{
      Field("connection_id", &R::connection_id), Field("direction", &R::direction),
      Field("attempt_id", &R::attempt_id),       Field("hello", &R::hello),
      Field("peer_proof", &R::peer_proof),       Field("peer_pair_proof", &R::peer_pair_proof)};
};
template <>
struct Fields<plugin::rpc::PeerDecision> {
  using R = plugin::rpc::PeerDecision;
  static constexpr auto kList = FieldList{
      Field("peer_id", &R::peer_id), Field("decision", &R::decision),
      Field("session_token", &R::session_token), Field("trust_revision", &R::trust_revision)};
};
template <>
struct Fields<plugin::rpc::Candidate> {
  using R = plugin::rpc::Candidate;
  static constexpr auto kList =
      FieldList{Field("id", &R::id), Field("name", &R::name), Field("address", &R::address)};
};
template <>
struct Fields<plugin::rpc::Introduce> {
  using R = plugin::rpc::Introduce;
  static constexpr auto kList =
      FieldList{Field("connection_id", &R::connection_id),
                Field("session_token", &R::session_token), Field("candidates", &R::candidates)};
};
template <>
struct Fields<plugin::rpc::PeerEvent> {
  using R = plugin::rpc::PeerEvent;
  static constexpr auto kList =
      FieldList{Field("connection_id", &R::connection_id),
                Field("session_token", &R::session_token), Field("sequence", &R::sequence),
                Field("state", &R::state), Field("remote_accepted", &R::remote_accepted)};
};
template <>
struct Fields<plugin::rpc::PeerLinkStatus> {
  using R = plugin::rpc::PeerLinkStatus;
  static constexpr auto kList = FieldList{
      Field("peer_id", &R::peer_id),
      Field("state", &R::state),
      Field("path", &R::path, kOmitEmpty),
      Field("latency_ms", &R::latency_ms, kOmitEmpty),
      Field("last_checked_ms", &R::last_checked_ms, kOmitEmpty),
  };
};
}  // namespace zuvi::base::json
