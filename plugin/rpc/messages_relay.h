// The messages of the relay bridges a peer transport may carry for the engine's relay transport.
//
// From the plugin (sync_host.relay_*): the session that currently carries relay traffic with a
// peer and its four handoff flags (relay_session, whenever that changes), a request for the
// profile to offer a peer (relay_provide), a peer's profile (relay_profile), and what a peer sent
// over that session: a handoff offer (relay_offer, answered with the engine's acknowledgement), a
// sealed chunk as a stream (relay_chunk, answered with the chunk acknowledgement), and the
// acknowledgements a peer returned for chunks and clips this device sent (relay_chunk_ack,
// relay_clip_ack).
//
// From the engine (backend.relay_*): offer fresh profiles to every connected peer (relay_push),
// bring up a session to a peer (relay_wake), and send an offer, a sealed chunk (a stream rooted at
// the request) or a final clip acknowledgement over the peer's session (relay_offer,
// relay_chunk, relay_clip_ack).
//
// The transport does not read profiles, envelopes or chunks; the engine checks them.
//
// Thread safety: values and pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "plugin/rpc/codec.h"
#include "plugin/rpc/conn.h"
#include "plugin/rpc/peer_transport.h"

namespace zuvi::plugin::rpc {

inline constexpr std::string_view kMethodRelaySession = "sync_host.relay_session";
inline constexpr std::string_view kMethodRelayProvide = "sync_host.relay_provide";
inline constexpr std::string_view kMethodRelayProfile = "sync_host.relay_profile";
inline constexpr std::string_view kMethodRelayOffered = "sync_host.relay_offer";
inline constexpr std::string_view kMethodRelayChunkReceived = "sync_host.relay_chunk";
inline constexpr std::string_view kMethodRelayChunkAck = "sync_host.relay_chunk_ack";
inline constexpr std::string_view kMethodRelayClipAck = "sync_host.relay_clip_ack";

inline constexpr std::string_view kMethodRelayPush = "backend.relay_push";
inline constexpr std::string_view kMethodRelayWake = "backend.relay_wake";
inline constexpr std::string_view kMethodRelayOffer = "backend.relay_offer";
inline constexpr std::string_view kMethodRelayChunk = "backend.relay_chunk";
inline constexpr std::string_view kMethodRelaySendClipAck = "backend.relay_clip_ack";

inline constexpr std::string_view kPurposeRelayChunk = "relay_chunk";

// A sealed chunk: the largest chunk of a multi-chunk transfer plus its tag.
inline constexpr uint64_t kMaxRelayChunkBytes = 4194304 + 16;
inline constexpr size_t kMaxRelayEnvelopeBytes = 262144;
inline constexpr size_t kMaxRelayBitmapBytes = 8192;
inline constexpr size_t kMaxRelayProfileText = 2048;

// The four handoff flags of the peer's current relay session, in the order of HandoffCaps.
struct RelayFlags {
  bool first = false;
  bool second = false;
  bool third = false;
  bool fourth = false;
};

// The session that carries relay traffic with peer_id; session_id "" when there is none (flags
// then all false). sequence grows with every notice of one plugin process.
struct RelaySessionMsg {
  std::string peer_id;
  std::string session_id;
  RelayFlags flags;
  U64 sequence;
};

// fleet absent: the plain profile; present: the fleet profile with that preference flag.
struct RelayProvideMsg {
  std::string peer_id;
  std::optional<bool> fleet;
};

struct RelayProvideResult {
  bool found = false;
  std::optional<RelayProfile> profile;  // present exactly when found
};

struct RelayProfileMsg {
  std::string peer_id;
  RelayProfile profile;
  std::optional<bool> fleet;
};

// An offer on the session session_id with peer_id: received from it (sync_host.relay_offer) or
// to send over it (backend.relay_offer); answered with the RelayHandoffAck.
struct RelayOfferMsg {
  std::string peer_id;
  std::string session_id;
  RelayHandoffOffer offer;
};

// A sealed chunk on the session session_id with peer_id, its bytes in stream. duration_ns, from
// the plugin only: how long the chunk took to arrive from the peer, when it measured that.
struct RelayChunkMsg {
  std::string peer_id;
  std::string session_id;
  std::string transfer_id;
  int64_t index = 0;
  StreamDesc stream;
  std::optional<int64_t> duration_ns;
};

struct RelayChunkAckMsg {
  std::string peer_id;
  std::string session_id;
  RelayChunkAck ack;
};

// session_id names the session the acknowledgement came on (sync_host.relay_clip_ack); it is
// empty for one to send (backend.relay_clip_ack), which goes over the peer's current session.
struct RelayClipAckMsg {
  std::string peer_id;
  std::string session_id;
  std::string transfer_id;
  std::string status;
};

struct RelayPeerMsg {
  std::string peer_id;
};

struct RelaySent {
  bool sent = false;
};

base::Status Validate(const RelayProfile& p);
base::Status Validate(const RelayHandoffOffer& o);
base::Status Validate(const RelayHandoffAck& a);
base::Status Validate(const RelayChunkAck& a);
base::Status Validate(const RelaySessionMsg& m);
base::Status Validate(const RelayProvideMsg& m);
base::Status Validate(const RelayProvideResult& r);
base::Status Validate(const RelayProfileMsg& m);
base::Status Validate(const RelayOfferMsg& m);
base::Status Validate(const RelayChunkMsg& m);
base::Status Validate(const RelayChunkAckMsg& m);
base::Status Validate(const RelayClipAckMsg& m);
base::Status Validate(const RelayPeerMsg& m);

}  // namespace zuvi::plugin::rpc

