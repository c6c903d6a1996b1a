// The plugins the user installed in the profile. A Lua plugin lives in plugins/lua/<id>/
// (lua_plugins.h); a process plugin in plugins/process/<id>/ under the state directory, with the
// files it was installed with, among them its manifest plugin.json:
//
//   {"executable": "my-plugin",       # a file of this directory
//    "args": ["scenario.json"],       # optional; the process runs in this directory
//    "spec": {...}}                   # the declaration the process must announce (wire form)
//
// and installed.json, which the service writes at installation:
//
//   {"sha256": "<64 hex digits>", "repository": "<where it was installed from>",
//    "source": "marketplace"}             # left out for a plugin not taken from the catalogue
//
// The executable only ever runs as a copy whose SHA-256 equals that pin (pluginproc staging), so
// a file changed after installation is refused at start. A process plugin is loaded when
// plugins.order lists its ID; its settings and failure policy come from the configuration.
//
// Thread safety: reads files only; may be called from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/fs.h"
#include "base/log.h"
#include "base/rooted_dir.h"
#include "engine/plugins/instance.h"
#include "internal/localconfig/model.h"
#include "plugin/plugin.h"

namespace zuvi::daemon {

inline constexpr std::string_view kProcessPluginsDir = "plugins/process";
inline constexpr std::string_view kProcessManifestFile = "plugin.json";
inline constexpr std::string_view kInstallRecordFile = "installed.json";

struct ProcessManifest {
  std::string executable;
  std::vector<std::string> args;
  plugin::Spec spec;
};

inline constexpr std::string_view kSourceMarketplace = "marketplace";
inline constexpr std::string_view kSourceLocal = "local";

struct InstallRecord {
  std::string sha256;
  std::string repository;
  std::string source;  // kSourceMarketplace, or empty: a directory named by hand
};

// The member name of a plugin's directory dir (shown names dir in errors), at most max_bytes;
// invalid_argument "cannot read <shown>/<name>: <reason>" or "... is not a regular file".
base::Result<std::string> ReadPluginMember(base::RootedDir& dir, std::string_view name,
                                           std::string_view shown, size_t max_bytes);

// The manifest in dir (shown names dir in errors). invalid_argument "process plugin: <reason>"
// for a manifest that is not JSON of that form, an executable that is not a plain file name or a
// declared ID that is not a valid plugin ID of the user's.
base::Result<ProcessManifest> ReadProcessManifest(base::RootedDir& dir, std::string_view shown);

// The installation record in dir; invalid_argument when it is missing or unreadable.
base::Result<InstallRecord> ReadInstallRecord(base::RootedDir& dir, std::string_view shown);

// The record's file form.
base::Result<std::string> InstallRecordText(const InstallRecord& record);

// The instance of the process plugin installed as id, configured by cfg. not_found "process plugin
// <id> is not installed" when it has no directory; the manifest's and the record's errors.
base::Result<engine::plugins::PluginInstance> InstalledProcess(const config::Config& cfg,
                                                               std::string_view state_dir,
                                                               std::string_view id);

// The engine's own checks of a process plugin's declaration (engine::plugins::ValidateSpec, with
// the proxy the engine would run it through), made without starting anything: what the engine
// refuses here would keep every start from loading the plugins.
base::Status CheckProcessDeclaration(const plugin::Spec& spec);

// Starts the program of the process plugin instance inst once, up to the host handshake, and
// ends it (pluginproc::TryLaunch): what a start would meet in the program itself (the
// executable, the interpreter its "#!" line names, the declaration it announces) is found before
// the plugin is accepted. invalid_argument "the plugin's program does not start: <cause>".
base::Status TryProcessPlugin(const base::Context& ctx,
                              const engine::plugins::PluginInstance& inst);

// Makes the process of inst leave the last lines of its standard error in logger when it ends
// (a plugin's standard error is its only word on why it failed). logger may be null.
void LogStderrTail(engine::plugins::PluginInstance& inst, base::Logger* logger);
// Has the process plugin's failed starts that its host tries again (or gives up on) logged with
// their cause, when logger is given.
void LogStartFailures(engine::plugins::PluginInstance& inst, base::Logger* logger);

// The installed process plugins plugins.order lists, in that order, except the IDs of skip (the
// embedder's own instances); one the configuration disables is loaded disabled. An ID without a
// plugins/process/ directory is not one of them. One whose declaration CheckProcessDeclaration
// refuses is left out and handed to refused (the start goes on without it); the first installed
// plugin that cannot be read fails the whole list. Each is set aside by the engine's load when
// it fails to start (engine::plugins::PluginInstance::set_aside_on_failure).
base::Result<std::vector<engine::plugins::PluginInstance>> ReadProcessPlugins(
    const config::Config& cfg, std::string_view state_dir, const std::set<std::string>& skip,
    const std::function<void(std::string_view id, const base::Error& why)>& refused = {});

// Every plugin installed in the profile, listed in the configuration or not, sorted by ID; kind is
// "lua" or "process". Directories that cannot be read are left out. source is kSourceMarketplace
// for a plugin installed from a catalogue entry, else kSourceLocal (a Lua plugin placed in the
// profile by hand has no installation record).
struct InstalledPlugin {
  std::string id;
  std::string kind;
  plugin::Spec spec;
  std::string source = std::string(kSourceLocal);
  std::string repository;
};
std::vector<InstalledPlugin> ListInstalledPlugins(std::string_view state_dir);

// The directory of an installed plugin of kind ("lua" or "process"), relative to the state
// directory.
std::string InstalledPluginDir(std::string_view kind, std::string_view id);

}  // namespace zuvi::daemon
