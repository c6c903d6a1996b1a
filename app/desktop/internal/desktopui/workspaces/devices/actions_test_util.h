// A recording double of the device actions for the pages' tests: every call is written to a log
// line such as "approve req-1 accept".
#pragma once

#include <string>
#include <vector>

#include "app/desktop/internal/desktopui/workspaces/devices/actions.h"

namespace zuvi::desktopui::devices::testing {

class RecordingActions final : public DeviceActions {
 public:
  std::vector<std::string> log;

  void OpenPairingSheet(ViewState&, std::string_view code, std::string_view channel) override {
    Add("pair-sheet", code, channel);
  }
  void RefreshDevices(ViewState&, std::string_view id) override { Add("refresh", id); }
  void Approve(ViewState&, std::string_view id, bool accept) override {
    Add("approve", id, accept ? "accept" : "reject");
  }
  void RejectPendingPaths(ViewState&, std::string_view id) override { Add("reject-paths", id); }
  void IgnoreCandidate(ViewState&, std::string_view id) override { Add("ignore", id); }
  void Pair(ViewState&, std::string_view target, std::string_view channel) override {
    Add("pair", target, channel);
  }
  void RenamePeer(ViewState&, std::string_view id, int64_t revision,
                  std::string_view name) override {
    Add("rename", id, std::to_string(revision), name);
  }
  void SetBindingSync(ViewState&, std::string_view id, int64_t revision, bool on) override {
    Add("sync", id, std::to_string(revision), on ? "on" : "off");
  }
  void SetAllBindingsSync(ViewState&, const std::vector<DeviceBinding>& b, bool on) override {
    Add("sync-all", std::to_string(b.size()), on ? "on" : "off");
  }
  void SetBindingPolicy(ViewState&, std::string_view id, int64_t revision, std::optional<bool> on,
                        const BindingPolicy& p) override {
    Add("policy", id, std::to_string(revision),
        !on   ? "-"
        : *on ? "on"
              : "off",
        p.text, p.images, p.files);
  }
  void UpdateChannel(ViewState&, std::string_view id, int64_t revision,
                     std::optional<std::string> name, std::optional<bool> enabled,
                     std::optional<bool> auto_apply) override {
    Add("channel", id, std::to_string(revision), name ? *name : "-",
        !enabled   ? "-"
        : *enabled ? "on"
                   : "off",
        !auto_apply   ? "-"
        : *auto_apply ? "on"
                      : "off");
  }
  void EnableGlobalSync(ViewState&) override { Add("enable-sync"); }
  void ConfirmRemoveBinding(ViewState&, const Device& d, const DeviceBinding& b) override {
    Add("confirm-remove-binding", d.id, b.id);
  }
  void ConfirmRemoveDevice(ViewState&, const Device& d) override {
    Add("confirm-remove-device", d.id);
  }
  void ConfirmRemoveChannel(ViewState&, const ExternalChannel& c) override {
    Add("confirm-remove-channel", c.id);
  }
  void OpenPluginSettings(ViewState&, std::string_view id) override { Add("plugin-settings", id); }

 private:
  template <typename... T>
  void Add(std::string_view what, const T&... parts) {
    std::string line(what);
    ((line += " ", line += std::string_view(parts)), ...);
    log.push_back(line);
  }
};

}  // namespace zuvi::desktopui::devices::testing
