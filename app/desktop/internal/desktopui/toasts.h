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
// Shows the restart toast for key unless the user closed that key's toast; no key ends it.
void SyncRestartToast(ViewState& v, bool full_restart, std::string_view key,
                      std::string_view title);
void SyncPendingDeviceToast(ViewState& v);
// The pending-device signature: "id:revision" of each pending device, sorted, joined by ",".
std::string PendingSignature(const ViewState& v);
// Where the stack stands in a frame, so that it covers nothing the user acts on: with no modal
// dialog, at the foot of the page in its flow (the page gives it room); with one, beside the
// dialog of the last frame where the stack fits (below, above, at its right, at its left), in
// the window's free part there; with no room anywhere, held unseen, its time stopped, until there
// is.
struct ToastPlace {
  enum class Kind { kInPage, kArea, kHeld };
  Kind kind = Kind::kInPage;
  gui::Rect area;     // kArea: the free part of the window beside the dialog
  bool top = false;   // kArea: the stack stands at the area's top
  int max_shown = 0;  // kInPage: how many of the newest toasts the page gives room to; 0: all
};
// How many toasts a page of this height (in the page's units) gives room to: the stack takes no
// more than a small part of it, and always one.
int InPageToastRoom(float page_height);
// Sizes are in the page's units: window the window's size and scale the zoom the page is drawn at
// (the last frame's rectangles are divided by it); stack: the stack's size (ToastStackSize).
ToastPlace PlaceToasts(const gui::Tree& last, gui::Size window, float scale, bool modal,
                       gui::Size stack);
// The size of the stack as the last frame drew it; before it was drawn, one made for n toasts.
gui::Size ToastStackSize(const gui::Tree& last, float scale, size_t toasts, float window_width);
// Draws the stack where place says: in the flow of the element being built for kInPage, over the
// window otherwise. Call SyncStateToasts first, once per frame.
void DrawToasts(ViewState& v, gui::Ui& ui, bool dark, const ToastPlace& place);

}  // namespace zuvi::desktopui
