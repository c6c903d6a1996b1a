#include "platform/x11/raw_keys.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>

namespace zuvi::platform::x11 {

base::Result<std::unique_ptr<RawKeySelector>> RawKeySelector::Select(Connection& c) {
  Display* dpy = c.native();
  int opcode = 0, event = 0, error = 0;
  if (XQueryExtension(dpy, "XInputExtension", &opcode, &event, &error) == 0) {
    return base::Err(kErrNoXInput2);
  }
  // Clients of 2.1 and later get raw events while another client holds a grab (a shortcut key
  // held down); 2.0 is enough for the rest.
  int major = 2, minor = 2;
  if (XIQueryVersion(dpy, &major, &minor) != Success || major < 2) {
    return base::Err(kErrNoXInput2);
  }
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawKeyRelease);
  XIEventMask raw{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  unsigned char hierarchy_bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(hierarchy_bits, XI_HierarchyChanged);
  XIEventMask hierarchy{XIAllDevices, static_cast<int>(sizeof hierarchy_bits), hierarchy_bits};
  XIEventMask masks[] = {raw, hierarchy};
  ErrorTrap trap(dpy);
  XISelectEvents(dpy, c.root(), masks, 2);
  if (int code = trap.Sync(); code != 0) {
    return base::Err("cannot select raw key events: X error " + std::to_string(code));
  }
  std::unique_ptr<RawKeySelector> s(new RawKeySelector(c, opcode));
  s->LoadXTestDevices();
  return s;
}

void RawKeySelector::LoadXTestDevices() {
  Display* dpy = c_.native();
  xtest_devices_.clear();
  Atom xtest = XInternAtom(dpy, "XTEST Device", True);
  int count = 0;
  XIDeviceInfo* devices = XIQueryDevice(dpy, XIAllDevices, &count);
  if (devices == nullptr) return;
  for (int i = 0; i < count; ++i) {
    const XIDeviceInfo& d = devices[i];
    if (d.use != XISlaveKeyboard && d.use != XIFloatingSlave) continue;
    bool injected = false;
    if (xtest != None) {
      Atom type = None;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XIGetProperty(dpy, d.deviceid, xtest, 0, 1, False, XA_INTEGER, &type, &format, &items,
                        &after, &data) == Success &&
          items > 0 && format == 8 && data != nullptr) {
        injected = data[0] != 0;
      }
      if (data != nullptr) XFree(data);
    }
    // Servers without the property still name the device after the extension.
    std::string_view name = d.name != nullptr ? d.name : "";
    if (!injected && name.ends_with("XTEST keyboard")) injected = true;
    if (injected) xtest_devices_.push_back(d.deviceid);
  }
  XIFreeDeviceInfo(devices);
}

std::optional<RawKey> RawKeySelector::Read(_XEvent& event) {
  XEvent& ev = event;
  if (ev.type != GenericEvent || ev.xcookie.extension != opcode_) return std::nullopt;
  Display* dpy = c_.native();
  if (XGetEventData(dpy, &ev.xcookie) == 0) return std::nullopt;
  std::optional<RawKey> key;
  if (ev.xcookie.evtype == XI_RawKeyPress || ev.xcookie.evtype == XI_RawKeyRelease) {
    const auto* raw = static_cast<const XIRawEvent*>(ev.xcookie.data);
    RawKey k;
    k.code = static_cast<KeyCode>(raw->detail);
    k.press = ev.xcookie.evtype == XI_RawKeyPress;
    k.injected = std::find(xtest_devices_.begin(), xtest_devices_.end(), raw->sourceid) !=
                 xtest_devices_.end();
    k.time_ms = static_cast<uint32_t>(raw->time);
    key = k;
  } else if (ev.xcookie.evtype == XI_HierarchyChanged) {
    XFreeEventData(dpy, &ev.xcookie);
    LoadXTestDevices();
    return std::nullopt;
  }
  XFreeEventData(dpy, &ev.xcookie);
  return key;
}

struct RawKeyWatcher::Impl {
  std::unique_ptr<Connection> conn;
  std::unique_ptr<RawKeySelector> selector;
  int wake[2] = {-1, -1};
  std::mutex mu;  // guards closed
  bool closed = false;
  std::thread thread;
  std::once_flag start_once, close_once;

  ~Impl() {
    if (wake[0] >= 0) ::close(wake[0]);
    if (wake[1] >= 0) ::close(wake[1]);
  }

  bool Closed() {
    std::lock_guard lock(mu);
    return closed;
  }

  void Run(const std::function<void(const RawKey&)>& on_key) {
    Display* dpy = conn->native();
    pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {wake[0], POLLIN, 0}};
    for (;;) {
      while (!Closed() && !conn->lost() && XPending(dpy) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (std::optional<RawKey> key = selector->Read(ev); key && on_key) on_key(*key);
      }
      if (Closed() || conn->lost()) return;
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents & POLLIN) return;  // the only byte ever written is Close's
      if (fds[0].revents & (POLLHUP | POLLERR)) {
        XNoOp(dpy);
        XFlush(dpy);  // lets Xlib notice the broken connection
        if (conn->lost()) return;
      }
    }
  }
};

RawKeyWatcher::RawKeyWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

base::Result<std::unique_ptr<RawKeyWatcher>> RawKeyWatcher::Open(std::string_view display_name) {
  auto impl = std::make_unique<Impl>();
  ZUVI_ASSIGN_OR_RETURN(impl->conn, Connection::Open(display_name));
  ZUVI_ASSIGN_OR_RETURN(impl->selector, RawKeySelector::Select(*impl->conn));
  if (::pipe2(impl->wake, O_CLOEXEC | O_NONBLOCK) != 0) return base::Err("cannot create a pipe");
  return std::unique_ptr<RawKeyWatcher>(new RawKeyWatcher(std::move(impl)));
}

RawKeyWatcher::~RawKeyWatcher() { Close(); }

std::vector<KeyCode> RawKeyWatcher::Keycodes(std::span<const std::string_view> keysym_names) {
  std::vector<KeyCode> codes;
  for (std::string_view name : keysym_names) {
    if (KeyCode code = KeycodeFor(*impl_->conn, name)) codes.push_back(code);
  }
  return codes;
}

std::vector<KeyCode> RawKeyWatcher::DownNow() {
  KeyboardState state = KeyboardState::Read(*impl_->conn);
  std::vector<KeyCode> down;
  for (KeyCode code = 8; code < 256; ++code) {
    if (state.Down(code)) down.push_back(code);
  }
  return down;
}

void RawKeyWatcher::Start(std::function<void(const RawKey&)> on_key) {
  std::call_once(impl_->start_once, [&] {
    if (impl_->Closed()) return;
    Impl* impl = impl_.get();
    impl_->thread = std::thread([impl, on_key = std::move(on_key)] { impl->Run(on_key); });
  });
}

void RawKeyWatcher::Close() {
  std::call_once(impl_->close_once, [this] {
    {
      std::lock_guard lock(impl_->mu);
      impl_->closed = true;
    }
    char b = 1;
    [[maybe_unused]] ssize_t n = ::write(impl_->wake[1], &b, 1);
    if (impl_->thread.joinable()) impl_->thread.join();
  });
}

}  // namespace zuvi::platform::x11
