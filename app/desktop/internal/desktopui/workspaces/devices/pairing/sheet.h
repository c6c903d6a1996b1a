// The add-device sheet: the invitation (a six-digit code or a full ticket, each with its QR code),
// the connect form for the other device's code or ticket, the wait for both approvals, and the
// approval of the request that answers the sheet. It only draws and changes the view; the service
// is reached through the live model's device actions.
//
// Thread safety: UI thread of the window being built.
#pragma once

#include "app/desktop/internal/desktopui/workspace.h"
#include "app/desktop/internal/desktopui/workspaces/devices/workspace.h"

namespace zuvi::desktopui::pairing {

// The sheet, open while a device task is set; closing it clears the task.
void DeviceTaskSheet(const devices::DetailContext& c);
// The body for the current task.
void PairingSheetBody(const devices::DetailContext& c);
// The inline approval of a pending request that answers the sheet.
void ApprovalTask(const devices::DetailContext& c, const PendingDevice& request);

// The whole seconds left on the live code (0 when none is held or it has expired).
int64_t CodeSecondsLeft(const ViewState& v);

// The sheet as the main window's "devices" overlay.
Overlay PairingSheetOverlay(devices::DeviceActions& actions);

}  // namespace zuvi::desktopui::pairing
