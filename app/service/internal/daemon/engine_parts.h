// The components the service builds around its engine: the plugin host with the configured
// built-in plugins, sync dispatch, which reaches the host's sync backends on every send, the
// audit trail under the profile and the plugin performance tracker, which counts every plugin
// call and hands its samples to the trail.
//
//   engine::Options eo = ...;
//   ZUVI_ASSIGN_OR_RETURN(EngineParts parts, WireEngineParts(cfg, base::RealClock(), eo));
//   engine::Engine::New(ctx, std::move(eo));   // loads the plugins
//
// Thread safety: WireEngineParts is called once, before the engine exists. The parts themselves
// may be used from any thread once the engine is open (see engine/plugins/host.h and
// engine/sync/sync_service.h); they must not be used after the engine is closed.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/service/internal/daemon/relay_auth.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/log.h"
#include "engine/audit/plugin_perf.h"
#include "engine/options.h"
#include "engine/pipeline/cues.h"
#include "engine/plugins/host.h"
#include "engine/sync/sync_service.h"
#include "internal/localconfig/model.h"

namespace zuvi::daemon {

// The host's side of the pipeline (each optional; see engine/pipeline/pipeline.h): whether cues
// are wanted now, what becomes of each cue match, and where a plugin's notice goes.
struct PipelineHooks {
  std::function<bool()> cue_enabled;
  std::function<void(const engine::pipeline::CueMatch&)> on_cue_match;
  std::function<void(std::string_view plugin_id, std::string_view message)> plugin_notice;
};

struct EngineParts {
  std::shared_ptr<engine::plugins::Host> plugins;
  std::shared_ptr<engine::sync::SyncService> sync;
  std::shared_ptr<engine::audittrail::PluginPerfTracker> perf;
  // Why the configured peer-to-peer plugin is not among the plugins; empty when it is, or when
  // the configuration disables it. Once the engine exists, AddUnavailableBackends lists it.
  std::string p2p_unavailable;
  // The relay's credentials; the service tells it the relay settings in force and follows the
  // cloud account's session with it.
  std::shared_ptr<ServiceRelayAuth> relay_auth;
};

// The peer-to-peer session plugin at exe with settings (empty: its defaults), its standard
// error's last lines logged when it ends. A missing or unreadable executable leaves sync between
// devices unavailable (the engine then answers pairing "no peer-to-peer backend is installed"):
// nullopt, logged, and *reason says why.
std::optional<engine::plugins::PluginInstance> P2PInstanceAt(const std::string& exe,
                                                             base::Logger* logger,
                                                             std::string* reason,
                                                             plugin::Config settings = {});

// The built-in content plugins with their settings from cfg (an instance the configuration
// disables is loaded disabled).
std::vector<engine::plugins::PluginInstance> BuiltinInstances(const config::Config& cfg);

// Makes the plugin host over a new pipeline, the sync component with the host as dispatch's
// backend source and the performance tracker, and puts their faces into eo's neighbours; sets
// eo.open_audit. clock times the tracker, the trail and the Lua plugins' calls and must outlive
// the engine. The Lua plugins cfg lists are read from eo.data_dir (ReadLuaPlugins), and so are
// the installed process plugins plugins.order lists (ReadProcessPlugins), after extra. Fails as
// ReadLuaPlugins, ReadProcessPlugins and plugins::Host::New.
// With p2p, the peer-to-peer session plugin beside the running executable is among the plugins
// unless cfg disables it or the executable is missing (then a warning goes to eo.logger and
// p2p_unavailable says why), started with p2p_settings. extra instances are loaded after those.
// cues are the pipeline's cue hooks. Also sets eo's LAN-direct landing folder under eo.data_dir
// (lan_landing.h), and gives the relay transport its credentials (relay_auth.h) over cfg's relay
// settings and the cloud account's session in eo.data_dir.
base::Result<EngineParts> WireEngineParts(
    const config::Config& cfg, base::Clock& clock, engine::Options& eo, bool p2p = true,
    const std::vector<engine::plugins::PluginInstance>& extra = {}, const PipelineHooks& hooks = {},
    const plugin::Config& p2p_settings = {});

// Logs each installed plugin that the engine's load set aside because it did not start, with
// its error (logger may be null). REQUIRES: the engine over parts is open.
void LogSetAsidePlugins(const EngineParts& parts, base::Logger* logger);

// Lists the configured peer-to-peer plugin that could not be started as a sync backend in state
// "unavailable" (a start-up without sync between devices, not a failure). REQUIRES: the engine
// over parts is open.
void AddUnavailableBackends(const EngineParts& parts);

}  // namespace zuvi::daemon
