#include "app/desktop/internal/desktopui/mainwindow/workspaces.h"

#include <memory>

#include "app/desktop/internal/desktopui/mainwindow/history_page.h"

namespace zuvi::desktopui::mainwindow {

void RegisterWorkspaces(shell::Shell& shell, const WindowParts& parts) {
  // One line per workspace; the rail shows them in its own order whatever the order here.
  shell.Add(std::make_unique<HistoryPage>());

  // Overlays draw in their fixed order whatever the order here.
  shell.AddOverlay(ConfirmOverlay(parts.send_removal));
  shell.AddOverlay(LightweightCloseOverlay());
}

}  // namespace zuvi::desktopui::mainwindow
