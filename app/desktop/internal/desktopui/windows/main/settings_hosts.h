// What this desktop offers the settings pages that depend on the operating system: the diagnostic
// archive export through the desktop's save dialog and the logs folder, the notification
// permission of the session bus with the helper's test notification and the desktop's own
// notification settings, and the shortcut permission (which this platform does not have).
//
// Thread safety: the returned functions run on the pages' own threads, each call on its own.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/desktop/internal/desktopui/workspaces/settings/diagnostics.h"
#include "app/desktop/internal/desktopui/workspaces/settings/notifications.h"
#include "app/desktop/internal/desktopui/workspaces/settings/shortcut_permissions.h"
#include "base/context.h"
#include "base/error.h"
#include "platform/desktop_open.h"
#include "platform/file_dialogs.h"

namespace zuvi::desktopui::mainwindow {

// socket: the service's local API, whose state the archive's manifest records; title: the save
// dialog's (translated) title.
settings::DiagnosticsActions DiagnosticsHostActions(std::shared_ptr<platform::FileDialogs> dialogs,
                                                    std::string socket, std::string title);

// The same archive export for the preparing screen, before any main window exists: the desktop's
// save dialog found on first use, titled in the language of each call.
std::function<base::Result<std::string>(const base::Context& ctx, const std::string& lang)>
StartupDiagnosticsExport(std::string socket);

using HelperCall = std::function<base::Status(const base::Context&, std::string_view command)>;

// "supported" while a notification server owns its name on the session bus, else
// "unsupported"; the test goes through the helper, whose notifier shows it (none given: no
// test); the settings open only where this desktop's notification settings program is found.
settings::NotificationActions NotificationHostActions(HelperCall call_helper,
                                                      const platform::DesktopSession& session = {});

// The program and arguments that open this desktop's notification settings; empty when none of
// the known programs is on the search path.
std::vector<std::string> NotificationSettingsCommand(const platform::DesktopSession& session = {});

settings::ShortcutPermissionActions ShortcutPermissionHostActions();

}  // namespace zuvi::desktopui::mainwindow
