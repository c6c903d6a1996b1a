#include "app/desktop/internal/desktopui/windows/main/workspaces.h"
#include "app/desktop/internal/desktopui/live/live_selection.h"

#include <map>
#include <memory>
#include <vector>

#include "app/desktop/internal/cliinstall/cliinstall.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/clear_history.h"
#include "app/desktop/internal/desktopui/live/live_operations.h"
#include "app/desktop/internal/desktopui/widgets/previews/cards.h"
#include "app/desktop/internal/desktopui/windows/main/announcementfeed/feed.h"
#include "app/desktop/internal/desktopui/windows/main/exportaction/audit_exporter.h"
#include "app/desktop/internal/desktopui/windows/main/exportaction/export_host.h"
#include "app/desktop/internal/desktopui/windows/main/settings_hosts.h"
#include "app/desktop/internal/desktopui/workspaces/about/dialogs.h"
#include "app/desktop/internal/desktopui/workspaces/about/page.h"
#include "app/desktop/internal/desktopui/workspaces/about/version.h"
#include "app/desktop/internal/desktopui/workspaces/audit/perf_view.h"
#include "app/desktop/internal/desktopui/workspaces/audit/workspace.h"
#include "app/desktop/internal/desktopui/workspaces/devices/fingerprintpanel/panel.h"
#include "app/desktop/internal/desktopui/workspaces/devices/live_actions.h"
#include "app/desktop/internal/desktopui/workspaces/devices/live_devices.h"
#include "app/desktop/internal/desktopui/workspaces/devices/pairing/sheet.h"
#include "app/desktop/internal/desktopui/workspaces/devices/workspace.h"
#include "app/desktop/internal/desktopui/workspaces/history/actionresult/dialog.h"
#include "app/desktop/internal/desktopui/workspaces/history/actionresult/links.h"
#include "app/desktop/internal/desktopui/workspaces/history/actionresult/result_actions.h"
#include "app/desktop/internal/desktopui/workspaces/history/page/history_page.h"
#include "app/desktop/internal/desktopui/workspaces/history/sending/history_dock.h"
#include "app/desktop/internal/desktopui/workspaces/history/sending/send.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/commands.h"
#include "app/desktop/internal/desktopui/workspaces/history/tagging/tag_manager.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/installs.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/plugin_images.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/workspace.h"
#include "app/desktop/internal/desktopui/workspaces/settings/cloudaccount/hooks.h"
#include "app/desktop/internal/desktopui/workspaces/settings/cloudaccount/page.h"
#include "app/desktop/internal/desktopui/workspaces/settings/externalapi/lan_address.h"
#include "app/desktop/internal/desktopui/workspaces/settings/externalapi/page.h"
#include "app/desktop/internal/desktopui/workspaces/settings/externalapi/secret_clipboard.h"
#include "app/desktop/internal/desktopui/workspaces/settings/requests.h"
#include "app/desktop/internal/desktopui/workspaces/settings/settings.h"
#include "app/desktop/internal/desktopui/workspaces/settings/shortcuteditor/page.h"
#include "app/desktop/internal/hostfiles/hostfiles.h"
#include "internal/localpaths/localpaths.h"
#include "internal/quickopen/quickopen.h"
#include "platform/file_dialogs.h"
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

// The preferences backup goes through the desktop's file dialogs, written and read by the host's
// confined file functions.
settings::BackupActions BackupFileActions(std::shared_ptr<platform::FileDialogs> dialogs) {
  static const std::vector<platform::FileFilter> kJson = {{"JSON", {"json"}}};
  return {
      .export_file = [dialogs](const base::Context& ctx, const std::string& title,
                               const std::string& bytes) -> base::Result<std::string> {
        ZUVI_ASSIGN_OR_RETURN(
            std::string path,
            dialogs->Save(ctx,
                          {.title = title,
                           .default_name = hostfiles::DefaultBackupName(base::RealClock().Now()),
                           .filters = kJson}));
        if (path.empty()) return std::string();
        return hostfiles::WritePortableSettingsBackup(
            ctx, path, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
      },
      .read_file = [dialogs](const base::Context& ctx,
                             const std::string& title) -> base::Result<std::optional<std::string>> {
        ZUVI_ASSIGN_OR_RETURN(std::vector<std::string> chosen,
                              dialogs->Open(ctx, {.title = title, .filters = kJson}));
        if (chosen.empty()) return std::optional<std::string>();
        ZUVI_ASSIGN_OR_RETURN(std::string bytes,
                              hostfiles::ReadPortableSettingsBackup(ctx, chosen));
        return std::optional<std::string>(std::move(bytes));
      },
  };
}

base::Status OpenDataDirectory(const base::Context& ctx) {
  ZUVI_RETURN_IF_ERROR(ctx.Err());
  ZUVI_ASSIGN_OR_RETURN(std::string dir, localpaths::ResolveDir());
  return hostfiles::OpenProfileDirectory(dir);
}

// The token is copied with the hint that keeps it out of clipboard histories.
settings::PageHook ExternalAPIPage(const WindowParts& parts,
                                   std::shared_ptr<externalapi::SecretClipboard> secret) {
  return externalapi::ExternalAPIPageHook(
      std::make_shared<externalapi::ExternalAPISettingsState>(),
      {.tokens =
           parts.client ? externalapi::ApiTokenCalls(*parts.client) : externalapi::TokenCalls{},
       .copy_secret = [secret](std::string_view text) { return secret->Copy(text); },
       .lan_address = externalapi::DetectLANIPv4});
}

// The settings' "open the quick panel" button: the window's opener, when the host gave one.
std::function<void()> QuickPanelOpenerHook(ViewState& v) {
  if (!v.commands.Has<cmd::OpenQuickPanel>()) return nullptr;
  return [&v] { v.commands.Run<cmd::OpenQuickPanel>(); };
}

}  // namespace

