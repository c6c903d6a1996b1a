// Where an action's exported file goes and how it is shown afterwards: the host process may lend
// its own save dialog and show-in-folder (tests and embedders do); otherwise the desktop's save
// dialog asks and the file manager shows the file. Installs the live model's export hooks.
//
// Thread safety: PickExportDestination blocks its caller until the user answers and runs on a
// worker, never the UI thread. RevealExportedFile and InstallExportHooks run on the UI thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "platform/desktop_open.h"
#include "platform/file_dialogs.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::exportaction {

// (dialog title, suggested name, MIME type) → chosen path; "" means cancelled.
using SaveExportFile = std::function<base::Result<std::string>(
    std::string_view title, std::string_view suggested_name, std::string_view mime)>;
using RevealFile = std::function<base::Status(std::string_view path)>;

struct ExportHost {
  SaveExportFile save_export_file;  // empty: the desktop's save dialog
  RevealFile reveal_file;           // empty: the file manager through the checked opener
  // The desktop's dialogs; empty: the system's, made on first use.
  std::shared_ptr<platform::FileDialogs> dialogs;
  platform::DesktopSession session;
};

// The desktop's save dialogs (portal, else zenity), found on their first use, off the UI thread.
std::shared_ptr<platform::FileDialogs> SystemDialogsOnFirstUse();

// The chosen destination ("" when cancelled): the injected answer unchanged, else the dialog's
// with the title, the suggested name proposed and the filters of ExportDialogFilters.
base::Result<std::string> PickExportDestination(const base::Context& ctx, const ExportHost& host,
                                                std::string_view title,
                                                std::string_view suggested_name,
                                                std::string_view mime);

// Shows path selected in its folder; the built-in way refuses a path that no longer exists.
base::Status RevealExportedFile(const ExportHost& host, std::string_view path);

// Sets the live model's export hooks (destination, writer, reveal) from host.
void InstallExportHooks(ViewState& v, ExportHost host);

}  // namespace zuvi::desktopui::exportaction
