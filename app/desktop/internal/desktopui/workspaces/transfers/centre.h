// The transfer centre of the activity rail: whether its entry shows, its badge, the props of the
// kit's centre (tasks, counts, summary, tooltip, footer) built every frame from the tracked
// operations and the window's own send, and the actions the popover hands back.
//
// Thread safety: UI thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopkit/transfer.h"
#include "gui/ui.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::transfers {

// The placeholder task of the window's send before the service lists its operation.
inline constexpr std::string_view kPendingSendID = "pending-manual-send";

struct TransferAggregate {
  std::vector<desktopkit::TransferTaskItem> tasks;
  int active_sends = 0, active_receives = 0, active = 0, finished = 0, failed = 0;
  std::optional<double> progress;  // the average of the active tasks that report one
};
TransferAggregate CollectTransferAggregate(const ViewState& v, bool include_pending);
std::vector<desktopkit::TransferTaskItem> FilterTransferItems(
    const std::vector<desktopkit::TransferTaskItem>& tasks, std::string_view filter);
// The tooltip: with a progress the first key filled with n and the rounded progress, else the
// second with n.
std::string FormatTransferTooltip(const ViewState& v, std::string_view with_progress,
                                  std::string_view without, int n, std::optional<double> p);
void ApplyTransferActiveSummary(const ViewState& v, desktopkit::TransferCenterProps& props,
                                const TransferAggregate& a);

// Each runs the automatic hiding first.
bool SidebarTransferVisible(ViewState& v);
std::optional<desktopkit::StatusTone> TransferSidebarBadgeTone(ViewState& v);
// The centre's props for this frame; none when there is nothing to show (the popover is closed
// then). The callbacks refer to v.
std::optional<desktopkit::TransferCenterProps> TransferCenterPropsFor(ViewState& v,
                                                                      bool compact_strip);
// Whether the centre's popover is open.
bool TransferCentreOpen(const ViewState& v);
// Draws the centre into the current parent (the rail's transfer slot).
void SidebarTransferCenter(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit,
                           bool compact_strip);

// Cancels the window's own send or discards a receive by its centre ID; the popover closes
// once nothing is left.
void CancelTransferByID(ViewState& v, std::string_view id);
void RetryTransferOp(ViewState& v, std::string_view id);

}  // namespace zuvi::desktopui::transfers
