// Device information of a peer transport's sessions: the plugin asks the engine for this device's
// kind and OS (sync_host.local_device_info, no parameters) to tell its peers, and reports what the
// peer of one of its sessions told about itself (sync_host.peer_device_info) with that session's
// connection ID and token. The texts are the peer's word: the engine reads anything outside its
// vocabulary as "unknown".
//
// Thread safety: values and pure functions.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "plugin/rpc/peer_transport.h"

namespace zuvi::plugin::rpc {

inline constexpr std::string_view kMethodLocalDeviceInfo = "sync_host.local_device_info";
inline constexpr std::string_view kMethodPeerDeviceInfo = "sync_host.peer_device_info";

// The longest kind or OS text a report carries.
inline constexpr size_t kMaxDeviceWordBytes = 32;

struct PeerDeviceInfoMsg {
  std::string connection_id;
  std::string session_token;
  std::string kind;
  std::string os;
};

// The kind and OS are 0 to kMaxDeviceWordBytes bytes of UTF-8.
base::Status Validate(const DeviceInfo& m);
base::Status Validate(const PeerDeviceInfoMsg& m);

}  // namespace zuvi::plugin::rpc

namespace zuvi::base::json {
template <>
struct Fields<plugin::rpc::DeviceInfo> {
  using R = plugin::rpc::DeviceInfo;
  static constexpr auto kList = FieldList{Field("kind", &R::kind), Field("os", &R::os)};
};
template <>
struct Fields<plugin::rpc::PeerDeviceInfoMsg> {
  using R = plugin::rpc::PeerDeviceInfoMsg;
  static constexpr auto kList =
      FieldList{Field("connection_id", &R::connection_id),
                Field("session_token", &R::session_token), Field("kind", &R::kind),
                Field("os", &R::os)};
};
}  // namespace zuvi::base::json
