// The engine's plugin host: turns the configured plugin instances (in-process objects, external
// processes, Lua scripts) into running plugins at engine creation, registers their capabilities
// with the content pipeline, sets up sync-backend instances as plugin backends with their store
// bindings and directories, and closes everything in reverse load order at finalization. While
// the engine runs it restarts process plugins, reloads Lua plugins and starts, stops and
// replaces external plugins live.
//
// Use: build a Pipeline, then a Host over it with the instances; Wire puts the pipeline's and the
// host's faces into the engine's options (and the instances' IDs and capabilities, which creation
// reads for the sync policies). Engine::New then attaches and loads the host.
//
// Locks: the plugin start lock of the lifecycle (taken by the engine's facade for restarts and
// here for live changes) comes before the engine lock mu, which comes before the host's registry
// lock. Plugin Init, Start, Close and script reloads run with no engine lock held.
//
// Thread safety: every method may be called from any thread once the engine exists; Load runs on
// the creating thread before the engine is shared.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/ranked_mutex.h"
#include "engine/core/lock_order.h"
#include "engine/core/settings.h"
#include "engine/neighbours.h"
#include "engine/options.h"
#include "engine/peer/peer_backend.h"
#include "engine/pipeline/pipeline.h"
#include "engine/plugins/instance.h"
#include "engine/plugins/plugin_backend.h"
#include "engine/plugins_gate.h"
#include "engine/sync/backend.h"
#include "engine/sync/sync_service.h"
#include "internal/store/records.h"

namespace zuvi::engine::plugins {

// Makes a change durable on the caller's side; called once at a fixed step of a live change.
using CommitFunc = std::function<base::Status()>;

struct HostOptions {
  std::shared_ptr<pipeline::Pipeline> pipeline;  // required
  std::vector<PluginInstance> plugins;
  std::vector<LuaPluginSpec> lua_plugins;  // loaded after plugins, before ordering
  // Instance IDs in load order; unlisted instances come first, in their given order.
  std::vector<std::string> plugin_order;
  const base::Clock* lua_clock = nullptr;  // times Lua calls; null: the real clock
  // Sync, which channel backends hand received content to and ask about channels; null: their
  // plugins' receives are declined. The host does not make itself sync's backend source.
  std::shared_ptr<sync::SyncService> sync;
};

class Host final : public sync::BackendSource, public std::enable_shared_from_this<Host> {
 public:
  // Builds the Lua instances and orders every instance; fails as LuaInstances does.
  static base::Result<std::shared_ptr<Host>> New(HostOptions opts);
  ~Host() override;

  // Sets opts.neighbours.pipeline, .plugins and .enrichment, and opts.plugins to the instances'
  // IDs, disabled flags and capabilities (lua_plugins and plugin_order are left empty: the host
  // has built and ordered them).
  void Wire(Options& opts);
  // The engine's face of this host (shares it).
  std::unique_ptr<PluginHost> AsPluginHost();

  // ---- the engine's calls (through AsPluginHost) ----
  // gate must outlive the host's use of it (Close is the last call).
  void Attach(PluginsGate& gate);
  // Loads every instance in order; any failure closes what was started, leaves the stored
  // backend bindings unchanged and fails with one engine error. An instance marked
  // set_aside_on_failure whose Init or Start fails is closed and left out instead (SetAside).
  base::Status Load(const base::Context& ctx);
  void NotifyObservers(std::string_view kind, const std::vector<std::string>& ids);
  // Observers first, then the plugins in reverse load order (errors ignored).
  void Close(const base::Context& ctx);
  // REQUIRES: the caller holds the plugin start lock and has entered the engine.
  base::Status Restart(const base::Context& ctx, std::string_view id);
  // REQUIRES: the caller has entered the engine.
  base::Status ReloadLua(const base::Context& ctx, std::string_view id, std::string_view source,
                         const plugin::Config* config, const CommitFunc& commit);

  // ---- live changes of external plugins (action/enricher plugins, channel backends) ----
  // Each takes the plugin start lock, enters the engine and calls commit once at its fixed step;
  // commit's error is returned unchanged and the previous state stays.
  base::Status StartExternalPlugin(const base::Context& ctx, PluginInstance inst,
                                   const BackendSyncPolicy& policy, const CommitFunc& commit);
  base::Status StopExternalPlugin(const base::Context& ctx, std::string_view id,
                                  const CommitFunc& commit);
  // Stops an installed plugin that is being taken out of the profile: any process or Lua plugin
  // that is not a sync backend (processors and observers included), or one StopExternalPlugin
  // stops. Once it answers, nothing of the plugin is registered and its process has ended.
  // not_found "the plugin is not active"; unsupported "this plugin cannot be stopped live" for
  // a built-in plugin or another sync backend.
  base::Status StopInstalledPlugin(const base::Context& ctx, std::string_view id,
                                   const CommitFunc& commit);
  // A failure after the old versions closed runs them again; one that cannot restart leaves its
  // instance stranded (its closed plugin and records stay, its backend refuses sends) until it is
  // stopped or replaced again.
  base::Status ReplaceExternalPlugins(const base::Context& ctx, std::vector<PluginInstance> insts,
                                      const CommitFunc& commit);
  // Starts id as a further instance of the external channel backend whose declaration has the ID
  // implementation: the executable, pin, arguments and process options of a running instance of
  // it, in a directory of its own, with config; then as StartExternalPlugin. not_found "no such
  // plugin implementation" when no running process plugin declares implementation; unsupported
  // "this plugin cannot be started live" when it is not a channel backend.
  base::Status StartFurtherInstance(const base::Context& ctx, std::string_view id,
                                    std::string_view implementation, const plugin::Config& config,
                                    const BackendSyncPolicy& policy, const CommitFunc& commit);