void RegisterWorkspaces(shell::Shell& shell, const WindowParts& parts) {
  // One set of desktop file dialogs for the exports and the backups, found on first use.
  std::shared_ptr<platform::FileDialogs> dialogs = exportaction::SystemDialogsOnFirstUse();
  // The announcement card every sidebar shows, and its detail sheet among the overlays.
  auto feed = std::make_shared<announcementfeed::AnnouncementFeed>();
  announcementfeed::SetDismissedAnnouncements(*feed, parts.host.dismissed_announcements,
                                              parts.host.dismiss_announcement);
  feed->target = [](const std::string& update_channel) {
    std::string version = about::AboutVersionParts("", "").version;
    return announcementfeed::FeedTarget{
        .version = version, .channel = about::ParseAboutChannel(version, update_channel)};
  };
  SidebarAnnouncementHook announcement = [feed](gui::Ui& ui, ViewState& v,
                                                const desktopkit::Kit& kit) {
    return announcementfeed::SidebarAnnouncement(feed, ui, v, kit.Dark);
  };
  // One line per workspace; the rail shows them in the order of their places whatever the order
  // here.
  shell.Add(std::make_unique<history::HistoryPage>(announcement));
  parts.desktop.view().commands.Handle<cmd::LoadOperations>(LoadOperations);
  auto cloud = std::make_shared<cloudsettings::CloudAccountState>();
  cloudsettings::AddBusyWake(parts.desktop.view(), cloud);
  auto shortcut_state = std::make_shared<settings::ShortcutSettingsState>();
  settings::SetShortcutPermissionActions(*shortcut_state, ShortcutPermissionHostActions());
  auto notifications = std::make_shared<settings::NotificationState>();
  // Secrets (the access token, the pairing ticket) never go through the window's clipboard.
  auto secret = std::make_shared<externalapi::SecretClipboard>(parts.host.display);
  parts.desktop.view().commands.Handle<cmd::CopySecret>(
      [secret](std::string_view text) { return secret->Copy(text); });
  settings::BindNotificationActions(*notifications,
                                    NotificationHostActions(parts.host.call_helper));
  std::map<std::string, settings::PageHook, std::less<>> pages = {
      {"shortcuts",
       shortcuteditor::ShortcutEditorPage(settings::WaylandExportRowHook(shortcut_state))},
      {"cloud", cloudsettings::CloudPageHook(cloud)},
      {"notifications", settings::NotificationsPageHook(notifications)},
      {"external-api", ExternalAPIPage(parts, secret)},
      {"about", about::AboutPageHook()},
  };
  if (parts.client) {
    pages["diagnostics"] = settings::DiagnosticsPageHook(settings::NewDiagnosticsState(
        settings::NewApiDiagnosticsService(*parts.client),
        DiagnosticsHostActions(dialogs, parts.host.socket,
                               Tr(parts.desktop.view(), "导出诊断日志"))));
  }
  shell.Add(settings::NewSettingsWorkspace({
      .pages = std::move(pages),
      .shortcut_permission = settings::ShortcutPermissionHook(shortcut_state),
      .cloud = cloudsettings::CloudAccountHooks(cloud),
      .announcement = [announcement](gui::Ui& ui, ViewState& v,
                                     const desktopkit::Kit& kit) -> std::pair<gui::El, bool> {
        bool drew = false;
        gui::El el = ui.Box("card");
        el.Children([&] { drew = announcement(ui, v, kit); });
        return {el, drew};
      },
      .quick_panel_shortcut_status = parts.host.quick_shortcut_status,
      .retry_quick_panel_shortcut = parts.host.retry_quick_shortcut,
      .open_quick_panel = QuickPanelOpenerHook(parts.desktop.view()),
      .clearing_history = [](const ViewState& v) { return v.live && v.live->clearing_history; },
      .cli = CliActionsOfThisProgram(),
      .backup = BackupFileActions(dialogs),
      .open_data_directory = OpenDataDirectory,
      .clipboard_unavailable = parts.host.clipboard_unavailable,
  }));
  parts.desktop.view().commands.Handle<cmd::ClearAllHistory>(ClearAllHistory);
  parts.desktop.view().commands.Handle<cmd::RequestRestart>(settings::RequestRestart);
  settings::InstallSettingsCommands(parts.desktop.view());
  static devices::LiveDeviceActions device_actions;
  auto channel_pictures = std::make_shared<plugins::PluginPictures>();
  InstallDevicesCommands(parts.desktop.view());
  history::InstallHistoryCommands(parts.desktop.view());
  sending::InstallDockCommands(parts.desktop.view());
  shell.Add(devices::NewDevicesWorkspace(
      device_actions, {.switch_workspace = devices::SwitchPage,
                       .sidebar_announcement = announcement,
                       .fingerprint_panel = fingerprintpanel::FingerprintVisualPanel,
                       .fingerprint_section = fingerprintpanel::FingerprintSectionCard,
                       .sync_plugin_image = [channel_pictures](gui::Ui& ui, const ViewState& v,
                                                               std::string_view id, float size) {
                         channel_pictures->Bind(ui);
                         return plugins::SyncPluginImage(v, *channel_pictures, id, size);
                       }}));
  WorkspaceCommands& commands = parts.desktop.view().commands;
  if (!commands.Has<cmd::OpenExternalURL>()) {
    commands.Handle<cmd::OpenExternalURL>(
        [](std::string_view url) { return actionresult::OpenExternalURL(nullptr, url); });
  }
  commands.Handle<cmd::FocusHistoryItem>(actionresult::FocusHistoryItem);
  // A plugin's file or folder to open, only once it passed the checks of its kind.
  commands.Handle<cmd::HostOpen>([](std::string_view target, std::string_view value) {
    return quickopen::ExecuteOpenEffect(target, value);
  });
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
                                                        .now_ms =
                                                            [core] {
                                                              std::shared_ptr<LiveCore> c =
                                                                  core.lock();
                                                              return c ? c->Now() : int64_t{0};
                                                            }}),
        .perf = audit::NewPerfHooks(
            std::make_shared<audit::PerfModel>(audit::NewApiPerfService(*parts.client))),
        .resend =
            [](ViewState& view, const std::string& id) {
              sending::StartHistorySend(view, id, "all", "", Operation{});
            },
        .copy_text =
            [](gui::Ui& ui, ViewState& view, const std::string& text, const std::string& success) {
              previews::CopyPreviewText(ui, view, {}, text, success);
            },
        .open_history =
            [](ViewState& view, const std::string& id) {
              SelectEntry(view, id);
              view.commands.Run<cmd::OpenHistoryInspector>(view);
              devices::SwitchPage(view, "history");
            },
    }));
    std::unique_ptr<Workspace> plugin_pages = NewPluginsWorkspace(
        v, plugins::PluginsWorkspaceOptions{.calls = plugins::NewApiPluginCalls(*parts.client),
                                            .sidebar_announcement = announcement});
    std::weak_ptr<plugins::PluginsModel> model = PluginsWorkspaceModel(*plugin_pages);
    v.commands.Handle<cmd::OpenPluginSettings>([model](ViewState& view, std::string_view id) {
      if (std::shared_ptr<plugins::PluginsModel> m = model.lock()) {
        plugins::OpenPluginSettings(view, *m, id);
      }
    });
    shell.Add(std::move(plugin_pages));
  }

  // The overlays, bottom first: each takes its layer from its place in this list.
  std::vector<Overlay> overlays;
  overlays.push_back(pairing::PairingSheetOverlay(device_actions));
  overlays.push_back(tagging::TagManagerOverlay());
  overlays.push_back(actionresult::ActionResultOverlay());
  overlays.push_back(ConfirmOverlay(parts.send_removal));
  overlays.push_back(about::AboutOverlay());
  overlays.push_back(LightweightCloseOverlay());
  overlays.push_back(Overlay{
      .key = "announcement-detail",
      .draw =
          [feed](gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit) {
            announcementfeed::AnnouncementDetailSheet(feed, ui, v, kit.Dark);
          },
      .modal = [feed](const ViewState&) { return announcementfeed::AnnouncementDetailOpen(*feed); },
  });
  overlays.push_back(settings::WaylandShortcutsOverlay(shortcut_state));
  for (size_t i = 0; i < overlays.size(); ++i) {
    overlays[i].layer = static_cast<int>(i);
    shell.AddOverlay(std::move(overlays[i]));
  }
}

}  // namespace zuvi::desktopui::mainwindow
