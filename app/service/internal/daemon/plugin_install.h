// Copying a plugin from a directory on this computer into the profile (the files of an install).
//
// The request names the directory: repository is its absolute path, path an optional relative
// sub-directory of it, and ref the SHA-256 of the plugin's code (64 hexadecimal digits). A
// directory holding spec.toml is a Lua plugin (lua_plugins.h), one holding plugin.json a process
// plugin (installed_plugins.h). Every file directly in it is copied into the plugin's directory
// in the profile; the code (the Lua script, or the executable) is hashed as it is copied and the
// install is refused when the digest is not ref, so the bytes that run are the bytes that were
// checked. The copy is made in a hidden staging directory and moved into place in one rename,
// and every refusal leaves nothing behind. Building from source and remote repositories are not
// supported.
//
// Replacing an installed plugin keeps the replaced version beside it under a hidden name
// (.previous-<id>, never read as a plugin), the last one only; a rollback swaps the two, so a
// second rollback undoes the first. The configuration (and with it the plugin's settings) stays.
//
// Thread safety: file operations only; two installs of one ID race for the final rename, and the
// loser is refused with conflict.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "internal/localapi/records_services.h"
#include "plugin/plugin.h"

namespace zuvi::daemon {

// The profile's copy of an installed plugin.
struct PlacedPlugin {
  std::string id;
  std::string kind;  // "lua" or "process"
  plugin::Spec spec;
  std::string dir;       // its directory in the profile
  std::string previous;  // a replace: where the replaced version is kept now
  // Takes the copy back out of the profile (for an install refused after the copy); a replaced
  // version goes back into its place.
  void Remove() const;
};

// Checks the request, reads the plugin's declaration and copies it into the profile under
// state_dir, with its installation record naming source (kSourceMarketplace for a catalogue
// entry; empty for a directory named by hand). known tells whether an ID is already taken by a
// plugin of the service (installed, configured or running); such an ID is refused unless replace is
// set. Errors (engine errors): unsupported for build and for a repository that is not an absolute
// path; invalid_argument for a bad path or ref, a directory without a plugin, a bad declaration, a
// settings schema that ReadSettingsSchema refuses (plugin_settings.h), a member that is not a
// regular file or is named installed.json, and "the plugin's SHA-256 is not the one given (ref)"
// when the code does not match ref; the Lua host's error for a script that does not load;
// conflict "plugin <id> is already installed" without replace; invalid_state "plugin <id> is not
// a <kind> plugin installed in this profile, so it cannot be replaced" for replace of a taken ID
// without files of that kind here; unavailable when the profile cannot be written.
base::Result<PlacedPlugin> PlacePlugin(const api::PluginInstallRequest& req,
                                       std::string_view source, std::string_view state_dir,
                                       const std::function<bool(std::string_view id)>& known);

// The name, beside the installed plugin id, of the version its last replace kept.
std::string PreviousDirName(std::string_view id);

// The declaration of the version of id (kind "lua" or "process") kept by the last replace;
// nullopt when none is kept or it cannot be read.
std::optional<plugin::Spec> PreviousPluginSpec(std::string_view state_dir, std::string_view kind,
                                               std::string_view id);

// Swaps the installed plugin id with its kept previous version. invalid_state "the plugin has no
// previous version"; unavailable when the profile cannot be written (nothing moved stays moved).
base::Status RollBackPlugin(std::string_view state_dir, std::string_view kind, std::string_view id);

}  // namespace zuvi::daemon
