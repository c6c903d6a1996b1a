// The JSON records of the control frames two peer-session endpoints exchange.
//
// Thread safety: plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "plugin/rpc/messages_transfer.h"

namespace zuvi::p2p {

// The version this build speaks. A device ends a connection on a frame type it does not know, so
// frames newer than version 1 go only to a peer whose hello names a version that has them:
//   2: the device-info frame.
inline constexpr int64_t kWireVersion = 2;
inline constexpr int64_t kDeviceInfoWireVersion = 2;

struct HelloMsg {
  int64_t wire_version = kWireVersion;
  std::string name;
  std::string address;
  std::string hello;  // the engine's identity hello, unpadded base64url
  // The device carries LAN-direct control frames; absent from devices that do not.
  std::optional<bool> lan_direct;
  // The device carries relay frames (profiles, handoff offers, sealed chunks and their
  // acknowledgements); absent from devices that do not.
  std::optional<bool> relay;
  // What the device's build takes over the session: files over 2 GiB and original images (the
  // second version adds GIF, HEIC, HEIF and WebP); absent from devices that do not.
  std::optional<bool> large_files;
  std::optional<bool> original_images;
  std::optional<bool> original_images_v2;
};

struct ProofMsg {
  std::string proof;
  std::optional<std::string> pair_proof;
};

struct DecisionMsg {
  std::string decision;  // "allow", "pending" or "reject"
};

struct ClipMsg {
  std::string transfer;
  plugin::rpc::Clip clip;
};

struct AnswerMsg {
  std::string transfer;
  std::string decision;  // "accept" or "discard"
  std::string reason;
};

struct ResultMsg {
  std::string transfer;
  std::string outcome;  // "committed" or "discarded"
};

struct AbortMsg {
  std::string transfer;
};

// What a device tells its peer about itself: its kind and OS, in the engine's words.
struct DeviceInfoMsg {
  std::string kind;
  std::string os;
};

}  // namespace zuvi::p2p

namespace zuvi::base::json {
template <>
struct Fields<p2p::HelloMsg> {
  using M = p2p::HelloMsg;
  static constexpr auto kList =
      FieldList{Field("wire_version", &M::wire_version),
                Field("name", &M::name),
                Field("address", &M::address),
                Field("hello", &M::hello),
                Field("lan_direct", &M::lan_direct),
                Field("relay", &M::relay, kOmitEmpty),
                Field("large_files", &M::large_files, kOmitEmpty),
                Field("original_images", &M::original_images, kOmitEmpty),
                Field("original_images_v2", &M::original_images_v2, kOmitEmpty)};
};
template <>
struct Fields<p2p::ProofMsg> {
  using M = p2p::ProofMsg;
  static constexpr auto kList =
      FieldList{Field("proof", &M::proof), Field("pair_proof", &M::pair_proof)};
};
template <>
struct Fields<p2p::DecisionMsg> {
  static constexpr auto kList = FieldList{Field("decision", &p2p::DecisionMsg::decision)};
};
template <>
struct Fields<p2p::ClipMsg> {
  using M = p2p::ClipMsg;
  static constexpr auto kList = FieldList{Field("transfer", &M::transfer), Field("clip", &M::clip)};
};
template <>
struct Fields<p2p::AnswerMsg> {
  using M = p2p::AnswerMsg;
  static constexpr auto kList =
      FieldList{Field("transfer", &M::transfer), Field("decision", &M::decision),
                Field("reason", &M::reason)};
};
template <>
struct Fields<p2p::ResultMsg> {
  using M = p2p::ResultMsg;
  static constexpr auto kList =
      FieldList{Field("transfer", &M::transfer), Field("outcome", &M::outcome)};
};
template <>
struct Fields<p2p::AbortMsg> {
  static constexpr auto kList = FieldList{Field("transfer", &p2p::AbortMsg::transfer)};
};
template <>
struct Fields<p2p::DeviceInfoMsg> {
  using M = p2p::DeviceInfoMsg;
  static constexpr auto kList = FieldList{Field("kind", &M::kind), Field("os", &M::os)};
};
}  // namespace zuvi::base::json
