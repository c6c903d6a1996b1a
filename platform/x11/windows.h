// Window queries and control on an X display: a window's frame on the screen, whether it is
// minimised or a desktop/dock surface, the pointer, and bringing a window to the front.
//
// Activation under an EWMH window manager asks the manager (a _NET_ACTIVE_WINDOW message from a
// pager, which also restores a minimised window); without one the window is mapped, raised and
// given the input focus directly. Either way the answer only says that the request was made: the
// manager may refuse, so callers that must know poll Connection::ActiveWindow.
//
// Thread safety: as Connection (one thread at a time per connection).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "platform/x11/display.h"

namespace zuvi::platform::x11 {

struct ScreenPoint {
  int64_t x = 0, y = 0;
  friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

struct ScreenRect {
  int64_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// The two names of a window's WM_CLASS: the instance ("xterm") and the class ("XTerm").
struct WindowClass {
  std::string instance, name;
  friend bool operator==(const WindowClass&, const WindowClass&) = default;
};

// Whether window still exists on the server.
bool WindowExists(Connection& c, WindowId window);
// The window's outer rectangle in root coordinates (its manager frame when it has one); none when
// it is gone or unmapped without a frame.
std::optional<ScreenRect> WindowRect(Connection& c, WindowId window);
// Minimised: WM_STATE iconic, _NET_WM_STATE_HIDDEN, or a top-level that is not mapped.
bool IsMinimized(Connection& c, WindowId window);
// The WM_CLASS of window; none when it has none or is gone.
std::optional<WindowClass> ClassOf(Connection& c, WindowId window);
// A desktop background or a panel/dock (_NET_WM_WINDOW_TYPE DESKTOP or DOCK): never a paste target.
bool IsShellWindow(Connection& c, WindowId window);
// The pointer on the root window; none when the pointer is on another screen.
std::optional<ScreenPoint> PointerPosition(Connection& c);
// Restores a minimised window and asks for it to become the active window. Errors: the window is
// gone, or the server refused the focus change.
base::Status ActivateWindow(Connection& c, WindowId window);
// Puts window directly above sibling in the stacking order without activating it: through the
// window manager (_NET_RESTACK_WINDOW) when it supports that, else by raising window's top-level
// window. Errors: either window is gone.
base::Status RestackAbove(Connection& c, WindowId window, WindowId sibling);

}  // namespace zuvi::platform::x11
