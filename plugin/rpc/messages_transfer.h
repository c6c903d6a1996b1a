// The messages of peer clip transfer: one outgoing clip (backend.send, and nested under it the
// plugin's grant request, part openings and progress reports) and one incoming clip (admission
// with sync_host.receive_open, then sync_host.receive with its parts nested under it); with the
// validator of each record (every refusal invalid_argument).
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
#include "sourceapp/json_fields.h"

namespace zuvi::plugin::rpc {

inline constexpr std::string_view kMethodSend = "backend.send";
inline constexpr std::string_view kMethodAuthorizeSend = "sync_host.authorize_send";
inline constexpr std::string_view kMethodOpenSendPart = "sync_host.open_send_part";
inline constexpr std::string_view kMethodSendProgress = "sync_host.send_progress";
inline constexpr std::string_view kMethodReceiveOpen = "sync_host.receive_open";
inline constexpr std::string_view kMethodPeerReceive = "sync_host.receive";
inline constexpr std::string_view kMethodReceivePart = "sync_host.receive_part";

inline constexpr size_t kMaxClipParts = 4096;
inline constexpr uint64_t kMaxClipFileBytes = 4294967296;      // a "file" part, and the clip
inline constexpr uint64_t kMaxClipPartBytes = 67108864;        // any other part
inline constexpr uint64_t kMaxOriginalImageBytes = 134217728;  // original images, when allowed
inline constexpr size_t kMaxReceiveGrants = 32;
inline constexpr int64_t kReceiveGrantLifeMs = 10000;

struct ClipPart {
  int64_t index = 0;
  std::string kind;  // "representation" or "file"
  std::string mime;
  std::string name;
  U64 size;
};

struct Clip {
  U64 send_seq;
  std::string send_intent;  // empty, "automatic" or "explicit"
  std::optional<sourceapp::Application> source_application;
  std::string traceparent;
  std::string wire_id;
  std::string origin;
  U64 at_ms;
  std::string hash;
  std::vector<ClipPart> parts;
};

struct Send {
  std::string dispatch_id;
  std::string operation_id;
  std::string peer_id;
  std::string connection_id;
  std::string session_token;
  std::string content_handle;
  Clip clip;
  std::string backend_id;
  std::string mode;  // "automatic" or "explicit"
};

struct SendResult {
  std::string state;          // "sent"
  std::string receipt_stage;  // empty, "local_written", "remote_received", "remote_discarded"
  std::string reason;         // empty or "limit_exceeded"
};

struct Authorize {
  std::string dispatch_id;
  std::string content_handle;
  std::string connection_id;
  std::string session_token;
};

struct SendGrant {
  std::string grant_id;
  U64 state_revision;
};

struct OpenSendPart {
  std::string grant_id;
  int64_t index = 0;
};

struct SendProgress {
  std::string grant_id;
  std::string stage;  // "sending" or "awaiting_receipt"
  U64 bytes_sent;
  U64 total_bytes;
  std::optional<int64_t> part_index;
};

struct ReceiveOpen {
  std::string connection_id;
  std::string session_token;
  Clip clip;
};

struct ReceiveGrant {
  std::string decision;  // "accept" or "discard"
  std::optional<std::string> receive_id;
  std::string reason;  // empty or "limit_exceeded" (only with "discard")
};

struct PeerReceive {
  std::string receive_id;
};

struct PeerReceiveResult {
  std::string outcome;  // "committed" or "discarded"
};

struct PeerReceivePart {
  std::string receive_id;
  int64_t index = 0;
  StreamDesc stream;
};

// The version 00 form of a W3C trace context header.
bool ValidTraceParent(std::string_view s);
// Sum of the clip's part sizes (saturating).
uint64_t ClipTotal(const Clip& clip);

base::Status Validate(const Clip& c);
base::Status Validate(const Send& s);
base::Status Validate(const SendResult& r);
base::Status Validate(const Authorize& a);
base::Status Validate(const SendGrant& g);
base::Status Validate(const OpenSendPart& p);
base::Status Validate(const SendProgress& p);
// Part sizes within their limits: 4 GiB for files, 64 MiB for others; 4 GiB in all.
base::Status Validate(const ReceiveOpen& r);
// As Validate, but original image formats may be up to 128 MiB.
base::Status ValidateOriginalImages(const ReceiveOpen& r);
base::Status Validate(const ReceiveGrant& g);
base::Status Validate(const PeerReceive& r);
base::Status Validate(const PeerReceivePart& p);
base::Status Validate(const PeerReceiveResult& r);

}  // namespace zuvi::plugin::rpc

