// The preferences backup group of the storage page: export the portable preferences into a new
// file, or read a backup, preview every change against the live configuration, confirm, and save
// the whole configuration against the revision the preview was built from.
//
// The files themselves are the host's: two actions it hands over (SettingsHooks::backup) run on a
// worker thread of their own, never on the UI thread.
//
// Thread safety: UI thread only, except the host's actions.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/desktop/internal/desktopui/workspaces/settings/backup_format.h"
#include "app/desktop/internal/desktopui/workspaces/settings/settings.h"

namespace zuvi::desktopui::settings {

inline constexpr int64_t kBackupActionTimeoutMs = 300'000;
inline constexpr std::string_view kBackupToastID = "backup-feedback";

// The page's own state; lives as long as the settings workspace.
struct BackupState {
  bool busy = false;          // an export or read is in flight
  bool confirm_open = false;  // the import confirmation is open
  bool scope_open = false;    // the included/excluded explanation is expanded
  std::optional<BackupPreview> preview;
};

// Starts an export (true) or an import read (false) when nothing else runs.
void RunBackupAction(ViewState& v, const BackupActions& actions,
                     const std::shared_ptr<BackupState>& state, bool export_file);
// Builds the preview of bytes read against the configuration state they are compared with.
void PrepareBackupImport(ViewState& v, BackupState& state, std::string_view bytes,
                         const config::State& current);
// Saves a confirmed preview while the live configuration still has its revision.
void ConfirmBackupImport(ViewState& v, BackupState& state);
// The text a value of key (compact JSON) shows as, translated.
std::string BackupDisplayValue(const ViewState& v, std::string_view key, std::string_view json);

// The group, the preview card and the confirmation, drawn every frame of the storage page.
void BackupGroup(PageFrame& f, const BackupActions& actions,
                 const std::shared_ptr<BackupState>& state);

}  // namespace zuvi::desktopui::settings
