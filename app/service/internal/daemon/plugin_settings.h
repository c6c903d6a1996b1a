// The settings of an installed plugin: the schema it ships in its directory and the values the
// configuration keeps for it (plugins.instances."<id>".config).
//
// The schema is the file settings.schema.json beside the plugin's declaration. A process plugin
// declares its digest (settings_sha256 of its spec, which the process also announces), and the
// file's SHA-256 must be that digest; a Lua plugin's declaration has no digest, so its file is
// taken as it is. A plugin without the file has no settings.
//
// Secrets are the schema's write-only properties. Their stored values are never read back: the
// state names them in secrets instead. An edit that leaves a secret out keeps the stored value,
// a null clears it, any other value replaces it.
//
// The settings revision is the SHA-256 of the stored values in canonical form, so any change of
// them (through this edit or the configuration file) makes an older edit stale.
//
// Thread safety: pure functions and file reads; may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/service/internal/daemon/installed_plugins.h"
#include "base/error.h"
#include "base/fs.h"
#include "base/rooted_dir.h"
#include "internal/localapi/records_services.h"
#include "plugin/plugin.h"
#include "plugin/settings/settings.h"

namespace zuvi::daemon {

inline constexpr std::string_view kSettingsSchemaFile = "settings.schema.json";

// The settings schema of the plugin in dir (shown names dir in errors), declared by spec; nullopt
// when it has none. kind is "lua" or "process". invalid_argument when the file is missing for a
// declared digest, is not a regular file, does not match the digest (or a process plugin declares
// none), or is not a valid schema (the settings package's message).
base::Result<std::optional<plugin::settings::Definition>> ReadSettingsSchema(
    base::RootedDir& dir, std::string_view shown, std::string_view kind, const plugin::Spec& spec);

// The settings schema of the plugin p installed under state_dir; nullopt when it ships none.
// unavailable when its directory cannot be opened; otherwise as ReadSettingsSchema.
base::Result<std::optional<plugin::settings::Definition>> InstalledSettingsSchema(
    std::string_view state_dir, const InstalledPlugin& p);

// The revision of the stored values.
std::string SettingsRevision(const plugin::Config& stored);

// The state a settings form loads: the schema, the stored values without secrets, the secrets
// that hold a value (by JSON Pointer), the revision; restart_required is left false.
api::PluginSettings SettingsState(const plugin::settings::Definition& def,
                                  const plugin::Config& stored);

// Whether the stored values do not yet satisfy the schema (a required setting is missing, say).
bool NeedsSettings(const plugin::settings::Definition& def, const plugin::Config& stored);

// The values to store for an edit of the whole value object (JSON text), with the secrets
// merged in as described above. invalid_argument with the settings package's message ("settings:
// <code> at <path>") when the values are not an object or do not satisfy the schema.
base::Result<plugin::Config> ApplySettingsEdit(const plugin::settings::Definition& def,
                                               const plugin::Config& stored,
                                               std::string_view values);

}  // namespace zuvi::daemon
