// A tray icon in the X11 system tray (the freedesktop system tray protocol that panels without a
// status-notifier host speak): the tray manager owns the _NET_SYSTEM_TRAY_S<screen> selection, the
// icon asks it to dock its window (SYSTEM_TRAY_REQUEST_DOCK) and is embedded by XEmbed. The window
// asks for the tray's icon size (_NET_SYSTEM_TRAY_ICON_SIZE where the tray names one) in its size
// hints, which trays that size icons by what they ask read, and draws at the size it is given. The
// icon draws its picture itself, shows its tooltip while the pointer rests on it, and opens its
// menu as a popup of its own on a right click; a left click activates it. A manager that starts
// later or anew (its MANAGER broadcast) is asked again, and a manager that goes takes the icon with
// it until the next one comes.
//
//   platform::x11::SystemTrayOptions o{.tooltip = "Zuvi", .icon = pixmap, .menu = entries};
//   auto icon = platform::x11::SystemTrayIcon::Create(o, {.menu_clicked = [](size_t i) { ... }});
//   if (!icon && icon.error().Is(platform::x11::kErrNoSystemTray)) ...  // no tray on the display
//
// FakeSystemTrayIcon keeps what it is given in memory, for tests of its users.
//
// Thread safety: the setters may be called from any thread. The icon has its own connection and
// thread; the callbacks run on that thread without the icon's lock held (they may call the
// setters). Destroying the icon withdraws it from the tray and waits for a running callback.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/tray_image.h"

namespace zuvi::platform::x11 {

inline const base::ErrorKind kErrNoSystemTray{"no system tray on the X display"};

struct SystemTrayOptions {
  std::string display;  // "" for $DISPLAY
  std::string title;    // the icon window's name
  std::string tooltip;
  TrayPixmap icon;
  std::vector<TrayMenuEntry> menu;
  // With no tray manager on the display: dock once one appears (else Create fails with
  // kErrNoSystemTray).
  bool wait_for_tray = false;
  // Whether the icon may dock from the start (SetDocking changes it).
  bool docking = true;
  // The menu in dark colours, to match the program's dark windows (SetDark changes it).
  bool dark = false;
};

struct SystemTrayCallbacks {
  std::function<void()> activate;                  // a left click
  std::function<void(size_t index)> menu_clicked;  // an entry of the menu, by index
  std::function<void(bool docked)> docked;         // the icon entered or left a tray
  // The display's connection broke: the icon is gone for good, with the reason.
  std::function<void(const std::string& reason)> display_lost;
};

class SystemTrayIcon {
 public:
  virtual ~SystemTrayIcon() = default;
  // Errors: the display's (Connection::Open), kErrNoSystemTray.
  static base::Result<std::unique_ptr<SystemTrayIcon>> Create(const SystemTrayOptions& options,
                                                              SystemTrayCallbacks callbacks);

  virtual void SetIcon(const TrayPixmap& icon) = 0;
  virtual void SetToolTip(const std::string& text) = 0;
  virtual void SetMenu(const std::vector<TrayMenuEntry>& menu) = 0;
  // Off withdraws the icon from its tray (another tray shows the program); on docks it again
  // where a tray is.
  virtual void SetDocking(bool allowed) = 0;
  // The menu's colours from the next time it is drawn: dark or light.
  virtual void SetDark(bool dark) = 0;
  // Whether a tray holds the icon now.
  virtual bool Docked() const = 0;
};

class FakeSystemTrayIcon : public SystemTrayIcon {
 public:
  void SetIcon(const TrayPixmap& icon) override;
  void SetToolTip(const std::string& text) override;
  void SetMenu(const std::vector<TrayMenuEntry>& menu) override;
  // Docks while docking is allowed and a tray is there (SetTrayPresent).
  void SetDocking(bool allowed) override;
  void SetDark(bool dark) override;
  bool Docked() const override;

  // A tray manager starts (true) or goes (false); docked reports the change.
  void SetTrayPresent(bool present);
  bool docking() const;
  TrayPixmap icon() const;
  std::string tooltip() const;
  std::vector<TrayMenuEntry> menu() const;
  bool dark() const;

  SystemTrayCallbacks callbacks;

 private:
  void Update();
  mutable std::mutex mu_;
  TrayPixmap icon_;
  std::string tooltip_;
  std::vector<TrayMenuEntry> menu_;
  bool docking_ = true;
  bool dark_ = false;
  bool present_ = false;
  bool docked_ = false;
};

}  // namespace zuvi::platform::x11
