// The devices roster column: the pending-request row, my devices, external channels, suggested
// devices, the announcement slot and the sync channel footer. Rows write the selection key.
//
// Thread safety: UI thread only.
#pragma once

#include <string>
#include <string_view>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/workspaces/devices/workspace.h"
#include "gui/ui.h"

namespace zuvi::desktopui::devices {

// announcement: draw the announcement slot; tight: the in-sidebar insets.
void DevicesSidebar(const DetailContext& c, bool announcement, bool tight);

// The OS a roster row names: the device info's OS when known, else "linux" for this device (the
// build's own system) and "unknown" for a peer.
std::string RosterOS(const Device& d);
// The pending row's description: the requests' names joined by "、", or the empty-state text.
std::string PendingRowDescription(const ViewState& v);
// The external channel row's source: the hosting channel's implementation, else its ID.
std::string ChannelSourceLabel(const ViewState& v, const ExternalChannel& ch);

// The colour a row's surface shows, for drawing behind an avatar.
gui::Color DeviceSideRowBg(const desktopkit::Kit& kit, bool selected, bool hovered,
                           gui::Color base);
// A count pill (the pending title shows the number of requests in it).
gui::El SideCountPill(const desktopkit::Kit& kit, gui::Ui& ui, std::string_view text, int tone,
                      gui::Key key = {});

}  // namespace zuvi::desktopui::devices
