// Toasts of the main window: event toasts raised by the workspaces, the state toasts kept in step
// with the service and the view, and the overlay that draws the stack.
//
// Thread safety: UI thread only.
#pragma once

#include <string>
#include <string_view>

#include "app/desktop/vadorir/toast.h"
#include "gui/ui.h"

namespace zuvi::desktopui {

struct ViewState;

std::string ToastInfo(ViewState& v, std::string_view title, vadorir::ToastOptions o = {});
std::string ToastSuccess(ViewState& v, std::string_view title, vadorir::ToastOptions o = {});
std::string ToastWarning(ViewState& v, std::string_view title, vadorir::ToastOptions o = {});
std::string ToastError(ViewState& v, std::string_view title, vadorir::ToastOptions o = {});
void ToastDismiss(ViewState& v, std::string_view id);

// Brings the state toasts in line with the live model and the view; every frame.
void SyncStateToasts(ViewState& v);
void SyncRestartToast(ViewState& v, bool show, bool full_restart, std::string_view key,
                      std::string_view title);
void SyncPendingDeviceToast(ViewState& v);
// The pending-device signature: "id:revision" of each pending device, sorted, joined by ",".
std::string PendingSignature(const ViewState& v);
// Whether the stack stands at the top: while a modal dialog of the last frame leaves too little
// room below it for a toast, which would cover its actions there, and at least as much above; at
// the bottom otherwise.
bool ToastsAtTop(const gui::Tree& last, float window_height);
// Runs SyncStateToasts and draws the stack, at the top or at the bottom.
void ToasterOverlay(ViewState& v, gui::Ui& ui, bool dark, bool top = false);

}  // namespace zuvi::desktopui
