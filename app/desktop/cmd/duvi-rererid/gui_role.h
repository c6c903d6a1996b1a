// The gui role: the process that owns the main window. It is the role's one owner (a second start
// brings the first one forward and ends), makes sure the helper role runs, opens the window with
// the system frame or its own, and lets the desktop session switch the window between the
// preparing screen and the main window; it serves the role commands of the other roles and
// decides on quitting whether the whole application quits or only this window process ends.
//
//   GuiRoleOptions o{.dir = dir, .socket = socket, .manager = &manager,
//                    .main_window = desktopui::mainwindow::NewMainWindow};
//   return RunGuiRole(std::move(o));   // on the main thread; returns when the process ends
//
// Thread safety: RunGuiRole runs on the process's main thread, which becomes the UI thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/desktop/internal/desktopui/windows/main/main_window.h"
#include "app/desktop/internal/guisession/session.h"
#include "base/context.h"
#include "base/error.h"
#include "internal/localconfig/manager.h"

namespace zuvi::desktopcli {

// Builds the main window under the runtime context with what the role lends it (UI thread); none:
// the session shows the start-up failure with its retry.
using MainWindowFactory = std::function<std::unique_ptr<guisession::MainWindow>(
    const base::Context& runtime, desktopui::mainwindow::MainWindowHost host)>;

struct GuiRoleOptions {
  std::string dir;     // the profile's state directory
  std::string socket;  // the service socket
  config::Manager* manager = nullptr;
  MainWindowFactory main_window;
};

base::Status RunGuiRole(GuiRoleOptions options);

}  // namespace zuvi::desktopcli
