// Records of the service, status, configuration, device, pairing, channel, binding and transfer
// routes, with their JSON forms. Records the client passes on without reading (the engine's
// DeviceBinding and DeviceInfo) are kept as parsed JSON so that callers decode them into the
// engine's own records.
//
// Thread safety: plain values.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "internal/clip/clip.h"
#include "internal/localapi/json_fields.h"
#include "internal/localapi/snapshot_json.h"

namespace zuvi::api {

using base::json::Raw;
using base::json::Value;

// One entry of the event stream GET /v1/events.
struct Event {
  std::string kind;
  std::string peer;
  std::string info;
  int64_t time = 0;
};

// The event kind of a plugin's notice: peer is the plugin's ID, info the notice's text.
inline constexpr std::string_view kPluginNoticeEvent = "plugin.notice";

// A pairing code with its expiry.
struct Code {
  std::string code;
  int64_t expires_at_ms = 0;

  // The code with its first '-' replaced by one space.
  std::string Display() const;
  // The expiry as a point in time, exact to the millisecond.
  std::chrono::system_clock::time_point Expires() const;
};

// How the running service was started.
inline constexpr std::string_view kModeDesktop = "desktop";
inline constexpr std::string_view kModeStandalone = "standalone";
inline constexpr std::string_view kModeCLITemporary = "cli-temporary";

// The running service as GET /v1/service reports it.
struct Instance {
  std::string id;
  int64_t pid = 0;
  std::string directory;
  std::string mode;
  int64_t started_at_ms = 0;
  int64_t leases = 0;
  bool retiring = false;
};

// A paired device or an external channel.
struct PeerStatus {
  std::vector<Value> bindings;  // the engine's DeviceBinding records
  std::string id;
  std::string name;
  std::string user_name;
  std::string reported_name;
  std::string fingerprint;
  std::optional<Value> device_info;  // the engine's DeviceInfo
  bool connected = false;
  int64_t last_seen = 0;
  std::string kind;  // "external" for a channel
  std::string backend_id;
  bool enabled = false;
  bool auto_apply = false;
  bool remote_revocation = false;
  int64_t revision = 0;
  std::string last_error;
};

struct BindingApproval {
  std::string id;
  int64_t revision = 0;
};

struct PendingPeer {
  std::vector<Value> paths;  // the engine's DeviceBinding records
  std::string id;
  std::string name;
  std::string via;
  bool by_code = false;
  std::string fingerprint;
  int64_t time = 0;
  int64_t revision = 0;
  std::vector<BindingApproval> bindings;
};

struct Status {
  std::string id;
  std::string name;
  std::vector<PeerStatus> peers;
  std::vector<PendingPeer> pending;
  // Set once the history database is known to be damaged: the file, what showed the damage, that
  // new copies are not kept and how to save what is readable. Absent while it is sound.
  std::string history_damage;
  // How many items the damaged history still names but could not be read; 0 while it is sound.
  int64_t history_unreadable = 0;
  // Set while copies are lost because the disk is full: that new copies are not kept for lack of
  // space. Absent once a copy is kept again.
  std::string history_disk_full;
};

struct Approval {
  std::string fingerprint;
  int64_t revision = 0;
  std::vector<BindingApproval> bindings;
};

struct Candidate {
  std::string id;
  std::string backend_id;
  std::string name;
  std::vector<std::string> introduced_by;
  int64_t last_seen = 0;
  bool ignored = false;
  bool requested = false;
  int64_t requested_until_ms = 0;
};

struct PeerRename {
  int64_t revision = 0;
  std::string name;
};

struct SyncBackendInfo {
  std::string state;
  std::string id;
  std::string implementation_id;
  std::string transport_kind;
  bool pairing = false;
  bool external_channels = false;
};

// The reply of every pairing route: the peer's keys at the top level plus two of its own. The
// fingerprint belongs to the result; the peer part never takes it.
struct PairResult {
  PeerStatus peer;
  bool awaiting_approval = false;
  std::string fingerprint;
};

struct ChannelAdd {
  std::string backend_id;
  std::string name;
};

// A partial update: a value left unset is not sent; a set one is sent even when empty or false.
struct ChannelUpdate {
  int64_t revision = 0;
  std::optional<std::string> name;
  std::optional<bool> enabled;
  std::optional<bool> auto_apply;
};

struct ChannelPairRequest {
  std::string backend_id;
  std::string code;
  bool resume = false;
};

// Per-kind sync direction: "disabled", "send_only", "receive_only" or "bidirectional".
struct BindingSyncPolicy {
  std::string text;
  std::string images;
  std::string files;
};

struct BindingEdit {
  int64_t revision = 0;
  std::optional<bool> enabled;
  std::optional<BindingSyncPolicy> policy;
};

struct Transfer {
  std::string id;
  std::string state;
  std::string reason;
  std::string link;
  std::string code;
  int64_t expires_at_ms = 0;
  int64_t items = 0;
  int64_t bytes = 0;
};

struct StartTransferInput {
  clip::Snapshot snapshot;
};

struct ReceiveInput {
  std::string source;
};

struct ReceivedItem {
  std::string kind;
  std::string name;
  std::string mime;
  int64_t size = 0;
  std::string text;
};

struct ReceiveResult {
  std::vector<ReceivedItem> items;
};

}  // namespace zuvi::api

