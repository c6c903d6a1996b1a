// The stack role's overlay window: frameless, transparent, always on top, never focused and out of
// the taskbar. It shows the card stack at the pointer (letting every click through) or the control
// bar near the bottom of the display (taking input only on the bar), follows the role's signals,
// and ends on close, on an inactive snapshot (after showing a completed session for a moment), or
// when its context ends.
//
// Thread safety: RunWindow runs on the process's main thread, which the GUI application takes.
#pragma once

#include <memory>

#include "app/desktop/internal/stackhelper/stackhelper.h"
#include "app/desktop/internal/stackui/overlay_state.h"
#include "app/desktop/internal/stackui/role.h"
#include "base/context.h"
#include "gui/sdl_host.h"
#include "internal/localconfig/model.h"

namespace zuvi::stackui {

struct WindowArgs {
  base::Context ctx = base::Context::Background();
  std::shared_ptr<Signals> signals;
  Actions actions;
  config::Desktop desktop;  // as read when the role started
  stackhelper::Snapshot initial;
};

// The overlay's window at bounds: frameless, transparent, always on top, a panel that never takes
// the focus, created hidden.
gui::WindowOptions OverlayWindowOptions(const Bounds& at);

// Gives the window bounds b; the size only when it changed.
void PlaceOverlay(gui::SdlWindow& win, const Bounds& b);

// Runs the GUI application with the overlay until it ends; the application's error.
base::Status RunWindow(const WindowArgs& args);

}  // namespace zuvi::stackui
