// The helper role process: the resident process of the desktop program. It owns the tray
// runtime and through it the background service, serves its role pipe before anything native is
// ready, runs its main loop on the calling thread and shuts down in a fixed order.
//
//   helper::TrayOptions o{dir, socket, service_exe, &manager, background};
//   base::Status st = helper::RunTray(o);   // the role's whole life
//
// Thread safety: RunTray runs on the process's main thread, once per process.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/desktop/internal/helper/deps.h"
#include "app/desktop/internal/helper/mainloop.h"
#include "app/desktop/internal/quickpanel/platform.h"
#include "app/desktop/internal/trayicon/tray.h"
#include "base/error.h"
#include "internal/localconfig/manager.h"

namespace zuvi::platform {
class Notifier;
}

namespace zuvi::globalshortcuts {
class KeyRegistrar;
}

namespace zuvi::cuehelper {
class Coordinator;
}

namespace zuvi::stackhelper {
class Coordinator;
}

namespace zuvi::helper {

class TrayRuntime;

struct TrayOptions {
  std::string dir;
  std::string socket;
  std::string executable;  // the service executable
  config::Manager* settings = nullptr;
  bool background = false;  // the process-wide background flag
  // The user's interface languages, most preferred first (the session's locale): the tray's menu
  // and its notices resolve the configured language against them, as the windows do.
  std::vector<std::string> preferred_languages;
  // Whether the desktop prefers dark windows now, for the tray's menu under the "system" colour
  // mode, as the windows follow it; empty: light.
  std::function<bool()> system_dark;
  // Overrides for tests; empty: the real implementations.
  SetupOps setup;
  int64_t supervise_ms = 2'000;
  std::shared_ptr<platform::Notifier> notifier;  // null: the session's notification server
  // The tray's image and host; absent: the built-in styles and the session bus's tray.
  trayicon::Renderer tray_render;
  trayicon::TrayFactory tray_factory;
  // The session's paste platform, for capturing the quick panel's target; empty or null: the
  // session is reported as unsupported.
  std::function<std::unique_ptr<quickpanel::Platform>()> paste_platform;
  // The registrar of the global shortcuts, given the function that runs a press on the main loop;
  // absent: the session's (X11 grabs, or none without a display).
  std::function<std::unique_ptr<globalshortcuts::KeyRegistrar>(
      std::function<void(std::function<void()>)> dispatch)>
      key_registrar;
};

// The tray icon's hooks for the options: its image, the main loop it runs on, the languages its
// menu is shown in and the desktop's dark preference its menu follows.
trayicon::TrayHooks TrayIconHooks(const TrayOptions& options, MainLoop& loop);

// Success also when another helper already owns the role.
base::Status RunTray(const TrayOptions& options);

// The first layer of the helper's role pipe: the floating-stack and action-cue commands and
// "panel-visibility", every other command handed to the runtime's command table. cue (may be
// null before it exists) takes the cue role's visibility reports and the panel's suppression;
// stack (null: the stack commands are refused) answers the stack commands.
base::Result<desktopprocess::Reply> DispatchHelperCommand(
    TrayRuntime& rt, const base::Context& ctx, const std::string& command,
    const std::string& payload, cuehelper::Coordinator* cue = nullptr,
    stackhelper::Coordinator* stack = nullptr);

}  // namespace zuvi::helper
