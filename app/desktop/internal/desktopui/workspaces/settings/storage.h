// The storage page's own groups: the app storage limit and the received-files folder, the local
// data folder and the previous version's import, and the received-file cache's usage.
//
// Thread safety: UI thread only; the service read and the folder opening run as live-model jobs.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopkit/forms.h"
#include "app/desktop/internal/desktopui/workspaces/settings/settings.h"

namespace zuvi::desktopui::settings {

inline constexpr int64_t kStorageUsageTimeoutMs = 5'000;
inline constexpr int64_t kStorageOpenTimeoutMs = 15'000;

struct StorageState {
  bool requested = false, loaded = false, loading = false;
  int64_t stored_bytes = 0, reserved_bytes = 0;
  int file_count = 0, held_count = 0;
  std::string message;  // the last usage failure (untranslated); empty after a success
  bool opening = false;
  std::string open_message;
  uint64_t seen_clears = 0;  // the live model's clear count when the usage was last read
};

// The storage limit items: 1, 2, 4 (the default, also for 0) and 8 GiB, plus the current value
// when it is none of them.
std::vector<desktopkit::SelectItem> StorageLimitItems(const ViewState& v, int64_t current);

using OpenDirectory = std::function<base::Status(const base::Context&)>;

void RefreshStorageUsage(ViewState& v, const std::shared_ptr<StorageState>& state);
void OpenStorageDirectory(ViewState& v, const OpenDirectory& open,
                          const std::shared_ptr<StorageState>& state);

void StorageBudgetGroup(PageFrame& f);
void StorageLocalDataGroup(PageFrame& f, const OpenDirectory& open,
                           const std::shared_ptr<StorageState>& state);
void StorageCacheGroup(PageFrame& f, const std::shared_ptr<StorageState>& state);

// Fills the storage page's group hooks that the host left empty with this package's groups,
// sharing one usage state (whose failure marks the sidebar item).
void InstallStorageGroups(SettingsHooks& hooks);

}  // namespace zuvi::desktopui::settings
