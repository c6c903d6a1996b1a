// The external-channel records the engine reports: a channel of a plugin backend that carries
// clipboard content to a remote group, the peer list entries (a device or a channel), and the
// requests of the channel operations.
//
// Thread safety: plain values; ChannelStoreErr is reentrant.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "engine/devices/device_types.h"

namespace zuvi::engine {

// One remote group of a channel backend. The remote context that identifies the group to its
// plugin is stored but never reported.
struct Channel {
  std::string id;          // the creating engine's instance ID, "-", 16 lower-case hex characters
  std::string backend_id;  // the backend instance the channel belongs to
  std::string target_kind = "group";
  std::string name;           // set by the local user; empty when none
  std::string reported_name;  // what the backend calls the group
  bool enabled = false;       // content travels to and from the channel only while true
  bool auto_apply = false;    // received content is written to the clipboard
  // The backend is loaded and declares that removing a channel leaves the remote group.
  bool remote_revocation = false;
  int64_t revision = 0;
  int64_t updated_ms = 0;
  int64_t last_active_ms = 0;
  std::string last_error;  // "remove_failed" after a failed departure from the remote group
  bool operator==(const Channel&) const = default;
};

// The user's name when set, else the backend's.
inline const std::string& DisplayName(const Channel& c) {
  return c.name.empty() ? c.reported_name : c.name;
}

// The engine error for a channel store failure: not_found "no such channel", conflict "the
// channel changed; reload it" (revision mismatch), the file's causes as DeviceStoreErr, else
// unavailable "the channel database failed" (retryable).
base::Error ChannelStoreErr(const base::Error& err);

// One entry of the peer list.
struct Peer {
  std::string kind;  // "device" or "channel"
  std::optional<Device> device;
  std::optional<Channel> channel;
  bool operator==(const Peer&) const = default;
};

struct PairChannelRequest {
  std::string backend_id;
  std::string code;  // empty, or six ASCII digits
};

struct AddChannelRequest {
  std::string backend_id;
  std::vector<uint8_t> remote_context;  // 1 to 256 bytes
  std::string reported_name;
};

struct RenameChannelRequest {
  std::string id;
  int64_t expected_revision = 0;
  std::string name;  // empty clears the user's name
};

struct SetChannelEnabledRequest {
  std::string id;
  int64_t expected_revision = 0;
  bool enabled = false;
};

struct SetChannelAutoApplyRequest {
  std::string id;
  int64_t expected_revision = 0;
  bool auto_apply = false;
};

struct RemoveChannelRequest {
  std::string id;
  int64_t expected_revision = 0;
};

}  // namespace zuvi::engine

template <>
struct zuvi::base::json::Fields<zuvi::engine::Channel> {
  using C = zuvi::engine::Channel;
  static constexpr auto kList = FieldList{Field("id", &C::id),
                                          Field("backend_id", &C::backend_id),
                                          Field("target_kind", &C::target_kind),
                                          Field("name", &C::name, kOmitEmpty),
                                          Field("reported_name", &C::reported_name, kOmitEmpty),
                                          Field("enabled", &C::enabled),
                                          Field("auto_apply", &C::auto_apply),
                                          Field("remote_revocation", &C::remote_revocation),
                                          Field("revision", &C::revision),
                                          Field("updated_ms", &C::updated_ms),
                                          Field("last_active_ms", &C::last_active_ms, kOmitEmpty),
                                          Field("last_error", &C::last_error, kOmitEmpty)};
};
template <>
struct zuvi::base::json::Fields<zuvi::engine::Peer> {
  using P = zuvi::engine::Peer;
  static constexpr auto kList =
      FieldList{Field("kind", &P::kind), Field("device", &P::device, kOmitEmpty),
                Field("channel", &P::channel, kOmitEmpty)};
};
