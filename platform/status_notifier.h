// A tray icon of the desktop session: a status-notifier item on the session bus with its icon,
// tooltip and a menu (the item/menu protocols the desktop panels speak), registered with the
// session's status-notifier watcher. Without a watcher there is no tray, and Create says so,
// unless the item is to wait for one. A watcher that appears later (a panel started or restarted)
// is given the item again.
//
//   platform::StatusNotifierOptions o{.id = "duvi-rererid", .tooltip = "Zuvi", .icon = pixmap};
//   o.menu = {{"Open main window"}, {.separator = true}, {"Quit"}};
//   StatusNotifierCallbacks cb{.menu_clicked = [](size_t i) { ... }};
//   auto item = platform::StatusNotifierItem::Create(o, cb);
//   if (!item && item.error().Is(platform::kErrNoTrayWatcher)) ...   // no tray on this desktop
//   (*item)->SetToolTip("Zuvi · 2 pending");
//
// Thread safety: the setters may be called from any thread. The callbacks, fixed at creation, run
// on the item's bus thread without the item's lock held (they may call the setters). Destroying
// the item withdraws it from the bus and waits for a callback that is running.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/tray_image.h"

namespace zuvi::platform {

inline const base::ErrorKind kErrNoTrayWatcher{"no status notifier watcher on the session bus"};

struct StatusNotifierOptions {
  std::string address;  // the bus; empty: the session bus
  std::string id;
  std::string title;
  std::string tooltip;
  TrayPixmap icon;
  std::vector<TrayMenuEntry> menu;
  // With no watcher on the bus: stay on the bus and register once one appears (else Create
  // fails with kErrNoTrayWatcher).
  bool wait_for_watcher = false;
};

struct StatusNotifierCallbacks {
  std::function<void()> activate;                  // primary (left) click
  std::function<void()> secondary_activate;        // middle click
  std::function<void(size_t index)> menu_clicked;  // index into the current menu
  // The bus ended the item's connection (the session's bus went away): the item is off the tray
  // for good, with the reason.
  std::function<void(const std::string& reason)> bus_lost;
  // A watcher took the item (true) or the watcher that had it went away (false).
  std::function<void(bool registered)> registered;
};

class StatusNotifierItem {
 public:
  virtual ~StatusNotifierItem() = default;
  static base::Result<std::unique_ptr<StatusNotifierItem>> Create(
      const StatusNotifierOptions& options, StatusNotifierCallbacks callbacks);

  virtual void SetIcon(const TrayPixmap& icon) = 0;
  virtual void SetToolTip(const std::string& text) = 0;
  virtual void SetMenu(const std::vector<TrayMenuEntry>& menu) = 0;
  // The item's bus name, as registered with the watcher.
  virtual std::string BusName() const = 0;
  // Whether the current watcher has accepted the item.
  virtual bool Registered() const = 0;
};

}  // namespace zuvi::platform