namespace zuvi::base::json {

ZUVI_API_FIELDS(Event, Field("kind", &R::kind), Field("peer", &R::peer, kOmitEmpty),
                Field("info", &R::info, kOmitEmpty), Field("time", &R::time));
ZUVI_API_FIELDS(Code, Field("code", &R::code), Field("expires_at_ms", &R::expires_at_ms));
ZUVI_API_FIELDS(Instance, Field("id", &R::id), Field("pid", &R::pid),
                Field("directory", &R::directory), Field("mode", &R::mode),
                Field("started_at_ms", &R::started_at_ms), Field("leases", &R::leases),
                Field("retiring", &R::retiring));
ZUVI_API_FIELDS(PeerStatus, Field("bindings", &R::bindings, kOmitEmpty), Field("id", &R::id),
                Field("name", &R::name), Field("user_name", &R::user_name, kOmitEmpty),
                Field("reported_name", &R::reported_name, kOmitEmpty),
                Field("fingerprint", &R::fingerprint, kOmitEmpty),
                Field("device_info", &R::device_info, kOmitEmpty),
                Field("connected", &R::connected), Field("last_seen", &R::last_seen, kOmitEmpty),
                Field("kind", &R::kind, kOmitEmpty),
                Field("backend_id", &R::backend_id, kOmitEmpty),
                Field("enabled", &R::enabled, kOmitEmpty),
                Field("auto_apply", &R::auto_apply, kOmitEmpty),
                Field("remote_revocation", &R::remote_revocation, kOmitEmpty),
                Field("revision", &R::revision, kOmitEmpty),
                Field("last_error", &R::last_error, kOmitEmpty));
ZUVI_API_FIELDS(BindingApproval, Field("id", &R::id), Field("revision", &R::revision));
ZUVI_API_FIELDS(PendingPeer, Field("paths", &R::paths), Field("id", &R::id),
                Field("name", &R::name), Field("via", &R::via, kOmitEmpty),
                Field("by_code", &R::by_code, kOmitEmpty), Field("fingerprint", &R::fingerprint),
                Field("time", &R::time), Field("revision", &R::revision),
                Field("bindings", &R::bindings));
ZUVI_API_FIELDS(Status, Field("id", &R::id), Field("name", &R::name), Field("peers", &R::peers),
                Field("pending", &R::pending),
                Field("history_damage", &R::history_damage, kOmitEmpty),
                Field("history_unreadable", &R::history_unreadable, kOmitEmpty),
                Field("history_disk_full", &R::history_disk_full, kOmitEmpty));
ZUVI_API_FIELDS(Approval, Field("fingerprint", &R::fingerprint), Field("revision", &R::revision),
                Field("bindings", &R::bindings));
ZUVI_API_FIELDS(Candidate, Field("id", &R::id), Field("backend_id", &R::backend_id),
                Field("name", &R::name), Field("introduced_by", &R::introduced_by),
                Field("last_seen", &R::last_seen), Field("ignored", &R::ignored, kOmitEmpty),
                Field("requested", &R::requested, kOmitEmpty),
                Field("requested_until_ms", &R::requested_until_ms, kOmitEmpty));
ZUVI_API_FIELDS(PeerRename, Field("revision", &R::revision), Field("name", &R::name));
ZUVI_API_FIELDS(SyncBackendInfo, Field("state", &R::state), Field("id", &R::id),
                Field("implementation_id", &R::implementation_id),
                Field("transport_kind", &R::transport_kind), Field("pairing", &R::pairing),
                Field("external_channels", &R::external_channels));
ZUVI_API_FIELDS(ChannelAdd, Field("backend_id", &R::backend_id), Field("name", &R::name));
ZUVI_API_FIELDS(ChannelUpdate, Field("revision", &R::revision), Field("name", &R::name, kOmitEmpty),
                Field("enabled", &R::enabled, kOmitEmpty),
                Field("auto_apply", &R::auto_apply, kOmitEmpty));
ZUVI_API_FIELDS(ChannelPairRequest, Field("backend_id", &R::backend_id),
                Field("code", &R::code, kOmitEmpty), Field("resume", &R::resume, kOmitEmpty));
ZUVI_API_FIELDS(BindingSyncPolicy, Field("text", &R::text), Field("images", &R::images),
                Field("files", &R::files));
ZUVI_API_FIELDS(BindingEdit, Field("revision", &R::revision),
                Field("enabled", &R::enabled, kOmitEmpty), Field("policy", &R::policy, kOmitEmpty));
ZUVI_API_FIELDS(Transfer, Field("id", &R::id), Field("state", &R::state),
                Field("reason", &R::reason, kOmitEmpty), Field("link", &R::link, kOmitEmpty),
                Field("code", &R::code, kOmitEmpty), Field("expires_at_ms", &R::expires_at_ms),
                Field("items", &R::items), Field("bytes", &R::bytes));
ZUVI_API_FIELDS(StartTransferInput, Field("snapshot", &R::snapshot));
ZUVI_API_FIELDS(ReceiveInput, Field("source", &R::source));
ZUVI_API_FIELDS(ReceivedItem, Field("kind", &R::kind), Field("name", &R::name, kOmitEmpty),
                Field("mime", &R::mime), Field("size", &R::size),
                Field("text", &R::text, kOmitEmpty));
ZUVI_API_FIELDS(ReceiveResult, Field("items", &R::items));

template <>
struct Codec<zuvi::api::PairResult> {
  static Status Write(std::string& out, const zuvi::api::PairResult& v);
  static Status Read(const Value& v, zuvi::api::PairResult& out, const ReadOptions& options);
};

}  // namespace zuvi::base::json
