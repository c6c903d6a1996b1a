// Test helper: key events as a real keyboard sends them. XTestFakeKeyEvent always comes from the
// server's XTest device; this one sends through Xvfb's own keyboard device ("Xvfb keyboard"), so
// that XInput2 reports a keyboard as the source. Include it after every header of ours: Xlib
// defines macros such as Status.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XTest.h>

#include <initializer_list>
#include <string_view>
#include <utility>

namespace zuvi::platform::x11::testing {

class KeyboardDevice {
 public:
  explicit KeyboardDevice(Display* dpy) : dpy_(dpy) {
    int n = 0;
    XDeviceInfo* list = XListInputDevices(dpy_, &n);
    for (int i = 0; i < n && list != nullptr; ++i) {
      if (std::string_view(list[i].name) == "Xvfb keyboard") dev_ = XOpenDevice(dpy_, list[i].id);
    }
    if (list != nullptr) XFreeDeviceList(list);
  }
  ~KeyboardDevice() {
    if (dev_ != nullptr) XCloseDevice(dpy_, dev_);
  }
  KeyboardDevice(const KeyboardDevice&) = delete;
  KeyboardDevice& operator=(const KeyboardDevice&) = delete;

  bool ok() const { return dev_ != nullptr; }
  // Sends (keysym name, press) in order and waits for the server to take them.
  void Keys(std::initializer_list<std::pair<const char*, bool>> keys) {
    for (auto [name, press] : keys) {
      XTestFakeDeviceKeyEvent(dpy_, dev_, XKeysymToKeycode(dpy_, XStringToKeysym(name)),
                              press ? True : False, nullptr, 0, CurrentTime);
    }
    XSync(dpy_, False);
  }

 private:
  Display* dpy_;
  XDevice* dev_ = nullptr;
};

}  // namespace zuvi::platform::x11::testing
