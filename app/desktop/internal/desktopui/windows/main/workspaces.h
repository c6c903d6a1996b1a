// The pages and overlays the main window is made of, registered with its shell in one place.
//
// Thread safety: UI thread only.
#pragma once

#include <optional>

#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/shell/shell.h"
#include "app/desktop/internal/desktopui/windows/main/main_window.h"
#include "app/desktop/internal/desktopui/windows/main/prompts.h"
#include "internal/localapi/localapi.h"

namespace zuvi::desktopui::mainwindow {

// What the workspaces' factories may draw on; it outlives the shell.
struct WindowParts {
  Desktop& desktop;
  const MainWindowHost& host;
  RemovalSender send_removal;
  // The service the plugin and audit pages call; none: the window has neither page.
  std::optional<api::Client> client;
};

void RegisterWorkspaces(shell::Shell& shell, const WindowParts& parts);

}  // namespace zuvi::desktopui::mainwindow
