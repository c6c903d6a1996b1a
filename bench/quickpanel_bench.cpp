// The quick panel as a user meets it: a press of the panel's shortcut until the panel's window is
// mapped. The warm quick-panel role (RunPanel, as duvi-rererid --role quick-panel runs it) serves
// on this program's main thread against a private X server; a second thread plays the helper: it
// holds the passive grab of Super+V, and on each press captures the paste target and sends
// "activate" to the role over the role's pipe (the pipe admits only peers of the same executable,
// hence one process). The press itself is an XTest key event, so the time covers the X server's
// delivery of the grab, the capture, the pipe, the role's UI thread and the new window's mapping.
// After each run the panel is closed ("close").
//
//   zuvi_quickpanel_bench [--runs=30] [--dir=/tmp]
//
// Needs Xvfb. Prints the first opening (fonts and the GUI framework's first window) and the
// median and slowest of the rest in milliseconds; asserts nothing.

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/desktop/cmd/duvi-rererid/panel_role.h"
#include "app/desktop/cmd/duvi-rererid/paste_platform.h"
#include "app/desktop/internal/desktopprocess/desktopprocess.h"
#include "app/desktop/internal/quickpanel/activation.h"
#include "app/desktop/internal/quickpanel/x11_platform.h"
#include "base/context.h"
#include "base/json.h"
#include "internal/localconfig/manager.h"
#include "platform/proc_control.h"
#include "platform/process.h"
#include "platform/x11/display.h"
#include "platform/x11/grabs.h"
#include "platform/x11/keyboard.h"
#include "platform/x11/wm_test_util.h"
#include "platform/x11/xvfb_test_util.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#undef Status

namespace {

namespace fs = std::filesystem;
namespace x11 = zuvi::platform::x11;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kPanelTitle = "zuvi · 快捷面板";

// The window's UTF-8 title (_NET_WM_NAME): the panel's title is not Latin-1, so WM_NAME holds it
// in another encoding.
bool IsPanel(Display* dpy, Window w) {
  Atom net_wm_name = XInternAtom(dpy, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, w, net_wm_name, 0, 256, False, utf8, &type, &format, &count, &after,
                         &data) != Success ||
      data == nullptr) {
    return false;
  }
  const bool panel = type == utf8 && format == 8 &&
                     std::string_view(reinterpret_cast<const char*>(data), count) == kPanelTitle;
  XFree(data);
  return panel;
}

