// The device records the live model reads from the service: the device rows with their paths, the
// sync and external channels, pending requests and discovered candidates.
//
// Thread safety: UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuvi::desktopui {

// The record with exactly this ID in one of the lists below (const or not); null when none.
template <typename List>
auto FindByID(List& list, std::string_view id) -> decltype(&*list.begin()) {
  for (auto& x : list) {
    if (x.id == id) return &x;
  }
  return nullptr;
}

struct DeviceInfo {
  std::string kind;  // "phone", "tablet", "computer" or "unknown"
  std::string os;    // "ios", "android", "windows", "macos", "linux" or "unknown"
  friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

struct BindingPolicy {
  std::string text, images, files;  // "bidirectional", "send_only", "receive_only", "disabled"
  friend bool operator==(const BindingPolicy&, const BindingPolicy&) = default;
};

struct DeviceBinding {
  std::string id;
  std::string instance_id;
  std::string implementation_id;
  std::string state;
  bool sync_enabled = false;
  BindingPolicy policy;
  std::string connection;
  std::string connection_path;
  int64_t latency_ms = 0;
  std::string last_checked;
  int64_t revision = 0;
  std::string last_active;
  std::string last_error;
  bool relay_route_ready = false;
};

struct Device {
  std::string id;
  std::string name;
  std::string user_name;
  std::string reported_name;
  std::string device_id;
  std::string icon;  // "phone", "tablet", "desktop" or "devices"
  std::optional<DeviceInfo> device_info;
  bool online = false;
  std::string last_seen;
  std::string fingerprint;
  int64_t revision = 0;
  std::vector<DeviceBinding> bindings;

  // The first of name, user name and reported name that is not blank, trimmed; else "未命名设备".
  std::string DisplayName() const;
};

struct SyncChannel {
  std::string id;
  std::string implementation_id;
  std::string transport_kind;
  std::string state;
  bool pairing = false;
  bool external_channels = false;
  bool restart = false;
  std::string policy;
  bool no_text = false;
  bool no_images = false;
  bool no_files = false;
  int64_t auto_file_max_bytes = 0;
};

// An external channel peer as a row of the channel list.
struct ExternalChannel {
  std::string id;
  std::string name;
  std::string backend_id;
  bool enabled = false;
  bool auto_apply = false;
  bool remote_revocation = false;
  int64_t revision = 0;
  std::string last_seen;
  std::string last_error;
};

struct PendingPath {
  std::string id;
  std::string instance_id;
  std::string state;
  int64_t revision = 0;
};

struct PendingDevice {
  std::string id;
  std::string name;
  std::string via;
  bool by_code = false;
  std::string fingerprint;
  int64_t revision = 0;
  std::string icon;
  std::vector<PendingPath> paths;
  // The service lists a request as soon as the device asks and its paths a moment later; an
  // approval names the paths it approves, so until they come there is nothing to accept.
  bool awaiting_paths = false;
};

struct DeviceCandidate {
  std::string id;
  std::string name;
  std::string introducer;
  std::string backend_id;
  std::string icon;
};

// The devices the service reports, as the live model projects each status read: the rows of this
// device and its peers with their paths, the external channels, the sync channels, the pairing
// requests waiting and the discovered candidates. Only the live model writes it (its status read
// and its device mutations, which show a change at once and put it back when the service refuses
// it); everyone else reads it through LiveRoster.
struct DeviceRoster {
  std::vector<Device> devices;
  std::vector<ExternalChannel> channels;
  std::vector<SyncChannel> sync_channels;
  bool restart_pending = false;
  std::vector<PendingDevice> pending;
  std::vector<DeviceCandidate> candidates;
};

struct ViewState;

// The live model's roster; an empty one while the view has no live model.
const DeviceRoster& LiveRoster(const ViewState& v);

}  // namespace zuvi::desktopui
