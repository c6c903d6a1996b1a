// The update role with its window: started plainly it waits for "check" (and quits after 30 s
// without one); started in offer mode (--background) it checks the service's cached result at
// once and shows the window, unfocused, only when there is an update to offer.
//
//   updaterole::WindowRoleOptions o{...};
//   base::Status st = updaterole::RunWindowRole(o, [](...) { return OpenTheWindowApp(...); });
//
// Role commands: "quit", "check" (as the user), "offer" (not as the user), "raise"; each waits
// until the application is ready, replies null and then acts on the UI thread.
//
// Thread safety: RunWindowRole runs on the thread that becomes the UI thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/desktop/internal/updaterole/updaterole.h"
#include "app/desktop/internal/updaterole/window_controller.h"
#include "base/context.h"
#include "base/error.h"

namespace zuvi::updaterole {

// The application the window lives in: the controller's host and the loop.
class WindowApp : public Host {
 public:
  // The controller the window shows and acts through; set once before Run, outlives the loop.
  virtual void Attach(WindowController* controller) = 0;
  // Runs the loop until Quit (or the last window closes); ready runs on the UI thread once the
  // loop takes posted work.
  virtual base::Status Run(std::function<void()> ready) = 0;
};

struct WindowRoleOptions {
  Options update;
  std::string mode = "normal";  // `desktop.mode`, which the new version starts in
  bool offer = false;           // started with --background
  int64_t idle_quit_ms = 30'000;
  // The role's clock (its context's timers); none: the real one.
  base::Clock* clock = nullptr;
  // The services the window uses; none: the real ones over update.
  UpdateServices* services = nullptr;
};

// Makes the application; called after the role is taken.
using WindowAppFactory = std::function<base::Result<std::unique_ptr<WindowApp>>()>;

inline const base::ErrorKind kErrUnknownCommand{"unknown update window command"};

// Serves the role with its window until it quits. Another process serving the role is not an
// error: in offer mode it is sent "offer", otherwise this process has nothing to do.
base::Status RunWindowRole(const WindowRoleOptions& options, const WindowAppFactory& make_app);

}  // namespace zuvi::updaterole
