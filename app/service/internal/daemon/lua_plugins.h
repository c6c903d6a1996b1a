// The user's Lua plugins as the configuration lists them. Each ID of plugins.lua names its own
// directory plugins/lua/<id>/ under the profile's state directory, which holds spec.toml (the
// plugin's declaration) and the script that file names:
//
//   id = "me.tagger"              # the ID the configuration lists
//   version = "1.0.0"
//   api_version = 1
//   capabilities = ["processor"]  # "processor", "action", "observer"
//   processor_stage = "annotate"  # optional
//   events = ["clipboard.captured"]  # optional; empty: every event of each capability
//   script = "main.lua"           # optional, default "main.lua"; a file of this directory
//
// Both files are read beneath plugins/lua/: an ID that is not a plugin ID, a script name that is
// not a plain file name and a link that leads out of the plugin's directory are refused. The
// instance's settings (plugins.instances."<id>".config) and failure policy come from the
// configuration, never from the plugin's directory.
//
// Thread safety: reads files only; may be called from any thread.
#pragma once

#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fs.h"
#include "base/rooted_dir.h"
#include "engine/plugins/instance.h"
#include "internal/localconfig/model.h"
#include "plugin/plugin.h"

namespace zuvi::daemon {

// Where the Lua plugins live, relative to the state directory.
inline constexpr std::string_view kLuaPluginsDir = "plugins/lua";
inline constexpr std::string_view kLuaSpecFile = "spec.toml";
inline constexpr std::string_view kDefaultLuaScript = "main.lua";

// One description per ID of cfg.plugins.lua, in that order. The first plugin that cannot be read
// fails the whole list with an engine error naming it: not_found "Lua plugin <id> is not
// installed (<path> is missing)", invalid_argument "Lua plugin <id>: <reason>" for a bad ID,
// declaration or script name. The scripts themselves are compiled later, by the plugin host.
base::Result<std::vector<engine::plugins::LuaPluginSpec>> ReadLuaPlugins(
    const config::Config& cfg, std::string_view state_dir);

// The declaration and script of the Lua plugin in dir, as ReadLuaPlugins reads each (without its
// configured settings); shown names dir in errors. The declared ID must be id, or, with id empty,
// any valid plugin ID. *script receives the script's file name.
base::Result<engine::plugins::LuaPluginSpec> ReadLuaPluginDir(base::RootedDir& dir,
                                                              std::string_view id,
                                                              std::string_view shown,
                                                              std::string* script);

// The declaration a Lua plugin description makes, as the plugin list reports it.
plugin::Spec LuaDeclaration(const engine::plugins::LuaPluginSpec& lua);

// A file name of a plugin's own directory: no separators, nothing hidden, no "." or "..".
bool PlainFileName(std::string_view name);

}  // namespace zuvi::daemon
