// The tray host of a Linux desktop: the tray as a status-notifier item on the session bus (see
// platform/status_notifier.h). Menu clicks and the icon's activation come in on the bus thread and
// are posted to the UI thread; the quit entry runs the given quit function there.
//
//   TrayFactory f = trayicon::StatusNotifierFactory({.quit = [&] { loop.Quit(); },
//                                                    .run_on_main = post});
//   auto c = trayicon::SetupTrayWith(ctx, "linux", f, desktop, hooks, actions);
//
// Without a status-notifier watcher on the bus the factory fails with platform::kErrNoTrayWatcher
// and the helper runs without a tray, unless it is to wait for one: then the tray appears when a
// panel starts, and the log says that it waits. A panel that restarts is given the tray again.
// A session bus that goes away takes the tray with it for good; the log says so and why.
//
// With system_tray set the icon is also offered to the X11 system tray (platform/x11/
// system_tray.h) for as long as no watcher holds the item: a panel with only such a tray shows
// it, and a watcher that appears later takes it over. With neither tray the log says so once.
//
// Thread safety: the host's methods run on the UI thread, as every tray operation does.
#pragma once

#include <functional>
#include <string>

#include "app/desktop/internal/trayicon/tray.h"
#include "base/error.h"
#include "platform/x11/system_tray.h"

namespace zuvi::trayicon {

struct StatusHostOptions {
  std::string address;  // the bus; empty: the session bus
  std::function<void()> quit;
  // Posts to the UI thread; absent: the handlers run on the bus thread.
  std::function<void(std::function<void()>)> run_on_main;
  // With no watcher on the bus: keep the tray on the bus until one appears.
  bool wait_for_watcher = false;
  std::function<void(const std::string&)> log;  // may be absent
  // Also the X11 system tray of x_display ("" for $DISPLAY), while no watcher holds the item;
  // either tray may then start later, whatever wait_for_watcher says.
  bool system_tray = false;
  std::string x_display;
  // Makes the X11 icon; absent: platform::x11::SystemTrayIcon::Create.
  std::function<base::Result<std::unique_ptr<platform::x11::SystemTrayIcon>>(
      const platform::x11::SystemTrayOptions&, platform::x11::SystemTrayCallbacks)>
      make_system_tray;
};

TrayFactory StatusNotifierFactory(StatusHostOptions options);

}  // namespace zuvi::trayicon
