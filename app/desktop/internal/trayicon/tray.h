// The helper's tray icon and its menu: the menu and tooltip built from the pending device
// requests, the language and whether update checks are offered, the icon style, and the
// controller through which the helper pushes changes. The tray itself is a TrayHost (the
// platform's tray); SetupTrayWith runs against any host, a fake in tests.
//
//   TrayController c = trayicon::SetupTrayWith(ctx, "linux", factory, desktop, hooks, actions);
//   c.update_pending({2, "p1", "Laptop"});   // on the UI thread
//
// Thread safety: everything here runs on the UI thread (the helper posts every call there); the
// theme re-render is posted there too and does nothing once the tray's context has ended.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/desktop/internal/notifications/notifications.h"
#include "base/context.h"
#include "base/error.h"
#include "internal/localconfig/model.h"

namespace zuvi::trayicon {

struct MenuItem {
  std::string label;  // empty for a separator
  bool separator = false;
  bool quit_role = false;          // the application's standard quit
  std::function<void()> on_click;  // absent for separators and the quit role
};
using Menu = std::vector<MenuItem>;

// The created tray.
class TrayHost {
 public:
  virtual ~TrayHost() = default;
  virtual void Destroy() = 0;
  virtual std::function<void()> OnClick(std::function<void()> fn) = 0;       // returns unregister
  virtual std::function<void()> OnRightClick(std::function<void()> fn) = 0;  // returns unregister
  virtual void PopUpMenu() = 0;
  virtual base::Status SetIcon(const std::vector<uint8_t>& png, bool template_image) = 0;
  virtual void SetMenu(std::optional<Menu> menu) = 0;
  virtual void SetToolTip(const std::string& text) = 0;
  // The menu's colours where the program draws it (the X11 tray's): dark or light. A menu the
  // panel draws takes the panel's.
  virtual void SetDark(bool dark) = 0;
  // Whether a tray of the desktop shows the icon now; any thread.
  virtual bool Shown() const { return true; }
};

struct TrayImage {
  std::vector<uint8_t> png;
  bool template_image = false;
};

struct TrayCreate {
  std::string id;  // "duvi-rererid"
  TrayImage image;
  std::string title;
  std::string tooltip;
  std::optional<Menu> menu;
  bool dark = false;  // the menu's colours (TrayHost::SetDark)
};
using TrayFactory = std::function<base::Result<std::unique_ptr<TrayHost>>(const TrayCreate&)>;

// Draws the tray image of a style ("invalid tray icon style" for an unknown one).
using Renderer = std::function<base::Result<TrayImage>(const std::string& style)>;

struct TrayHooks {
  std::function<std::function<void()>(std::function<void()>)> on_theme_updated;
  std::function<void(const base::Context&, std::function<void()>)> watch_theme;
  std::function<void(std::function<void()>)> on_will_quit;
  std::function<void(std::function<void()>)> run_on_main;
  std::function<std::vector<std::string>()> preferred_languages;  // may be absent
  // Whether the desktop prefers dark windows, for the "system" colour mode; absent: light.
  std::function<bool()> system_dark;
  Renderer render;
  std::function<void(const std::string&)> log;  // may be absent
};

// What the menu's entries do (each runs its request without blocking the caller).
struct TrayActions {
  std::function<void()> show_main;
  std::function<void(const std::string& route)> open_route;
  std::function<void()> open_panel;
  std::function<void()> check_updates;  // absent: no update entry
};

struct TrayController {
  std::function<void(const config::Desktop&)> update_config;
  std::function<void(const notifications::PendingSummary&)> update_pending;
  std::function<void(bool)> update_update_check;
  // Whether a tray of the desktop shows the icon now (false without a tray); any thread.
  std::function<bool()> shown;
};

// The icon as applied to the tray: the style last applied successfully.
struct Icon {
  std::function<base::Status(const std::vector<uint8_t>&, bool)> apply;
  Renderer render;
  std::string shown;
  base::Status Put(const std::string& style);
};

// The menu for a language, the pending summary and whether the update entry is shown.
Menu BuildMenu(const std::string& language, const notifications::PendingSummary& pending,
               bool update_check, const TrayActions& actions);
std::string ToolTip(const std::string& language, const notifications::PendingSummary& pending);

// What the helper says once when the main window closes while no tray shows the icon: the
// program runs on, and how to open it again and quit it. A click opens the main window.
notifications::Message NoTrayMessage(const config::Desktop& desktop,
                                     std::span<const std::string> preferred = {});

TrayController SetupTrayWith(const base::Context& ctx, const std::string& platform,
                             const TrayFactory& factory, const config::Desktop& desktop,
                             const TrayHooks& hooks, const TrayActions& actions);

}  // namespace zuvi::trayicon
