// What the device pages ask of the rest of the main window: the device actions of the live model
// (pairing, approvals, bindings, channels, refreshes), the confirmations of removals and the
// entries into other pages. The pages call them and never reach the service themselves; the main
// window hands in the implementation, the tests a recording double.
//
// Thread safety: UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopui/live/device_roster.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::devices {

class DeviceActions {
 public:
  virtual ~DeviceActions() = default;

  // The add-device sheet, on a code and/or channel (both may be empty).
  virtual void OpenPairingSheet(ViewState& v, std::string_view code, std::string_view channel) = 0;
  // An empty ID refreshes every device.
  virtual void RefreshDevices(ViewState& v, std::string_view device_id) = 0;
  virtual void Approve(ViewState& v, std::string_view request_id, bool accept) = 0;
  virtual void RejectPendingPaths(ViewState& v, std::string_view id) = 0;
  virtual void IgnoreCandidate(ViewState& v, std::string_view candidate_id) = 0;
  virtual void Pair(ViewState& v, std::string_view target, std::string_view channel) = 0;
  virtual void RenamePeer(ViewState& v, std::string_view id, int64_t revision,
                          std::string_view name) = 0;
  virtual void SetBindingSync(ViewState& v, std::string_view binding_id, int64_t revision,
                              bool on) = 0;
  virtual void SetAllBindingsSync(ViewState& v, const std::vector<DeviceBinding>& bindings,
                                  bool on) = 0;
  // Empty directions are sent as "bidirectional"; an absent switch is left as it is.
  virtual void SetBindingPolicy(ViewState& v, std::string_view binding_id, int64_t revision,
                                std::optional<bool> on, const BindingPolicy& policy) = 0;
  virtual void UpdateChannel(ViewState& v, std::string_view channel_id, int64_t revision,
                             std::optional<std::string> name, std::optional<bool> enabled,
                             std::optional<bool> auto_apply) = 0;
  virtual void EnableGlobalSync(ViewState& v) = 0;
  // Removals ask first: these fill the window's confirmation, which runs the removal.
  virtual void ConfirmRemoveBinding(ViewState& v, const Device& d, const DeviceBinding& b) = 0;
  virtual void ConfirmRemoveDevice(ViewState& v, const Device& d) = 0;
  virtual void ConfirmRemoveChannel(ViewState& v, const ExternalChannel& c) = 0;
  // The plugin page on a sync channel instance's settings (empty: the page's start).
  virtual void OpenPluginSettings(ViewState& v, std::string_view instance_id) = 0;
};

}  // namespace zuvi::desktopui::devices
