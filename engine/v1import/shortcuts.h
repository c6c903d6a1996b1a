// The previous version's keyboard shortcut overrides, quick-panel switch and double-tap modifier,
// carried into the target profile's config.toml (desktop.shortcuts, desktop.quick_panel_double_tap)
// without replacing a shortcut the configuration already has.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "engine/v1import/report.h"

namespace zuvi::v1migration {

struct LegacyShortcutSettings {
  std::map<std::string, base::json::Value> bindings;  // action ID -> undecoded value
  std::optional<bool> enabled;                        // the quick panel switch
  std::string modifier;                               // double-tap modifier, empty when absent
};

// desktop-settings.json, else settings.json, of the source root; neither gives empty settings.
base::Result<LegacyShortcutSettings> ReadLegacyShortcuts(const std::string& source_root);

// Writes the shortcuts into target/config.toml; sets shortcuts_imported and raises
// shortcuts_skipped. Errors end the shortcut import (the run counts one preference failure).
base::Status ImportShortcuts(const std::string& source_root, const std::string& target,
                             Report& report);

}  // namespace zuvi::v1migration
