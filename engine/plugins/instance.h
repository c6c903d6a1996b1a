// The configured plugin instances the plugin host loads: in-process plugin objects, external
// plugin processes and Lua scripts, and the ID rules they follow.
//
// Thread safety: plain values (the plugin objects they point at guard themselves).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/pluginproc/options.h"
#include "plugin/plugin.h"

namespace zuvi::engine::plugins {

// Longest plugin, instance and action IDs.
inline constexpr size_t kMaxPluginIDBytes = 128;
inline constexpr size_t kMaxActionIDBytes = 64;

// IDs only built-in instances may use.
inline constexpr std::string_view kBuiltinP2P = "builtin.p2p";
inline constexpr std::string_view kBuiltinPreview = "builtin.preview";
inline constexpr std::string_view kBuiltinSecurity = "builtin.security";
inline constexpr std::string_view kBuiltinClassify = "builtin.classify";
inline constexpr std::string_view kBuiltinText = "builtin.text";
inline constexpr std::string_view kBuiltinExport = "builtin.export";

inline constexpr std::string_view kSyncBackendCapability = "sync_backend";

// An external plugin executable, run by the process plugin host.
struct PluginProcess {
  std::string path;
  std::string sha256;
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::string dir;    // the plugin's data directory; empty for a sync backend (the engine's)
  plugin::Spec spec;  // what the process must declare; also the declaration that is validated
  pluginproc::Options options;
  bool relay_bridges = false;  // a peer transport that carries the relay bridges
};

// One configured plugin instance.
struct PluginInstance {
  std::string id;                          // empty: the plugin's declared ID
  std::shared_ptr<plugin::Plugin> plugin;  // an in-process plugin, or
  std::optional<PluginProcess> process;    // an external process built by the loader
  plugin::Config config;
  bool disabled = false;  // validated and its ID reserved, never started
  bool image_files_as_images = false;
  std::vector<std::string> events;  // empty: every event of each capability
  bool builtin = false;             // one of the embedding host's own instances
  std::string on_error;             // "", "continue" or "block_sync"
  // A failed Init or Start sets the instance aside (Host::SetAside names it with the failure) and
  // the load goes on without it, instead of failing: for plugins the user added, which must not
  // keep the engine from starting.
  bool set_aside_on_failure = false;
};

// A Lua plugin description; it becomes an instance whose ID is its declared ID.
struct LuaPluginSpec {
  std::string id;
  std::string version;
  int64_t api_version = 0;
  std::vector<std::string> capabilities;
  std::string processor_stage;
  std::string source;
  plugin::Config config;
  bool disabled = false;
  std::vector<std::string> events;
  std::string on_error;
  int64_t memory_limit = 0;  // bytes the script may hold; zero: the Lua host's default
};

// The instance ID: id, else the declared ID of the plugin object, else of the process's spec.
std::string InstanceID(const PluginInstance& inst);

// What the process plugin host runs for proc in the data directory dir, with the events the
// instance subscribes to.
pluginproc::Spec ProcessSpec(const PluginProcess& proc, std::string dir,
                             std::vector<std::string> events);

// At most 128 bytes of "^[a-z][a-z0-9]*(\.[a-z][a-z0-9_-]*)+$".
bool ValidPluginID(std::string_view id);
// At most 64 bytes of "^[a-z][a-z0-9_-]*$".
bool ValidActionID(std::string_view id);

bool Declares(const plugin::Spec& spec, std::string_view capability);

// A declaration that live start, stop and replacement accept: only actions and enrichers, or a
// single object-store sync backend with external channels.
bool LiveCapable(const plugin::Spec& spec);

}  // namespace zuvi::engine::plugins
