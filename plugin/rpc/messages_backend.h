// The messages of sync backends: backend.submit with its parts, the plugin's registrations and
// per-target reports, content received from external channels, and channel pairing, resolution,
// authorization and leaving; with the validator of each record (every refusal invalid_argument).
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

inline constexpr std::string_view kMethodSubmit = "backend.submit";
inline constexpr std::string_view kMethodRegister = "backend.register";
inline constexpr std::string_view kMethodReport = "backend.report";
inline constexpr std::string_view kMethodReceive = "backend.receive";
inline constexpr std::string_view kMethodPairChannel = "backend.pair_channel";
inline constexpr std::string_view kMethodResolveChannel = "backend.resolve_channel";
inline constexpr std::string_view kMethodAuthorizeChannel = "backend.authorize_channel";
inline constexpr std::string_view kMethodLeaveChannel = "backend.leave_channel";

inline constexpr size_t kMaxSyncParts = 8;
inline constexpr uint64_t kMaxSyncBytes = 16777216;  // one part, and all parts together
inline constexpr size_t kMaxTransfers = 256;
inline constexpr size_t kMaxRemoteContext = 256;

struct SubmitPart {
  std::string mime;
  U64 size;
  StreamDesc stream;  // a "sync_part" stream
};

struct Submit {
  std::optional<sourceapp::Application> source_application;
  std::string transfer_id;
  U64 timestamp_ms;
  std::vector<std::string> targets;
  std::vector<SubmitPart> parts;
};

struct SubmitResult {
  bool queued = false;
};

struct Register {
  std::string transfer_id;
  std::vector<std::string> targets;
};

struct Report {
  std::string transfer_id;
  std::string target;
  std::string state;
};

struct ReceivePart {
  std::string mime;
  StreamDesc stream;  // a "receive_part" stream
};

struct Receive {
  std::optional<sourceapp::Application> source_application;
  std::string channel_id;
  std::string transfer;
  std::string view;
  std::vector<ReceivePart> parts;
};

struct ChannelPair {
  std::string code;  // empty or six decimal digits
};

struct ChannelContext {
  std::vector<uint8_t> remote_context;
};

struct ChannelPairResult {
  std::vector<uint8_t> remote_context;
  std::string reported_name;
};

struct ChannelResolution {
  std::string id;
};

struct AuthorizeChannel {
  std::string channel_id;
  std::string mime;
};

struct AuthorizeChannelResult {
  bool allowed = false;
};

struct LeaveChannel {
  std::string channel_id;
};

base::Status Validate(const Submit& s);
base::Status Validate(const Register& r);
base::Status Validate(const Report& r);
base::Status Validate(const Receive& r);
base::Status Validate(const ChannelPair& p);
base::Status Validate(const ChannelContext& c);
base::Status Validate(const ChannelPairResult& r);
base::Status Validate(const LeaveChannel& l);
// The handler's checks of backend.authorize_channel: a channel ID of 1 to 128 bytes and a MIME
// type of at most 128 bytes (empty allowed), both valid UTF-8.
base::Status Validate(const AuthorizeChannel& a);

}  // namespace zuvi::plugin::rpc

namespace zuvi::base::json {
template <>
struct Fields<plugin::rpc::SubmitPart> {
  using R = plugin::rpc::SubmitPart;
  static constexpr auto kList =
      FieldList{Field("mime", &R::mime), Field("size", &R::size), Field("stream", &R::stream)};
};
template <>
struct Fields<plugin::rpc::Submit> {
  using R = plugin::rpc::Submit;
  static constexpr auto kList = FieldList{
      Field("source_application", &R::source_application, kOmitEmpty),
      Field("transfer_id", &R::transfer_id),
      Field("timestamp_ms", &R::timestamp_ms),
      Field("targets", &R::targets),
      Field("parts", &R::parts),
  };
};
template <>
struct Fields<plugin::rpc::SubmitResult> {
  static constexpr auto kList = FieldList{Field("queued", &plugin::rpc::SubmitResult::queued)};
};
template <>
struct Fields<plugin::rpc::Register> {
  using R = plugin::rpc::Register;
  static constexpr auto kList =
      FieldList{Field("transfer_id", &R::transfer_id), Field("targets", &R::targets)};
};
template <>
struct Fields<plugin::rpc::Report> {
  using R = plugin::rpc::Report;
  static constexpr auto kList = FieldList{Field("transfer_id", &R::transfer_id),
                                          Field("target", &R::target), Field("state", &R::state)};
};
template <>
struct Fields<plugin::rpc::ReceivePart> {
  using R = plugin::rpc::ReceivePart;
  static constexpr auto kList = FieldList{Field("mime", &R::mime), Field("stream", &R::stream)};
};
template <>
struct Fields<plugin::rpc::Receive> {
  using R = plugin::rpc::Receive;
  static constexpr auto kList = FieldList{
      Field("source_application", &R::source_application, kOmitEmpty),
      Field("channel_id", &R::channel_id),
      Field("transfer", &R::transfer),
      Field("view", &R::view),
      Field("parts", &R::parts),
  };
};
template <>
struct Fields<plugin::rpc::ChannelPair> {
  static constexpr auto kList =
      FieldList{Field("code", &plugin::rpc::ChannelPair::code, kOmitEmpty)};
};
template <>
struct Fields<plugin::rpc::ChannelContext> {
  static constexpr auto kList =
      FieldList{Field("remote_context", &plugin::rpc::ChannelContext::remote_context)};
};
template <>
struct Fields<plugin::rpc::ChannelPairResult> {
  using R = plugin::rpc::ChannelPairResult;
  static constexpr auto kList = FieldList{Field("remote_context", &R::remote_context),
                                          Field("reported_name", &R::reported_name)};
};
template <>
struct Fields<plugin::rpc::ChannelResolution> {
  static constexpr auto kList =
      FieldList{Field("id", &plugin::rpc::ChannelResolution::id, kOmitEmpty)};
};
template <>
struct Fields<plugin::rpc::AuthorizeChannel> {
  using R = plugin::rpc::AuthorizeChannel;
  static constexpr auto kList =
      FieldList{Field("channel_id", &R::channel_id), Field("mime", &R::mime)};
};
template <>
struct Fields<plugin::rpc::AuthorizeChannelResult> {
  static constexpr auto kList =
      FieldList{Field("allowed", &plugin::rpc::AuthorizeChannelResult::allowed)};
};
template <>
struct Fields<plugin::rpc::LeaveChannel> {
  static constexpr auto kList =
      FieldList{Field("channel_id", &plugin::rpc::LeaveChannel::channel_id)};
};
}  // namespace zuvi::base::json
