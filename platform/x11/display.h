// Our own thin owner of an X display connection and the window-identity queries that callers need:
// which process owns a window, the process's identity, and the active window.
//
// A Connection is opened on the display named by the caller or by $DISPLAY. Without a display, or
// in a Wayland session without XWayland, Open fails with base::kErrUnsupported and a message that
// says which. Xlib's headers stay inside this package's .cpp files: the connection is reached by
// other platform packages through native(), a pointer to Xlib's display record.
//
// The first Open installs process-wide Xlib error handlers that ignore protocol errors instead of
// ending the process (a window that vanished while it was queried is an ordinary event here). A
// connection whose server goes away does not end the process either: it is marked lost, and
// every later call on it fails or answers nothing.
//
// Thread safety: one Connection is used by one thread at a time; open one per thread that needs
// one. The free functions are pure.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/x11/process_identity.h"

struct _XDisplay;

namespace zuvi::platform::x11 {

using WindowId = unsigned long;  // an X resource ID (XID)
using AtomId = unsigned long;

enum class SessionKind {
  kX11,          // a display to connect to (an X session, or XWayland under Wayland)
  kWaylandOnly,  // Wayland without XWayland: no X facility is reachable
  kNone,         // no graphical session at all
};

// Installs the handlers that the first Open installs, once per process, without opening a
// connection: for a process whose other X user (a GUI framework, which keeps the handler it found
// and hands it every error) comes before this package's first connection.
void InstallErrorHandlers();

// The kind of session the environment describes: $DISPLAY, $WAYLAND_DISPLAY, $XDG_SESSION_TYPE.
SessionKind DetectSession(std::string_view display, std::string_view wayland_display,
                          std::string_view session_type);
// The same for this process's environment.
SessionKind DetectSession();

// A window's owning process, found through the server (X-Resource) or the window's _NET_WM_PID.
struct WindowOwner {
  WindowId window = 0;
  int pid = 0;
  std::string via;                         // "x-resource" or "net-wm-pid"
  std::optional<ProcessIdentity> process;  // none when the process cannot be read
};

// Collects the protocol errors of the requests that this thread makes while it lives (the
// process-wide handler otherwise ignores them). Sync() waits for the server and returns the first
// error code seen (0 for none). One trap per thread at a time.
class ErrorTrap {
 public:
  explicit ErrorTrap(_XDisplay* dpy);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  int Sync();

 private:
  _XDisplay* dpy_;
  ErrorTrap* previous_;
  int first_error_ = 0;
  friend int RecordTrappedError(_XDisplay*, int);
};

class Connection {
 public:
  // Opens display_name ("" for $DISPLAY). Errors: base::kErrUnsupported ("unsupported session:
  // no X display", "unsupported session: Wayland without XWayland", "cannot open X display ...").
  static base::Result<std::unique_ptr<Connection>> Open(std::string_view display_name = "");
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  _XDisplay* native() const { return dpy_; }
  const std::string& name() const { return name_; }
  WindowId root() const;
  // Whether the server offers the X-Resource extension at version 1.2 or later (client PIDs).
  bool has_xres() const { return xres_; }
  // Whether the connection to the server broke; it stays unusable.
  bool lost() const { return lost_.load(); }
  // lost(), after looking at the socket without Xlib: a server that closed its end counts as
  // lost before Xlib noticed, so that a closing caller makes no request Xlib would wait on for
  // ever.
  bool CheckLost();

  AtomId Atom(std::string_view name);

  // The PID of the client that created window: the X-Resource client ID where the server offers
  // it, else the window's _NET_WM_PID when its WM_CLIENT_MACHINE is this host (or unset).
  std::optional<int> WindowPid(WindowId window);
  // The PID and, where it can be read, the identity of the process behind window.
  std::optional<WindowOwner> OwnerOf(WindowId window);

  // The active top-level window: _NET_ACTIVE_WINDOW under a running window manager that
  // announces EWMH support (_NET_SUPPORTING_WM_CHECK on the root and on the check window itself),
  // otherwise the input focus walked up to its top-level window. None when nothing has the focus.
  std::optional<WindowId> ActiveWindow();
  // The child of the root window that holds window (window itself when it is top-level).
  std::optional<WindowId> TopLevelOf(WindowId window);

  // Reads a 32-bit CARDINAL or WINDOW property's first value.
  std::optional<unsigned long> CardinalProperty(WindowId window, std::string_view property,
                                                std::string_view type);
  // Reads up to max_items 32-bit items of a property of the given type (ATOM, CARDINAL, ...).
  std::vector<unsigned long> CardinalList(WindowId window, std::string_view property,
                                          std::string_view type, long max_items = 1024);

  // Whether a window manager that announces EWMH support is running (_NET_SUPPORTING_WM_CHECK
  // names a check window on the root and on that window itself).
  bool HasEwmhManager();

 private:
  Connection() = default;
  std::optional<int> PidOf(WindowId window, std::string& via);
  _XDisplay* dpy_ = nullptr;
  std::string name_;
  bool xres_ = false;
  std::atomic<bool> lost_{false};
};

}  // namespace zuvi::platform::x11
