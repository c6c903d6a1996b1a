// The portable preferences backup: a small JSON document carrying the device-independent
// preferences of the configuration, its writer, its strict reader (versions 1 and 2) and the
// comparison that feeds the import preview. Nothing here touches files.
//
// Thread safety: pure functions of their arguments.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "internal/localconfig/model.h"
#include "internal/localconfig/state.h"

namespace zuvi::desktopui::settings {

inline constexpr std::string_view kBackupFormat = "zuvi-portable-preferences";
inline constexpr int kBackupVersion = 2;
inline constexpr size_t kBackupMaxBytes = 262144;

// One differing preference: its key and the compact JSON text of the current and imported values.
struct BackupChange {
  std::string key, before, after;
  friend bool operator==(const BackupChange&, const BackupChange&) = default;
};

struct BackupPreview {
  config::Config config;              // the whole configuration as it will be saved
  std::string revision;               // the revision it was computed from
  std::vector<BackupChange> changes;  // sorted by key
};

// The backup of cfg's portable preferences (ends with one line feed), or an error.
base::Result<std::string> EncodePortableSettings(const config::Config& cfg);
// What importing bytes into the current configuration would change.
base::Result<BackupPreview> PreviewPortableSettings(std::string_view bytes,
                                                    const config::State& current);

}  // namespace zuvi::desktopui::settings
