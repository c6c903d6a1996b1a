#include "app/desktop/internal/desktopui/mainwindow/workspaces.h"

#include <memory>

#include "app/desktop/internal/cliinstall/cliinstall.h"
#include "app/desktop/internal/desktopui/actionresult/dialog.h"
#include "app/desktop/internal/desktopui/actionresult/links.h"
#include "app/desktop/internal/desktopui/actionresult/result_actions.h"
#include "app/desktop/internal/desktopui/audit/workspace.h"
#include "app/desktop/internal/desktopui/devices/live_actions.h"
#include "app/desktop/internal/desktopui/devices/workspace.h"
#include "app/desktop/internal/desktopui/exportaction/audit_exporter.h"
#include "app/desktop/internal/desktopui/exportaction/export_host.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/mainwindow/history_page.h"
#include "app/desktop/internal/desktopui/plugins/installs.h"
#include "app/desktop/internal/desktopui/plugins/workspace.h"
#include "app/desktop/internal/desktopui/settings/requests.h"
#include "app/desktop/internal/desktopui/settings/settings.h"
#include "app/desktop/internal/desktopui/shared.h"
#include "app/desktop/internal/desktopui/tagging/tag_manager.h"
#include "platform/paths.h"

namespace zuvi::desktopui::mainwindow {
namespace {

// The command-line tools page installs the tools that sit beside this program's executable.
settings::CliActions CliActionsOfThisProgram() {
  base::Result<std::string> exe = platform::ExecutablePath();
  if (!exe) return {};
  auto installer = std::make_shared<const cliinstall::Installer>(*exe);
  return {
      .read = [installer](const base::Context& ctx) { return installer->Read(ctx); },
      .install = [installer](const base::Context& ctx) { return installer->Install(ctx); },
      .remove = [installer](const base::Context& ctx) { return installer->Remove(ctx); },
  };
}

}  // namespace

void RegisterWorkspaces(shell::Shell& shell, const WindowParts& parts) {
  // One line per workspace; the rail shows them in its own order whatever the order here.
  shell.Add(std::make_unique<HistoryPage>());
  shell.Add(settings::NewSettingsWorkspace({.cli = CliActionsOfThisProgram()}));
  parts.desktop.view().seams.request_restart = settings::RequestRestart;
  static devices::LiveDeviceActions device_actions;
  shell.Add(
      devices::NewDevicesWorkspace(device_actions, {.switch_workspace = devices::SwitchPage}));
  ViewState& view = parts.desktop.view();
  if (!view.seams.open_external_url) {
    view.seams.open_external_url = [](std::string_view url) {
      return actionresult::OpenExternalURL(nullptr, url);
    };
  }
  view.seams.focus_history_item = actionresult::FocusHistoryItem;
  // One set of desktop save dialogs for the history's and the audit's exports.
  std::shared_ptr<platform::FileDialogs> dialogs = exportaction::SystemDialogsOnFirstUse();
  exportaction::InstallExportHooks(parts.desktop.view(),
                                   {.save_export_file = parts.host.save_export_file,
                                    .reveal_file = parts.host.reveal_file,
                                    .dialogs = dialogs});
  if (parts.client) {
    ViewState& v = parts.desktop.view();
    std::weak_ptr<LiveCore> core = v.live->core;
    shell.Add(audit::NewAuditWorkspace({
        .service = audit::NewApiAuditService(*parts.client),
        .exporter = exportaction::NewAuditFileExporter({.client = *parts.client,
                                                        .dialogs = dialogs,
                                                        .title = Tr(v, "导出审计日志"),
                                                        .now_ms =
                                                            [core] {
                                                              std::shared_ptr<LiveCore> c =
                                                                  core.lock();
                                                              return c ? c->Now() : int64_t{0};
                                                            }}),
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
  shell.AddOverlay(actionresult::ActionResultOverlay());
}

}  // namespace zuvi::desktopui::mainwindow
