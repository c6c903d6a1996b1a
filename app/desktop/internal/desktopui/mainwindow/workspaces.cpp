#include "app/desktop/internal/desktopui/mainwindow/workspaces.h"

#include <memory>

#include "app/desktop/internal/desktopui/audit/workspace.h"
#include "app/desktop/internal/desktopui/devices/live_actions.h"
#include "app/desktop/internal/desktopui/devices/workspace.h"
#include "app/desktop/internal/desktopui/fingerprintpanel/panel.h"
#include "app/desktop/internal/desktopui/mainwindow/history_page.h"
#include "app/desktop/internal/desktopui/pairing/sheet.h"
#include "app/desktop/internal/desktopui/plugins/installs.h"
#include "app/desktop/internal/desktopui/plugins/workspace.h"
#include "app/desktop/internal/desktopui/settings/requests.h"
#include "app/desktop/internal/desktopui/settings/settings.h"
#include "app/desktop/internal/desktopui/shared.h"
#include "app/desktop/internal/desktopui/tagging/tag_manager.h"

namespace zuvi::desktopui::mainwindow {

void RegisterWorkspaces(shell::Shell& shell, const WindowParts& parts) {
  // One line per workspace; the rail shows them in its own order whatever the order here.
  shell.Add(std::make_unique<HistoryPage>());
  shell.Add(settings::NewSettingsWorkspace({}));
  parts.desktop.view().seams.request_restart = settings::RequestRestart;
  static devices::LiveDeviceActions device_actions;
  shell.Add(devices::NewDevicesWorkspace(
      device_actions, {.switch_workspace = devices::SwitchPage,
                       .fingerprint_panel = fingerprintpanel::FingerprintVisualPanel,
                       .fingerprint_section = fingerprintpanel::FingerprintSectionCard}));
  if (parts.client) {
    ViewState& v = parts.desktop.view();
    shell.Add(audit::NewAuditWorkspace({
        .service = audit::NewApiAuditService(*parts.client),
        .open_history =
            [](ViewState& view, const std::string& id) {
              SelectEntry(view, id);
              view.history.inspector = true;
              devices::SwitchPage(view, "history");
            },
    }));
    std::unique_ptr<Workspace> plugin_pages = NewPluginsWorkspace(
        v, plugins::PluginsWorkspaceOptions{.calls = plugins::NewApiPluginCalls(*parts.client)});
    std::weak_ptr<plugins::PluginsModel> model = PluginsWorkspaceModel(*plugin_pages);
    v.seams.open_plugin_settings = [model](ViewState& view, std::string_view id) {
      if (std::shared_ptr<plugins::PluginsModel> m = model.lock()) {
        plugins::OpenPluginSettings(view, *m, id);
      }
    };
    shell.Add(std::move(plugin_pages));
  }

  // Overlays draw in their fixed order whatever the order here.
  shell.AddOverlay(ConfirmOverlay(parts.send_removal));
  shell.AddOverlay(LightweightCloseOverlay());
  shell.AddOverlay(tagging::TagManagerOverlay());
  shell.AddOverlay(pairing::PairingSheetOverlay(device_actions));
}

}  // namespace zuvi::desktopui::mainwindow
