// The pages and overlays the main window is made of, registered with its shell in one place.
//
// Thread safety: UI thread only.
#pragma once

#include "app/desktop/internal/desktopui/live.h"
#include "app/desktop/internal/desktopui/mainwindow/main_window.h"
#include "app/desktop/internal/desktopui/mainwindow/prompts.h"
#include "app/desktop/internal/desktopui/shell/shell.h"

namespace zuvi::desktopui::mainwindow {

// What the workspaces' factories may draw on; it outlives the shell.
struct WindowParts {
  Desktop& desktop;
  const MainWindowHost& host;
  RemovalSender send_removal;
};

void RegisterWorkspaces(shell::Shell& shell, const WindowParts& parts);

}  // namespace zuvi::desktopui::mainwindow