namespace zuvi::base::json {
template <>
struct Fields<plugin::rpc::RelayProfile> {
  using R = plugin::rpc::RelayProfile;
  static constexpr auto kList = FieldList{Field("relay_origin", &R::relay_origin),
                                          Field("mailbox_id", &R::mailbox_id),
                                          Field("delivery_token", &R::delivery_token),
                                          Field("max_bytes", &R::max_bytes),
                                          Field("epoch", &R::epoch, kString),
                                          Field("original_images", &R::original_images),
                                          Field("original_images_v2", &R::original_images_v2),
                                          Field("signature", &R::signature)};
};
template <>
struct Fields<plugin::rpc::RelayHandoffOffer> {
  using R = plugin::rpc::RelayHandoffOffer;
  static constexpr auto kList =
      FieldList{Field("transfer_id", &R::transfer_id), Field("envelope_json", &R::envelope_json),
                Field("relay_uploaded_bitmap", &R::relay_uploaded_bitmap)};
};
template <>
struct Fields<plugin::rpc::RelayHandoffAck> {
  using R = plugin::rpc::RelayHandoffAck;
  static constexpr auto kList =
      FieldList{Field("transfer_id", &R::transfer_id), Field("accept", &R::accept),
                Field("reason", &R::reason), Field("have_bitmap", &R::have_bitmap),
                Field("want_p2p_bitmap", &R::want_p2p_bitmap)};
};
template <>
struct Fields<plugin::rpc::RelayChunkAck> {
  using R = plugin::rpc::RelayChunkAck;
  static constexpr auto kList = FieldList{
      Field("transfer_id", &R::transfer_id), Field("index", &R::index), Field("status", &R::status),
      Field("have_bitmap", &R::have_bitmap), Field("bytes_received", &R::bytes_received)};
};
template <>
struct Fields<plugin::rpc::RelayFlags> {
  using R = plugin::rpc::RelayFlags;
  static constexpr auto kList = FieldList{Field("first", &R::first), Field("second", &R::second),
                                          Field("third", &R::third), Field("fourth", &R::fourth)};
};
template <>
struct Fields<plugin::rpc::RelaySessionMsg> {
  using R = plugin::rpc::RelaySessionMsg;
  static constexpr auto kList =
      FieldList{Field("peer_id", &R::peer_id), Field("session_id", &R::session_id),
                Field("flags", &R::flags), Field("sequence", &R::sequence)};
};
template <>
struct Fields<plugin::rpc::RelayProvideMsg> {
  using R = plugin::rpc::RelayProvideMsg;
  static constexpr auto kList =
      FieldList{Field("peer_id", &R::peer_id), Field("fleet", &R::fleet, kOmitEmpty)};
};
template <>
struct Fields<plugin::rpc::RelayProvideResult> {
  using R = plugin::rpc::RelayProvideResult;
  static constexpr auto kList =
      FieldList{Field("found", &R::found), Field("profile", &R::profile, kOmitEmpty)};
};
template <>
struct Fields<plugin::rpc::RelayProfileMsg> {
  using R = plugin::rpc::RelayProfileMsg;
  static constexpr auto kList =
      FieldList{Field("peer_id", &R::peer_id), Field("profile", &R::profile),
                Field("fleet", &R::fleet, kOmitEmpty)};
};
template <>
struct Fields<plugin::rpc::RelayOfferMsg> {
  using R = plugin::rpc::RelayOfferMsg;
  static constexpr auto kList =
      FieldList{Field("peer_id", &R::peer_id), Field("session_id", &R::session_id),
                Field("offer", &R::offer)};
};
template <>
struct Fields<plugin::rpc::RelayChunkMsg> {
  using R = plugin::rpc::RelayChunkMsg;
  static constexpr auto kList = FieldList{
      Field("peer_id", &R::peer_id),         Field("session_id", &R::session_id),
      Field("transfer_id", &R::transfer_id), Field("index", &R::index),
      Field("stream", &R::stream),           Field("duration_ns", &R::duration_ns, kOmitEmpty)};
};
template <>
struct Fields<plugin::rpc::RelayChunkAckMsg> {
  using R = plugin::rpc::RelayChunkAckMsg;
  static constexpr auto kList = FieldList{
      Field("peer_id", &R::peer_id), Field("session_id", &R::session_id), Field("ack", &R::ack)};
};
template <>
struct Fields<plugin::rpc::RelayClipAckMsg> {
  using R = plugin::rpc::RelayClipAckMsg;
  static constexpr auto kList =
      FieldList{Field("peer_id", &R::peer_id), Field("session_id", &R::session_id, kOmitEmpty),
                Field("transfer_id", &R::transfer_id), Field("status", &R::status)};
};
template <>
struct Fields<plugin::rpc::RelayPeerMsg> {
  static constexpr auto kList = FieldList{Field("peer_id", &plugin::rpc::RelayPeerMsg::peer_id)};
};
template <>
struct Fields<plugin::rpc::RelaySent> {
  static constexpr auto kList = FieldList{Field("sent", &plugin::rpc::RelaySent::sent)};
};
}  // namespace zuvi::base::json
