// The JSON records of the relay frames two peer-session endpoints exchange for their engines:
// profiles, handoff offers and their answers, the header of a sealed chunk (its bytes follow as
// kRelayData frames) and the final acknowledgement of a transfer. Chunk acknowledgements travel
// as the protocol's RelayChunkAck record itself.
//
// Thread safety: plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "plugin/rpc/messages_relay.h"

namespace zuvi::p2p {

struct RelayProfileFrame {
  plugin::rpc::RelayProfile profile;
  std::optional<bool> fleet;  // absent: a plain profile
};

struct RelayOfferFrame {
  uint64_t id = 0;  // numbers the answer; grows with each offer of one session
  plugin::rpc::RelayHandoffOffer offer;
};

// Either the engine's acknowledgement or, when it failed, the RPC code it failed with.
struct RelayOfferAnswerFrame {
  uint64_t id = 0;
  std::optional<plugin::rpc::RelayHandoffAck> ack;
  std::string code;
};

struct RelayChunkFrame {
  std::string transfer_id;
  int64_t index = 0;
  int64_t size = 0;
};

struct RelayClipAckFrame {
  std::string transfer_id;
  std::string status;
};

}  // namespace zuvi::p2p

namespace zuvi::base::json {
template <>
struct Fields<p2p::RelayProfileFrame> {
  using M = p2p::RelayProfileFrame;
  static constexpr auto kList =
      FieldList{Field("profile", &M::profile), Field("fleet", &M::fleet, kOmitEmpty)};
};
template <>
struct Fields<p2p::RelayOfferFrame> {
  using M = p2p::RelayOfferFrame;
  static constexpr auto kList = FieldList{Field("id", &M::id), Field("offer", &M::offer)};
};
template <>
struct Fields<p2p::RelayOfferAnswerFrame> {
  using M = p2p::RelayOfferAnswerFrame;
  static constexpr auto kList = FieldList{Field("id", &M::id), Field("ack", &M::ack, kOmitEmpty),
                                          Field("code", &M::code, kOmitEmpty)};
};
template <>
struct Fields<p2p::RelayChunkFrame> {
  using M = p2p::RelayChunkFrame;
  static constexpr auto kList = FieldList{Field("transfer_id", &M::transfer_id),
                                          Field("index", &M::index), Field("size", &M::size)};
};
template <>
struct Fields<p2p::RelayClipAckFrame> {
  using M = p2p::RelayClipAckFrame;
  static constexpr auto kList =
      FieldList{Field("transfer_id", &M::transfer_id), Field("status", &M::status)};
};
}  // namespace zuvi::base::json
