#include "platform/x11/display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace zuvi::platform::x11 {

namespace {
thread_local ErrorTrap* current_trap = nullptr;
}  // namespace

int RecordTrappedError(_XDisplay* dpy, int code) {
  for (ErrorTrap* t = current_trap; t != nullptr; t = t->previous_) {
    if (t->dpy_ == dpy) {
      if (t->first_error_ == 0) t->first_error_ = code;
      return 0;
    }
  }
  return 0;
}

ErrorTrap::ErrorTrap(_XDisplay* dpy) : dpy_(dpy), previous_(current_trap) {
  XSync(dpy_, False);  // errors of earlier requests are not ours
  current_trap = this;
}

ErrorTrap::~ErrorTrap() { current_trap = previous_; }

int ErrorTrap::Sync() {
  XSync(dpy_, False);
  return first_error_;
}

namespace {

// Protocol errors are answers like any other here (a window can vanish at any moment); the
// default handler would end the process. A thread that set an ErrorTrap hears of its own.
int IgnoreError(Display* dpy, XErrorEvent* e) { return RecordTrappedError(dpy, e->error_code); }

// The displays Connection::Open opened and has not closed.
std::mutex opened_mu;
std::vector<Display*>& Opened() {
  static auto* opened = new std::vector<Display*>();
  return *opened;
}
bool IsOpened(Display* dpy) {
  std::lock_guard lock(opened_mu);
  return std::find(Opened().begin(), Opened().end(), dpy) != Opened().end();
}

// The handler this package replaced: it decides for the displays that others opened (a GUI
// framework's, which may end the process).
XIOErrorHandler previous_io_error = nullptr;

// A connection of ours whose server went away is only marked lost (by its exit handler); any
// other display goes to the handler that was there before.
int QuietIOError(Display* dpy) {
  if (IsOpened(dpy) || previous_io_error == nullptr) return 0;
  return previous_io_error(dpy);
}

}  // namespace

void InstallErrorHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(IgnoreError);
    previous_io_error = XSetIOErrorHandler(QuietIOError);
  });
}

namespace {

std::string_view Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string_view(v) : std::string_view();
}

std::string HostName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

}  // namespace

SessionKind DetectSession(std::string_view display, std::string_view wayland_display,
                          std::string_view session_type) {
  if (!display.empty()) return SessionKind::kX11;
  if (!wayland_display.empty() || session_type == "wayland") return SessionKind::kWaylandOnly;
  return SessionKind::kNone;
}

SessionKind DetectSession() {
  return DetectSession(Env("DISPLAY"), Env("WAYLAND_DISPLAY"), Env("XDG_SESSION_TYPE"));
}

base::Result<std::unique_ptr<Connection>> Connection::Open(std::string_view display_name) {
  std::string name(display_name);
  if (name.empty()) {
    switch (DetectSession()) {
      case SessionKind::kWaylandOnly:
        return base::Err(base::kErrUnsupported, "unsupported session: Wayland without XWayland");
      case SessionKind::kNone:
        return base::Err(base::kErrUnsupported, "unsupported session: no X display");
      case SessionKind::kX11:
        name = std::string(Env("DISPLAY"));
        break;
    }
  }
  InstallErrorHandlers();
  Display* dpy = XOpenDisplay(name.c_str());
  if (dpy == nullptr) {
    return base::Err(base::kErrUnsupported, "cannot open X display \"" + name + "\"");
  }
  {
    std::lock_guard lock(opened_mu);
    Opened().push_back(dpy);
  }
  std::unique_ptr<Connection> c(new Connection());
  c->dpy_ = dpy;
  c->name_ = name;
  // Returning from the exit handler keeps the process alive; Xlib then refuses further I/O.
  XSetIOErrorExitHandler(
      dpy, [](Display*, void* self) { static_cast<Connection*>(self)->lost_.store(true); },
      c.get());
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (XResQueryExtension(dpy, &event_base, &error_base) &&
      XResQueryVersion(dpy, &major, &minor) != 0) {
    c->xres_ = major > 1 || (major == 1 && minor >= 2);
  }
  return c;
}

