#include "app/desktop/internal/desktopui/workspaces/devices/live_actions.h"

#include <string>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/devices/labels.h"
#include "app/desktop/internal/desktopui/workspaces/devices/live_devices.h"

namespace zuvi::desktopui::devices {
namespace {

// clang-format off
constexpr std::string_view kRemoveDeviceText = "将撤销此设备的信任并移除全部同步路径。对方需要重新配对并批准。已同步到对方的内容无法撤回。";
constexpr std::string_view kLeaveChannelText = "将停用并尝试退出远端群组，退出成功后清除本机记录；若退出失败将保留并标示异常。";
constexpr std::string_view kForgetChannelText = "此操作仅从本机移除该外部渠道记录，不影响第三方远端群组状态。";
constexpr std::string_view kRemovePathText = "仅移除与「%s」通过 %s 的同步路径。设备信任与其他同步路径将保留，日后可重新配对添加。";
// clang-format on

}  // namespace

void LiveDeviceActions::OpenPairingSheet(ViewState& v, std::string_view device_id,
                                         std::string_view channel) {
  desktopui::OpenPairingSheet(v, std::string(device_id), std::string(channel));
}

void LiveDeviceActions::RefreshDevices(ViewState& v, std::string_view device_id) {
  RefreshLiveDevices(v, std::string(device_id));
}

void LiveDeviceActions::Approve(ViewState& v, std::string_view request_id, bool accept) {
  ApproveLive(v, std::string(request_id), accept);
}

void LiveDeviceActions::RejectPendingPaths(ViewState& v, std::string_view id) {
  RejectLivePendingPaths(v, std::string(id));
}

void LiveDeviceActions::IgnoreCandidate(ViewState& v, std::string_view candidate_id) {
  IgnoreLiveCandidate(v, std::string(candidate_id));
}

void LiveDeviceActions::Pair(ViewState& v, std::string_view target, std::string_view channel) {
  PairLive(v, std::string(target), std::string(channel));
}

void LiveDeviceActions::RenamePeer(ViewState& v, std::string_view id, int64_t revision,
                                   std::string_view name) {
  RenameLivePeer(v, std::string(id), revision, std::string(name));
}

void LiveDeviceActions::SetBindingSync(ViewState& v, std::string_view binding_id, int64_t revision,
                                       bool on) {
  SetLiveBindingSync(v, std::string(binding_id), revision, on);
}

void LiveDeviceActions::SetAllBindingsSync(ViewState& v, const std::vector<DeviceBinding>& bindings,
                                           bool on) {
  SetLiveAllBindingsSync(v, bindings, on);
}

void LiveDeviceActions::SetBindingPolicy(ViewState& v, std::string_view binding_id,
                                         int64_t revision, std::optional<bool> on,
                                         const BindingPolicy& policy) {
  SetLiveBindingPolicy(v, std::string(binding_id), revision, on, policy);
}

void LiveDeviceActions::UpdateChannel(ViewState& v, std::string_view channel_id, int64_t revision,
                                      std::optional<std::string> name, std::optional<bool> enabled,
                                      std::optional<bool> auto_apply) {
  UpdateLiveChannel(v, std::string(channel_id), revision, std::move(name), enabled, auto_apply);
}

void LiveDeviceActions::EnableGlobalSync(ViewState& v) { EnableLiveGlobalSync(v); }

void LiveDeviceActions::ConfirmRemoveBinding(ViewState& v, const Device& d,
                                             const DeviceBinding& b) {
  if (v.live->busy) return;
  const std::string channel = ChannelDisplayName(v, b.instance_id);
  v.confirm = mainprompts::Confirmation{
      .Title = TrFormat(v, "移除 %s 路径？", channel),
      .Description = TrFormat(v, kRemovePathText, {d.DisplayName(), channel}),
      .Label = Tr(v, "移除路径"),
      .ID = "binding:" + d.id + ":" + b.id,
  };
}

void LiveDeviceActions::ConfirmRemoveDevice(ViewState& v, const Device& d) {
  if (v.live->busy) return;
  v.confirm = mainprompts::Confirmation{
      .Title = TrFormat(v, "移除「%s」？", d.DisplayName()),
      .Description = Tr(v, kRemoveDeviceText),
      .Label = Tr(v, "移除设备"),
      .ID = "device:" + d.id,
  };
}

void LiveDeviceActions::ConfirmRemoveChannel(ViewState& v, const ExternalChannel& c) {
  if (v.live->busy) return;
  v.confirm = mainprompts::Confirmation{
      .Title = TrFormat(v, "移除外部渠道「%s」？", c.name),
      .Description = Tr(v, c.remote_revocation ? kLeaveChannelText : kForgetChannelText),
      .Label = Tr(v, "移除渠道"),
      .ID = "channel:" + c.id,
  };
}

void LiveDeviceActions::OpenPluginSettings(ViewState& v, std::string_view instance_id) {
  if (v.commands.Has<cmd::OpenPluginSettings>()) {
    v.commands.Get<cmd::OpenPluginSettings>()(v, instance_id);
  } else {
    SwitchPage(v, "plugins");
  }
}

void SwitchPage(ViewState& v, std::string_view page) {
  if (v.commands.Has<cmd::SwitchWorkspace>()) {
    v.commands.Get<cmd::SwitchWorkspace>()(v, page);
  } else {
    v.page = std::string(page);
  }
}

}  // namespace zuvi::desktopui::devices
