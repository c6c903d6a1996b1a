#include "app/desktop/internal/desktopui/workspaces/devices/selection.h"

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/devices/labels.h"
#include "app/desktop/internal/desktopui/workspaces/devices/state.h"

namespace zuvi::desktopui::devices {
namespace {

bool Loaded(const ViewState& v) { return v.live && v.live->loaded; }

}  // namespace

ParsedKey ParseDeviceKey(std::string_view key) {
  if (key == kPendingQueueKey) return {KeyKind::kPendingQueue, {}};
  if (key == kChannelsOverviewKey) return {KeyKind::kChannelsOverview, {}};
  if (key.starts_with(kPendingPrefix))
    return {KeyKind::kPending, key.substr(kPendingPrefix.size())};
  if (key.starts_with(kChannelPrefix))
    return {KeyKind::kChannel, key.substr(kChannelPrefix.size())};
  if (key.starts_with(kCandidatePrefix)) {
    return {KeyKind::kCandidate, key.substr(kCandidatePrefix.size())};
  }
  return {KeyKind::kDevice, key};
}

const Device* FindDevice(const ViewState& v, std::string_view id) {
  return FindByID(LiveRoster(v).devices, id);
}
const PendingDevice* FindPending(const ViewState& v, std::string_view id) {
  return FindByID(LiveRoster(v).pending, id);
}
const DeviceCandidate* FindCandidate(const ViewState& v, std::string_view id) {
  return FindByID(LiveRoster(v).candidates, id);
}
const ExternalChannel* FindChannel(const ViewState& v, std::string_view id) {
  return FindByID(LiveRoster(v).channels, id);
}
const SyncChannel* FindSyncChannel(const ViewState& v, std::string_view id) {
  return FindByID(LiveRoster(v).sync_channels, id);
}

void EnsureDeviceSelection(ViewState& v) {
  std::string before = devices::State(v).device_list;
  ParsedKey k = ParseDeviceKey(devices::State(v).device_list);
  bool valid = true;
  switch (k.kind) {
    case KeyKind::kPendingQueue:
    case KeyKind::kChannelsOverview:
      break;
    case KeyKind::kPending:
      if (Loaded(v) && !FindPending(v, k.id)) devices::State(v).device_list = kPendingQueueKey;
      break;
    case KeyKind::kChannel:
      valid = FindChannel(v, k.id) != nullptr;
      break;
    case KeyKind::kCandidate:
      valid = FindCandidate(v, k.id) != nullptr;
      break;
    case KeyKind::kDevice:
      valid = FindDevice(v, k.id) != nullptr;
      break;
  }
  if (!valid && !LiveRoster(v).devices.empty()) devices::State(v).device_list = kLocalKey;
  // A rename belongs to the page it started on: with another key its text would be saved as a
  // different device's name.
  if (devices::State(v).device_list != before) devices::State(v).renaming = false;
}

void SelectDeviceKey(ViewState& v, std::string_view key) {
  devices::State(v).device_list = key;
  devices::State(v).renaming = false;
  devices::State(v).detail_open = true;
  devices::State(v).note.clear();
  if (v.compact) v.sidebar_hidden = true;
}

AggregateStatus DeviceAggregateStatus(const ViewState& v, const Device& d) {
  if (d.id == kLocalKey) return {Tr(v, "本机"), 1, true};
  int authorized = 0, enabled = 0, connected = 0, connecting = 0;
  std::string path;
  for (const DeviceBinding& b : d.bindings) {
    if (b.state != "authorized") continue;
    ++authorized;
    if (!b.sync_enabled) continue;
    ++enabled;
    if (b.connection == "connected") {
      if (connected++ == 0) path = BindingPathLabel(v, b.connection_path);
    } else if (b.connection == "connecting") {
      ++connecting;
    }
  }
  if (authorized == 0) return {Tr(v, "无路径"), 0, false};
  if (enabled == 0) return {Tr(v, "已暂停"), 0, false};
  if (connected == 0) {
    if (connecting == 0) return {Tr(v, "离线"), 0, false};
    return {Tr(v, "重连中"), 3, false};
  }
  if (authorized > 1 && connected < authorized) {
    return {Fill(v, "在线 · %d/%d", {std::to_string(connected), std::to_string(authorized)}), 1,
            true};
  }
  if (!path.empty()) return {Fill(v, "在线 · %s", {path}), 1, true};
  return {Tr(v, "在线"), 1, true};
}

const std::string& DetailNote(const ViewState& v) { return devices::State(v).note; }

void OpenPendingDevice(ViewState& v, std::string_view id) {
  v.page = "devices";
  v.commands.RunIfHandled<cmd::SetHistoryScope>(v, "all");
  devices::State(v).device_task.clear();
  devices::State(v).device_task_for_id.clear();
  std::string key = FindPending(v, id) && !id.empty()
                        ? std::string(kPendingPrefix) + std::string(id)
                        : std::string(kPendingQueueKey);
  devices::State(v).device_list = key;
  devices::State(v).renaming = false;
  devices::State(v).detail_open = true;
  devices::State(v).note.clear();
  if (v.compact) v.sidebar_hidden = true;
}

std::optional<PendingDevice> MatchingInlinePending(const ViewState& v) {
  const DevicesState& dv = devices::State(v);
  if (dv.device_task != "invite" && dv.device_task != "wait") return std::nullopt;
  if (v.live && v.live->join) {
    if (const PendingDevice* p = FindPending(v, v.live->join->peer.id)) return *p;
    return std::nullopt;
  }
  std::string_view backend = v.live ? std::string_view(v.live->pairing_backend) : "";
  for (const PendingDevice& p : LiveRoster(v).pending) {
    auto known = dv.task_known_pending.find(p.id);
    if (known != dv.task_known_pending.end() && known->second == p.revision) continue;
    if (!dv.device_task_for_id.empty() && p.id != dv.device_task_for_id) continue;
    bool channel = p.by_code || backend.empty() || p.paths.empty();
    for (const PendingPath& path : p.paths) channel = channel || path.instance_id == backend;
    if (channel) return p;
  }
  return std::nullopt;
}

std::string PendingPathNames(const ViewState& v, const PendingDevice& p) {
  std::string out;
  for (size_t i = 0; i < p.paths.size(); ++i) {
    if (i > 0) out += "、";
    out += ChannelDisplayName(v, p.paths[i].instance_id);
  }
  return out;
}

}  // namespace zuvi::desktopui::devices
