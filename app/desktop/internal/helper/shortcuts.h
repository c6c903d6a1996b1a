// The helper's system-wide shortcuts: the registry of the configured global actions over a key
// registrar, the handlers that open the quick panel and the main window, and the shortcut status
// that the runtime's status records (what was asked for, what is in force, and why not).
//
//   auto keys = HelperShortcuts::Install(*rt, loop, settings, registrar);   // on the loop thread
//   rt->SetShortcutStatus(rt->shortcut(false));                             // any other thread
//   keys->Disable();                                                        // at quit, loop thread
//
// The configured modifier double tap (desktop.quick_panel_double_tap) is watched through the
// registrar too and released with the keys; where it cannot be watched, the status says so.
//
// Thread safety: Install and Disable run on the main loop's thread; the hook installed into the
// runtime may be called from any thread but that one (it waits for the loop).
#pragma once

#include <memory>

#include "app/desktop/internal/globalshortcuts/globalshortcuts.h"
#include "app/desktop/internal/helper/mainloop.h"
#include "app/desktop/internal/helper/runtime.h"
#include "base/clock.h"
#include "internal/localconfig/manager.h"

namespace zuvi::helper {

inline const base::ErrorKind kErrStackShortcut{"the Floating Stack is not available in this build"};

class HelperShortcuts {
 public:
  // Sets rt.shortcut to compute the status on loop's thread. settings may be null (the default
  // desktop settings). The runtime's hook keeps the registry alive.
  static std::shared_ptr<HelperShortcuts> Install(
      TrayRuntime& rt, MainLoop& loop, config::Manager* settings,
      std::unique_ptr<globalshortcuts::KeyRegistrar> registrar,
      base::Clock& clock = base::RealClock());
  HelperShortcuts(const HelperShortcuts&) = delete;
  HelperShortcuts& operator=(const HelperShortcuts&) = delete;

  // Unregisters every key and stops the double-tap watcher (the application quits).
  void Disable();

 private:
  HelperShortcuts(TrayRuntime& rt, config::Manager* settings,
                  std::unique_ptr<globalshortcuts::KeyRegistrar> registrar, base::Clock& clock);
  // The status for the runtime; loop thread.
  ShortcutStatus Compute(bool retry, bool paused, bool ready);
  // The double tap is watched through the registrar; a watcher that cannot start is logged.
  static globalshortcuts::ShortcutHooks Hooks(globalshortcuts::KeyRegistrar& registrar);

  config::Manager* settings_;
  std::unique_ptr<globalshortcuts::KeyRegistrar> registrar_;  // outlives registry_
  globalshortcuts::GlobalShortcuts registry_;
  globalshortcuts::ShortcutKeeper keeper_;
  globalshortcuts::Handlers handlers_;
  std::function<void()> double_tap_;  // toggles the quick panel with the trigger "double_tap"
};

}  // namespace zuvi::helper
