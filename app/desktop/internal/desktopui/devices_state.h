// The device workspace's part of the view state that the live model fills after each status read:
// the device rows, their bindings, the sync channels, pending requests and discovered candidates.
//
// Thread safety: UI thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuvi::gui {
class Image;
}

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

// The one QR bitmap the add-device sheet shows, and the trimmed text it encodes.
struct PairingQRCache {
  std::string payload;
  std::shared_ptr<const gui::Image> bitmap;
};

struct DevicesViewState {
  std::vector<Device> devices;
  std::vector<ExternalChannel> channels;
  std::vector<SyncChannel> sync_channels;
  bool restart_pending = false;
  std::vector<PendingDevice> pending;
  std::vector<DeviceCandidate> candidates;
  std::string device_name;  // the own device's name field
  std::string device_task;  // the open task ("invite", ...), empty when none
  std::string device_task_for_id;
  std::string invite_mode;    // "code" (default) or "ticket"
  std::string invite_code;    // the code the pairing sheet shows
  std::string field_error;    // the connect form's error line (translated)
  std::string connect_input;  // what the connect form holds
  std::string selected_device;

  // The devices workspace's own fields (the selection key itself is ViewState::device_list).
  bool detail_open = false;  // narrow layout: the detail replaces the roster
  bool renaming = false;     // the rename box of the selected device is open
  std::string rename_draft;
  std::string note;  // a translation key shown by the detail, empty for none
  bool refreshing = false;
  std::string refreshing_id;  // the device a running refresh is for; empty: all devices
  // Path cards the user opened or closed, by binding ID; never pruned.
  std::map<std::string, bool> expanded_bindings;
  // The pending requests (ID to revision) known when the add-device sheet opened.
  std::map<std::string, int64_t> task_known_pending;
  PairingQRCache pairing_qr;
};

}  // namespace zuvi::desktopui
