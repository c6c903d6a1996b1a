// The view records of peers, their bindings and the sync channels, projected from the service's
// records after each status read; and the view's parts that follow the configuration.
//
// Thread safety: ProjectLivePeer and SyncPolicyLabel are pure; the rest belongs to the UI thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopui/devices_state.h"
#include "internal/localapi/localapi.h"

namespace zuvi::desktopui {

struct ViewState;

inline constexpr std::string_view kBuiltinP2P = "builtin.p2p";

Device ProjectLivePeer(const std::map<std::string, std::string>& implementations,
                       const api::PeerStatus& peer, int64_t now_ms);
std::string SyncPolicyLabel(std::optional<bool> text, std::optional<bool> images,
                            std::optional<bool> files, int64_t auto_file_max_bytes);
// Rebuilds the sync channels and restartPending, and keeps or chooses the pairing backend.
void ProjectLiveSyncChannels(ViewState& v);
// The theme and the relay URL follow the configuration.
void ProjectLiveConfig(ViewState& v);
// The view's tag list from the service's tag names, keeping each known tag's sidebar flag.

}  // namespace zuvi::desktopui
