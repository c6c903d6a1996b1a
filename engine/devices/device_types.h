// The device records the engine reports (the state snapshot, RefreshConnections, the local API):
// devices with their bindings and live connection state, and the pairing code state. The pairing
// layer fills them; the engine core carries them unchanged. DeviceStoreErr maps the device store's
// failures to the engine errors every device operation answers with.
//
// Thread safety: plain values; DeviceStoreErr is reentrant.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace zuvi::engine {

// A device's kind ("phone", "tablet", "computer", "unknown") and OS ("ios", "android", "linux",
// "macos", "windows", "unknown"); any other value is presented as "unknown".
struct DeviceInfo {
  std::string kind;
  std::string os;
  bool operator==(const DeviceInfo&) const = default;
};

// The per-kind sync directions of a binding: "disabled", "send_only", "receive_only" or
// "bidirectional".
struct BindingSyncPolicy {
  std::string text;
  std::string images;
  std::string files;
  bool operator==(const BindingSyncPolicy&) const = default;
};

// One sync backend instance over which a device was met.
struct DeviceBinding {
  std::string id;           // 32 lower-case hex characters
  std::string instance_id;  // plugin ID of the sync backend instance
  std::string state;        // "pending" or "authorized"
  bool sync_enabled = false;
  BindingSyncPolicy policy;  // normalised
  int64_t revision = 0;
  int64_t last_active_ms = 0;
  std::string last_error;
  std::string connection;       // "connected", "connecting" or "disconnected"
  std::string connection_path;  // "direct", "derp", "peer_relay", "unknown" or empty
  int64_t latency_ms = 0;
  int64_t last_checked_ms = 0;
  bool ticket = false;  // the device proved it held a pairing ticket for this path
  bool relay_route_ready = false;
  bool operator==(const DeviceBinding&) const = default;
};

// A remote device, as listed (never a revoked one).
struct Device {
  std::string id;
  std::string name;           // given by the local user; empty when none
  std::string reported_name;  // what the device calls itself
  std::string fingerprint;
  std::string trust;                      // "pending", "trusted" or "revoked"
  std::optional<DeviceInfo> device_info;  // only for a trusted device with a stored kind or OS
  int64_t revision = 0;
  int64_t updated_ms = 0;
  std::vector<DeviceBinding> bindings;  // oldest first
  bool operator==(const Device&) const = default;
};

// Whether a pairing code is live now, and until when.
struct PairingCodeState {
  bool active = false;
  int64_t expires_at_ms = 0;  // 0 while inactive
  bool operator==(const PairingCodeState&) const = default;
};

// The engine error for a device store failure: not_found "no such device or binding" (no such
// device or binding), conflict "the device changed; reload it" (revision mismatch),
// identity_mismatch "the device identity conflicts with a registered one" (ID or key registered
// with another key), unavailable naming the damaged file (not retryable), resource_exhausted "the
// disk is full" (retryable), else unavailable "the device database failed" (retryable).
base::Error DeviceStoreErr(const base::Error& err);

// A kind or OS outside its value set reads "unknown".
DeviceInfo NormalizeDeviceInfo(DeviceInfo info);

}  // namespace zuvi::engine

template <>
struct zuvi::base::json::Fields<zuvi::engine::DeviceInfo> {
  using D = zuvi::engine::DeviceInfo;
  static constexpr auto kList = FieldList{Field("kind", &D::kind), Field("os", &D::os)};
};
template <>
struct zuvi::base::json::Fields<zuvi::engine::BindingSyncPolicy> {
  using P = zuvi::engine::BindingSyncPolicy;
  static constexpr auto kList =
      FieldList{Field("text", &P::text), Field("images", &P::images), Field("files", &P::files)};
};
template <>
struct zuvi::base::json::Fields<zuvi::engine::DeviceBinding> {
  using B = zuvi::engine::DeviceBinding;
  static constexpr auto kList =
      FieldList{Field("id", &B::id),
                Field("instance_id", &B::instance_id),
                Field("state", &B::state),
                Field("sync_enabled", &B::sync_enabled),
                Field("policy", &B::policy),
                Field("revision", &B::revision),
                Field("last_active_ms", &B::last_active_ms, kOmitEmpty),
                Field("last_error", &B::last_error, kOmitEmpty),
                Field("connection", &B::connection),
                Field("connection_path", &B::connection_path, kOmitEmpty),
                Field("latency_ms", &B::latency_ms, kOmitEmpty),
                Field("last_checked_ms", &B::last_checked_ms, kOmitEmpty),
                Field("ticket", &B::ticket, kOmitEmpty),
                Field("relay_route_ready", &B::relay_route_ready, kOmitEmpty)};
};
template <>
struct zuvi::base::json::Fields<zuvi::engine::Device> {
  using D = zuvi::engine::Device;
  static constexpr auto kList = FieldList{Field("id", &D::id),
                                          Field("name", &D::name, kOmitEmpty),
                                          Field("reported_name", &D::reported_name, kOmitEmpty),
                                          Field("fingerprint", &D::fingerprint),
                                          Field("trust", &D::trust),
                                          Field("device_info", &D::device_info, kOmitEmpty),
                                          Field("revision", &D::revision),
                                          Field("updated_ms", &D::updated_ms),
                                          Field("bindings", &D::bindings, kOmitEmpty)};
};
template <>
struct zuvi::base::json::Fields<zuvi::engine::PairingCodeState> {
  using P = zuvi::engine::PairingCodeState;
  static constexpr auto kList =
      FieldList{Field("active", &P::active), Field("expires_at_ms", &P::expires_at_ms, kOmitEmpty)};
};
