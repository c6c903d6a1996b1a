// The view records of peers, their bindings and the sync channels, projected from the service's
// records after each status read; and the view's parts that follow the configuration.
//
// Thread safety: ProjectLivePeer and SyncPolicyLabel are pure; the rest belongs to the UI thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopui/live/device_roster.h"
#include "internal/localapi/localapi.h"

namespace zuvi::desktopui {

struct ViewState;

inline constexpr std::string_view kBuiltinP2P = "builtin.p2p";

// The peer's device information, unknown kinds and systems read as "unknown"; none when the
// peer reports none.
std::optional<DeviceInfo> ProjectLiveDeviceInfo(const api::PeerStatus& peer);
// "phone", "tablet", "desktop" for a computer, else "devices".
std::string DeviceIconOf(const DeviceInfo& info);
// A direction as sent and shown: an empty one reads "bidirectional".
inline std::string_view SyncDirectionOrBoth(std::string_view d) {
  return d.empty() ? "bidirectional" : d;
}
// The policy with each empty direction read as "bidirectional".
inline BindingPolicy WithDefaultDirections(const BindingPolicy& p) {
  return {std::string(SyncDirectionOrBoth(p.text)), std::string(SyncDirectionOrBoth(p.images)),
          std::string(SyncDirectionOrBoth(p.files))};
}
// One binding record of the service (the engine's DeviceBinding), each empty direction read as
// "bidirectional".
DeviceBinding ProjectLiveBinding(const std::map<std::string, std::string>& implementations,
                                 const base::json::Value& binding, int64_t now_ms);
Device ProjectLivePeer(const std::map<std::string, std::string>& implementations,
                       const api::PeerStatus& peer, int64_t now_ms);
std::string SyncPolicyLabel(std::optional<bool> text, std::optional<bool> images,
                            std::optional<bool> files, int64_t auto_file_max_bytes);
// Rebuilds the sync channels and restartPending, and keeps or chooses the pairing backend.
void ProjectLiveSyncChannels(ViewState& v);
// The theme and the relay URL follow the configuration.
void ProjectLiveConfig(ViewState& v);

}  // namespace zuvi::desktopui
