// The per-kind direction editor of one sync path: presets, the kind matrix with lock reasons,
// the flow card and the file limit row. Every click saves at once through the device actions.
//
// Thread safety: UI thread only.
#pragma once

#include <string>
#include <vector>

#include "app/desktop/internal/desktopui/workspaces/devices/workspace.h"

namespace zuvi::desktopui::devices {

struct PolicyFlow {
  std::vector<std::string> send, receive;  // translated kind labels
};
// Which kinds this device sends and receives over the path (none while it is paused; locked
// kinds left out).
PolicyFlow BindingPolicyFlow(const ViewState& v, const DeviceBinding& b,
                             const SyncChannel* channel);
// The file limit line under the panel; empty without a channel.
std::string FileLimitText(const ViewState& v, const SyncChannel* channel);

void BindingPolicyPanel(const DetailContext& c, const DeviceBinding& b, const SyncChannel* channel,
                        bool busy);

}  // namespace zuvi::desktopui::devices
