// The device pages' actions as the main window carries them out: the live model's device
// operations, the window's confirmation for removals and the switch to the plugin pages.
//
// Thread safety: UI thread only.
#pragma once

#include <string_view>

#include "app/desktop/internal/desktopui/workspaces/devices/actions.h"

namespace zuvi::desktopui::devices {

// Holds no state: one object serves every window.
class LiveDeviceActions final : public DeviceActions {
 public:
  void OpenPairingSheet(ViewState& v, std::string_view code, std::string_view channel) override;
  void RefreshDevices(ViewState& v, std::string_view device_id) override;
  void Approve(ViewState& v, std::string_view request_id, bool accept) override;
  void RejectPendingPaths(ViewState& v, std::string_view id) override;
  void IgnoreCandidate(ViewState& v, std::string_view candidate_id) override;
  void Pair(ViewState& v, std::string_view target, std::string_view channel) override;
  void RenamePeer(ViewState& v, std::string_view id, int64_t revision,
                  std::string_view name) override;
  void SetBindingSync(ViewState& v, std::string_view binding_id, int64_t revision,
                      bool on) override;
  void SetAllBindingsSync(ViewState& v, const std::vector<DeviceBinding>& bindings,
                          bool on) override;
  void SetBindingPolicy(ViewState& v, std::string_view binding_id, int64_t revision,
                        std::optional<bool> on, const BindingPolicy& policy) override;
  void UpdateChannel(ViewState& v, std::string_view channel_id, int64_t revision,
                     std::optional<std::string> name, std::optional<bool> enabled,
                     std::optional<bool> auto_apply) override;
  void EnableGlobalSync(ViewState& v) override;
  void ConfirmRemoveBinding(ViewState& v, const Device& d, const DeviceBinding& b) override;
  void ConfirmRemoveDevice(ViewState& v, const Device& d) override;
  void ConfirmRemoveChannel(ViewState& v, const ExternalChannel& c) override;
  void OpenPluginSettings(ViewState& v, std::string_view instance_id) override;
};

// The page switch of the window's shell, or the page set directly without one.
void SwitchPage(ViewState& v, std::string_view page);

}  // namespace zuvi::desktopui::devices