bool Connection::CheckLost() {
  if (lost_.load()) return true;
  pollfd fd{ConnectionNumber(dpy_), POLLIN, 0};
  if (::poll(&fd, 1, 0) <= 0) return false;
  bool gone = (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
  if (!gone && (fd.revents & POLLIN) != 0) {
    char byte = 0;
    gone = ::recv(fd.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;  // the server's end closed
  }
  if (gone) lost_.store(true);
  return gone;
}

Connection::~Connection() {
  if (dpy_ == nullptr) return;
  if (!CheckLost()) {
    // Still ours while it closes: a server that goes away now is met inside XCloseDisplay, and
    // must reach this connection's exit handler, not the one for other displays (which ends the
    // process). Once closed, Xlib may hand the same address to a display opened meanwhile, so
    // one entry is taken out, not every one.
    XCloseDisplay(dpy_);
    std::lock_guard lock(opened_mu);
    std::vector<Display*>& opened = Opened();
    if (auto it = std::find(opened.begin(), opened.end(), dpy_); it != opened.end()) {
      opened.erase(it);
    }
    return;
  }
  // After the server went away Xlib takes no further call on the display (XCloseDisplay would
  // wait on it for ever): only its socket is closed, and the structure stays allocated, kept
  // where a leak check still reaches it.
  ::close(ConnectionNumber(dpy_));
  static std::mutex abandoned_mu;
  static auto* abandoned = new std::vector<Display*>();
  std::lock_guard lock(abandoned_mu);
  abandoned->push_back(dpy_);
}

WindowId Connection::root() const { return DefaultRootWindow(dpy_); }

AtomId Connection::Atom(std::string_view name) {
  std::string n(name);
  return XInternAtom(dpy_, n.c_str(), False);
}

std::optional<unsigned long> Connection::CardinalProperty(WindowId window,
                                                          std::string_view property,
                                                          std::string_view type) {
  ::Atom actual_type = None;
  int actual_format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  int rc = XGetWindowProperty(dpy_, window, Atom(property), 0, 1, False, Atom(type), &actual_type,
                              &actual_format, &count, &after, &data);
  std::optional<unsigned long> value;
  if (rc == Success && data != nullptr && actual_format == 32 && count >= 1) {
    value = *reinterpret_cast<unsigned long*>(data);  // Xlib hands 32-bit items as longs
  }
  if (data != nullptr) XFree(data);
  return value;
}

std::vector<unsigned long> Connection::CardinalList(WindowId window, std::string_view property,
                                                    std::string_view type, long max_items) {
  ::Atom actual_type = None;
  int actual_format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  int rc = XGetWindowProperty(dpy_, window, Atom(property), 0, max_items, False, Atom(type),
                              &actual_type, &actual_format, &count, &after, &data);
  std::vector<unsigned long> values;
  if (rc == Success && data != nullptr && actual_format == 32) {
    auto* items = reinterpret_cast<unsigned long*>(data);
    values.assign(items, items + count);
  }
  if (data != nullptr) XFree(data);
  return values;
}

bool Connection::HasEwmhManager() {
  std::optional<unsigned long> wm = CardinalProperty(root(), "_NET_SUPPORTING_WM_CHECK", "WINDOW");
  return wm && *wm != None && CardinalProperty(*wm, "_NET_SUPPORTING_WM_CHECK", "WINDOW") == wm;
}

std::optional<int> Connection::WindowPid(WindowId window) {
  std::string via;
  return PidOf(window, via);
}

std::optional<int> Connection::PidOf(WindowId window, std::string& via) {
  if (window == None) return std::nullopt;
  if (xres_) {
    XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* values = nullptr;
    if (XResQueryClientIds(dpy_, 1, &spec, &count, &values) == Success) {
      std::optional<int> pid;
      for (long i = 0; i < count && !pid; ++i) {
        if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_PID) {
          pid_t p = XResGetClientPid(&values[i]);
          if (p > 0) pid = static_cast<int>(p);
        }
      }
      XResClientIdsDestroy(count, values);
      if (pid) {
        via = "x-resource";
        return pid;
      }
    }
  }
  std::optional<unsigned long> pid = CardinalProperty(window, "_NET_WM_PID", "CARDINAL");
  if (!pid || *pid == 0 || *pid > 0x7fffffffUL) return std::nullopt;
  // A PID means something only on the machine the client runs on.
  XTextProperty machine{};
  if (XGetWMClientMachine(dpy_, window, &machine) != 0 && machine.value != nullptr) {
    std::string host(reinterpret_cast<const char*>(machine.value), machine.nitems);
    XFree(machine.value);
    if (!host.empty() && host != HostName()) return std::nullopt;
  }
  via = "net-wm-pid";
  return static_cast<int>(*pid);
}

std::optional<WindowOwner> Connection::OwnerOf(WindowId window) {
  WindowOwner owner;
  owner.window = window;
  std::optional<int> pid = PidOf(window, owner.via);
  if (!pid) return std::nullopt;
  owner.pid = *pid;
  if (auto id = IdentifyProcess(owner.pid)) owner.process = std::move(*id);
  return owner;
}

std::optional<WindowId> Connection::TopLevelOf(WindowId window) {
  WindowId root_window = root();
  WindowId current = window;
  for (int depth = 0; depth < 64; ++depth) {
    ::Window root_return = None, parent = None;
    ::Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(dpy_, current, &root_return, &parent, &children, &n) == 0) return std::nullopt;
    if (children != nullptr) XFree(children);
    if (parent == None) return std::nullopt;  // current is a root window
    if (parent == root_window) return current;
    current = parent;
  }
  return std::nullopt;
}

std::optional<WindowId> Connection::ActiveWindow() {
  WindowId root_window = root();
  if (HasEwmhManager()) {
    std::optional<unsigned long> active =
        CardinalProperty(root_window, "_NET_ACTIVE_WINDOW", "WINDOW");
    if (active && *active != None) return *active;
    return std::nullopt;
  }
  ::Window focus = None;
  int revert = 0;
  XGetInputFocus(dpy_, &focus, &revert);
  if (focus == None || focus == PointerRoot || focus == root_window) return std::nullopt;
  return TopLevelOf(focus);
}

}  // namespace zuvi::platform::x11