namespace zuvi::base::json {
template <>
struct Fields<plugin::rpc::ClipPart> {
  using R = plugin::rpc::ClipPart;
  static constexpr auto kList =
      FieldList{Field("index", &R::index), Field("kind", &R::kind), Field("mime", &R::mime),
                Field("name", &R::name), Field("size", &R::size)};
};
template <>
struct Fields<plugin::rpc::Clip> {
  using R = plugin::rpc::Clip;
  static constexpr auto kList = FieldList{
      Field("send_seq", &R::send_seq, kOmitEmpty),
      Field("send_intent", &R::send_intent, kOmitEmpty),
      Field("source_application", &R::source_application, kOmitEmpty),
      Field("traceparent", &R::traceparent, kOmitEmpty),
      Field("wire_id", &R::wire_id),
      Field("origin", &R::origin),
      Field("at_ms", &R::at_ms),
      Field("hash", &R::hash),
      Field("parts", &R::parts),
  };
};
template <>
struct Fields<plugin::rpc::Send> {
  using R = plugin::rpc::Send;
  static constexpr auto kList = FieldList{
      Field("dispatch_id", &R::dispatch_id),
      Field("operation_id", &R::operation_id),
      Field("peer_id", &R::peer_id),
      Field("connection_id", &R::connection_id),
      Field("session_token", &R::session_token),
      Field("content_handle", &R::content_handle),
      Field("clip", &R::clip),
      Field("backend_id", &R::backend_id),
      Field("mode", &R::mode),
  };
};
template <>
struct Fields<plugin::rpc::SendResult> {
  using R = plugin::rpc::SendResult;
  static constexpr auto kList =
      FieldList{Field("state", &R::state), Field("receipt_stage", &R::receipt_stage, kOmitEmpty),
                Field("reason", &R::reason, kOmitEmpty)};
};
template <>
struct Fields<plugin::rpc::Authorize> {
  using R = plugin::rpc::Authorize;
  static constexpr auto kList = FieldList{
      Field("dispatch_id", &R::dispatch_id), Field("content_handle", &R::content_handle),
      Field("connection_id", &R::connection_id), Field("session_token", &R::session_token)};
};
template <>
struct Fields<plugin::rpc::SendGrant> {
  using R = plugin::rpc::SendGrant;
  static constexpr auto kList =
      FieldList{Field("grant_id", &R::grant_id), Field("state_revision", &R::state_revision)};
};
template <>
struct Fields<plugin::rpc::OpenSendPart> {
  using R = plugin::rpc::OpenSendPart;
  static constexpr auto kList =
      FieldList{Field("grant_id", &R::grant_id), Field("index", &R::index)};
};
template <>
struct Fields<plugin::rpc::SendProgress> {
  using R = plugin::rpc::SendProgress;
  static constexpr auto kList =
      FieldList{Field("grant_id", &R::grant_id), Field("stage", &R::stage),
                Field("bytes_sent", &R::bytes_sent), Field("total_bytes", &R::total_bytes),
                Field("part_index", &R::part_index, kOmitEmpty)};
};
template <>
struct Fields<plugin::rpc::ReceiveOpen> {
  using R = plugin::rpc::ReceiveOpen;
  static constexpr auto kList =
      FieldList{Field("connection_id", &R::connection_id),
                Field("session_token", &R::session_token), Field("clip", &R::clip)};
};
template <>
struct Fields<plugin::rpc::ReceiveGrant> {
  using R = plugin::rpc::ReceiveGrant;
  static constexpr auto kList =
      FieldList{Field("decision", &R::decision), Field("receive_id", &R::receive_id),
                Field("reason", &R::reason, kOmitEmpty)};
};
template <>
struct Fields<plugin::rpc::PeerReceive> {
  static constexpr auto kList =
      FieldList{Field("receive_id", &plugin::rpc::PeerReceive::receive_id)};
};
template <>
struct Fields<plugin::rpc::PeerReceiveResult> {
  static constexpr auto kList =
      FieldList{Field("outcome", &plugin::rpc::PeerReceiveResult::outcome)};
};
template <>
struct Fields<plugin::rpc::PeerReceivePart> {
  using R = plugin::rpc::PeerReceivePart;
  static constexpr auto kList = FieldList{Field("receive_id", &R::receive_id),
                                          Field("index", &R::index), Field("stream", &R::stream)};
};
}  // namespace zuvi::base::json