  // The plugin sync backends (peer-session backends included), in load order. Sync dispatch reads
  // them on every send when the host is its backend source (sync::SyncService::SetBackendSource).
  std::vector<std::shared_ptr<sync::SyncBackend>> Backends() const override;
  // The enabled instances' plugin objects by instance ID.
  std::map<std::string, std::shared_ptr<plugin::Plugin>> Instances() const;
  // A loaded plugin as the performance tracker samples it.
  struct LoadedPlugin {
    std::string id;  // the instance ID
    int pid = -1;    // a process plugin's process (0 while not running); -1: runs in the engine
    bool lua = false;
  };
  // The enabled instances, sorted by ID.
  std::vector<LoadedPlugin> Loaded() const;
  // The initialized plugins in load order.
  std::vector<std::shared_ptr<plugin::Plugin>> Plugins() const;
  // An instance the load set aside (set_aside_on_failure) because it failed to start.
  struct SetAsidePlugin {
    std::string version;  // of its declaration
    std::string error;    // "Init failed: <cause>" or "Start failed: <cause>"
  };
  // The instances set aside by the load, by instance ID, less those started live since.
  std::map<std::string, SetAsidePlugin> SetAside() const;
  const std::shared_ptr<pipeline::Pipeline>& pipeline() const { return pipe_; }
  // The peer-session backends of "peer_sessions" instances; the engine's peers neighbour (set by
  // Wire when an enabled instance declares that transport) reads the same set.
  const std::shared_ptr<peer::PeerBackendSet>& peers() const { return peers_; }

 private:
  struct Replacement;
  explicit Host(HostOptions opts, std::vector<PluginInstance> ordered);

  plugin::Host& NotifyHost(std::string id);
  base::Result<std::string> BackendDir(std::string_view id);
  PluginBackendServices BackendServices() const;
  // Makes a channel backend its plugin's receiver (after Init, before Start). The receiver must
  // outlive the plugin: the host keeps every backend it made for as long as it lives.
  void SetReceiver(plugin::Plugin& p, const std::shared_ptr<PluginBackend>& backend);
  base::Status BindBackends(const std::vector<store::BackendInstance>& bindings);
  // Init, backend record (channel backends only, preparing), the receiver and Start of a live
  // plugin.
  base::Result<std::shared_ptr<PluginBackend>> StartExternalProcess(
      const base::Context& ctx, std::string_view id, const std::shared_ptr<plugin::Plugin>& p,
      const plugin::Config& config, bool image_files_as_images);
  // The peer-session backend of a "peer_sessions" instance, with the engine's peer authority as
  // its sessions. REQUIRES: Attach was called.
  std::shared_ptr<peer::PeerSessionBackend> NewPeerBackend(
      std::string_view id, const plugin::Spec& spec, bool builtin,
      const std::shared_ptr<plugin::rpc::PeerBackend>& plugin);
  void Publish(std::vector<Replacement>& reps);
  // StopExternalPlugin, or with installed also StopInstalledPlugin's further plugins.
  base::Status StopLive(const base::Context& ctx, std::string_view id, const CommitFunc& commit,
                        bool installed);
  bool RunningLocked() const;

  const std::shared_ptr<pipeline::Pipeline> pipe_;
  const std::shared_ptr<sync::SyncService> sync_;
  const std::vector<PluginInstance> instances_;  // in load order
  PluginsGate* gate_ = nullptr;                  // set by Attach
  std::set<std::string> extra_backends_;         // the engine's own sync backends, fixed at Attach

  mutable base::RankedMutex mu_{lock_rank::kPluginRegistry, "plugin registry"};
  std::map<std::string, std::shared_ptr<plugin::Plugin>> by_id_;          // guarded by mu_
  std::vector<std::shared_ptr<plugin::Plugin>> plugins_;                  // guarded by mu_
  std::vector<std::shared_ptr<PluginBackend>> backends_;                  // guarded by mu_
  std::vector<std::shared_ptr<peer::PeerSessionBackend>> peer_backends_;  // guarded by mu_
  const std::shared_ptr<peer::PeerBackendSet> peers_ = std::make_shared<peer::PeerBackendSet>();
  // Every backend ever made, kept because its plugin may still hold it as its receiver.
  std::vector<std::shared_ptr<PluginBackend>> made_;  // guarded by mu_
  // The notification hosts handed to Init, one per ID; they outlive the plugins.
  std::map<std::string, std::unique_ptr<plugin::Host>> hosts_;  // guarded by mu_
  std::map<std::string, SetAsidePlugin> set_aside_;             // guarded by mu_
};

}  // namespace zuvi::engine::plugins
