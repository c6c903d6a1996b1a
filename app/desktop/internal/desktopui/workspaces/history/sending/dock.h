// What the history detail's action dock shows of sending: the targets with their link tags, the
// running send's state, the send rows of the item menu, and the stage labels.
//
// Thread safety: UI thread only; the stage label is a pure function.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopkit/actionbar.h"
#include "app/desktop/internal/desktopkit/menu.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::sending {

// The label key of a stage the service reported for the running send.
std::string_view HistorySendStageLabel(std::string_view stage);
// Every known device but "local", in order (labels untranslated: "中转待取", "P2P", "在线").
std::vector<desktopkit::ActionDockTarget> DockTargets(const ViewState& v);
// The dock's sending phase while a send of this window runs, whichever entry it shows; the
// percentage covers the entry's and the running request's operations.
desktopkit::ActionDockTransfer ActionDockTransfer(const ViewState& v, std::string_view history_id);
// "所有设备", then the devices, as item-menu rows (translated).
std::vector<desktopkit::MenuEntry> SendMenuItems(const ViewState& v);

}  // namespace zuvi::desktopui::sending