// Waits for the panel's window to be mapped (map) or destroyed (!map); false after 10 s.
bool WaitForPanel(Display* dpy, bool map) {
  return x11::testing::WaitUntil(
      dpy,
      [&] {
        while (XPending(dpy) > 0) {
          XEvent e;
          XNextEvent(dpy, &e);
          if (map && e.type == MapNotify && IsPanel(dpy, e.xmap.window)) return true;
          if (!map && (e.type == DestroyNotify || e.type == UnmapNotify)) return true;
        }
        return false;
      },
      std::chrono::seconds(10));
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 30;
  fs::path parent = "/tmp";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.starts_with("--runs=")) runs = std::max(2, std::atoi(a.c_str() + 7));
    if (a.starts_with("--dir=")) parent = a.substr(6);
  }
  std::string why;
  auto server = x11::testing::XvfbServer::Start(why);
  if (!server) {
    fmt::print(stderr, "quickpanel bench: {}\n", why);
    return 1;
  }
  const fs::path dir = parent / "zuvi_quickpanel_bench";
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  const std::string profile = dir.string();

  // The role reads its profile and display from the environment.
  for (auto [name, value] : {std::pair<const char*, std::string>{"DISPLAY", server->display()},
                             {"ZUVI_HOME", profile},
                             {"ZUVI_SOCK", profile + "/zuvi.sock"},
                             {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/none"}}) {
    if (!zuvi::platform::SetEnv(name, value)) return 1;
  }
  auto manager = zuvi::config::Manager::Open(profile + "/config.toml");
  if (!manager) {
    fmt::print(stderr, "quickpanel bench: {}\n", manager.error().message());
    return 1;
  }
  const auto ctx = zuvi::base::Context::Background();
  std::vector<double> ms;
  std::thread helper([&] {
    auto call = [&](const char* command, std::optional<std::string_view> payload) {
      auto [c, cancel] = zuvi::base::WithTimeout(ctx, 10'000);
      return zuvi::desktopprocess::Call(c, profile, "quick-panel", command, payload, nullptr);
    };
    {
      auto [c, cancel] = zuvi::base::WithTimeout(ctx, 30'000);
      while (!call("status", std::nullopt) && c.SleepFor(20)) {
      }
    }

    // The helper's side: the grab and the capture.
    zuvi::quickpanel::X11PlatformOptions po;
    po.display = server->display();
    auto platform = zuvi::quickpanel::X11Platform::Open(std::move(po));
    auto grabber = x11::KeyGrabber::Open(server->display());
    if (!platform || !grabber) {
      fmt::print(stderr, "quickpanel bench: no X connection\n");
      (void)call("quit", std::nullopt);
      return;
    }
    std::atomic<int> failures{0};
    std::string last_error;  // written on the grabber thread before failures grows
    auto grabbed = (*grabber)->Grab({"v", x11::kModSuper, "super+v"}, [&] {
      zuvi::quickpanel::PanelActivation a = zuvi::quickpanel::CaptureActivation(**platform);
      a.action = "open";
      a.trigger = "hotkey";
      a.warmth = "warm";
      auto json = zuvi::base::json::Marshal(a);
      zuvi::base::Status sent = json ? call("activate", *json) : zuvi::base::Err(json.error());
      if (!sent) {
        last_error = sent.error().message();
        ++failures;
      }
    });
    if (!grabbed) {
      fmt::print(stderr, "quickpanel bench: {}\n", grabbed.error().message());
      (void)call("quit", std::nullopt);
      return;
    }

    auto watch = x11::Connection::Open(server->display());
    if (!watch) {
      (void)call("quit", std::nullopt);
      return;
    }
    Display* dpy = (*watch)->native();
    XSelectInput(dpy, (*watch)->root(), SubstructureNotifyMask);
    XSync(dpy, False);
    const unsigned super = x11::KeycodeFor(**watch, "Super_L"), v = x11::KeycodeFor(**watch, "v");

    for (int r = 0; r < runs; ++r) {
      // Without a window manager the focus falls to none when the panel's window goes, and a key
      // pressed then reaches no one, not even a passive grab: give it back to the desktop.
      XSetInputFocus(dpy, PointerRoot, RevertToPointerRoot, CurrentTime);
      XSync(dpy, False);
      while (XPending(dpy) > 0) {
        XEvent drop;
        XNextEvent(dpy, &drop);
      }
      const auto start = Clock::now();
      XTestFakeKeyEvent(dpy, super, True, CurrentTime);
      XTestFakeKeyEvent(dpy, v, True, CurrentTime);
      XTestFakeKeyEvent(dpy, v, False, CurrentTime);
      XTestFakeKeyEvent(dpy, super, False, CurrentTime);
      XFlush(dpy);
      if (!WaitForPanel(dpy, true)) {
        fmt::print(stderr,
                   "quickpanel bench: run {}: the panel did not map ({} failed calls: {})\n", r,
                   failures.load(), failures.load() > 0 ? last_error : "");
        break;
      }
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      if (!call("close", std::nullopt) || !WaitForPanel(dpy, false)) {
        fmt::print(stderr, "quickpanel bench: run {}: the panel did not close\n", r);
        break;
      }
    }

    (void)call("quit", std::nullopt);
    (*grabber)->Close();
    (*platform)->Close();
  });
  zuvi::base::Status ran =
      zuvi::desktopcli::RunPanel(**manager, [] { return zuvi::desktopcli::OpenPastePlatform(); });
  helper.join();
  if (!ran) fmt::print(stderr, "quickpanel bench: {}\n", ran.error().message());
  fs::remove_all(dir, ec);
  if (ms.size() < 2) return 1;
  std::vector<double> warm(ms.begin() + 1, ms.end());
  fmt::print(
      "quick panel, shortcut press to window mapped: first {:.2f} ms; then over {} runs "
      "median {:.2f} ms, slowest {:.2f} ms\n",
      ms.front(), warm.size(), Median(warm), *std::max_element(warm.begin(), warm.end()));
  return 0;
}
