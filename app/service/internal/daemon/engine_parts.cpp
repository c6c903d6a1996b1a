#include "app/service/internal/daemon/engine_parts.h"

#include <filesystem>
#include <iterator>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "app/service/internal/daemon/folder_source.h"
#include "app/service/internal/daemon/installed_plugins.h"
#include "app/service/internal/daemon/lan_landing.h"
#include "app/service/internal/daemon/lua_plugins.h"
#include "app/service/internal/daemon/relay_auth.h"
#include "base/json.h"
#include "engine/audit/trail.h"
#include "engine/core/error.h"
#include "engine/plugins/builtins.h"
#include "engine/relay/coordinator.h"
#include "internal/localconfig/json_form.h"
#include "internal/localconfig/views.h"
#include "internal/procmetrics/procmetrics.h"
#include "platform/host.h"
#include "platform/paths.h"

namespace zuvi::daemon {
namespace {

// The members of the instance's file form that the built-in plugin of that ID reads as its
// settings; an instance the file does not have gives none.
plugin::Config Settings(const config::Config& cfg, std::string_view id,
                        std::initializer_list<std::string_view> keys) {
  plugin::Config out;
  auto it = cfg.plugins.instances.find(std::string(id));
  if (it == cfg.plugins.instances.end()) return out;
  base::Result<std::string> text = base::json::Marshal(it->second);
  if (!text) return out;
  base::Result<base::json::Value> form = base::json::Parse(*text);
  if (!form) return out;
  for (std::string_view key : keys) {
    if (const base::json::Value* v = form->Find(key); v != nullptr) {
      out.emplace(std::string(key), *v);
    }
  }
  return out;
}

// The peer-to-peer session plugin beside the running executable.
std::optional<engine::plugins::PluginInstance> P2PInstance(base::Logger* logger,
                                                           std::string* reason,
                                                           plugin::Config settings) {
  base::Result<std::string> self = platform::ExecutablePath();
  if (!self) {
    *reason = self.error().message();
    if (logger != nullptr) {
      logger->Warn("peer-to-peer sync is unavailable",
                   {{"plugin", config::kBuiltinP2P}, {"reason", *reason}});
    }
    return std::nullopt;
  }
  return P2PInstanceAt(
      (std::filesystem::path(*self).parent_path() / engine::plugins::kP2PExecutable).string(),
      logger, reason, std::move(settings));
}

}  // namespace

std::optional<engine::plugins::PluginInstance> P2PInstanceAt(const std::string& exe,
                                                             base::Logger* logger,
                                                             std::string* reason,
                                                             plugin::Config settings) {
  base::Result<engine::plugins::PluginInstance> inst =
      engine::plugins::BuiltinP2PInstance(exe, std::move(settings));
  if (!inst) {
    *reason = engine::ErrorOf(inst.error()).message;
    if (logger != nullptr) {
      logger->Warn("peer-to-peer sync is unavailable",
                   {{"plugin", config::kBuiltinP2P}, {"path", exe}, {"reason", *reason}});
    }
    return std::nullopt;
  }
  // Its last lines of standard error reach the log when it ends, as an installed plugin's do,
  // and a start that fails is logged with its cause before it is tried again.
  LogStderrTail(*inst, logger);
  LogStartFailures(*inst, logger);
  return std::move(*inst);
}

std::vector<engine::plugins::PluginInstance> BuiltinInstances(const config::Config& cfg) {
  engine::plugins::BuiltinConfigs configs;
  configs.security = Settings(cfg, config::kBuiltinSecurity, {"security"});
  configs.classify = Settings(cfg, config::kBuiltinClassify,
                              {"rules", "disabled_default_tags", "enabled_optional_tags"});
  configs.preview = Settings(cfg, config::kBuiltinPreview, {"preview"});
  std::vector<engine::plugins::PluginInstance> out =
      engine::plugins::BuiltinContentInstances(configs);
  for (engine::plugins::PluginInstance& inst : out) {
    const std::string id = engine::plugins::InstanceID(inst);
    inst.disabled = !cfg.PluginEnabled(id);
    // Processors follow the configured error policy; the preview plugin only enriches.
    if (id != config::kBuiltinPreview) inst.on_error = cfg.ProcessorSettings(id).on_error;
  }
  return out;
}

base::Result<EngineParts> WireEngineParts(const config::Config& cfg, base::Clock& clock,
                                          engine::Options& eo, bool p2p,
                                          const std::vector<engine::plugins::PluginInstance>& extra,
                                          const PipelineHooks& hooks,
                                          const plugin::Config& p2p_settings) {
  // The tracker lists the host's plugins, and the host's pipeline counts calls into the tracker;
  // neither keeps the other alive.
  auto host_slot = std::make_shared<std::weak_ptr<engine::plugins::Host>>();
  engine::audittrail::PerfSources sources;
  sources.own_pid = [] { return platform::CurrentPid(); };
  sources.plugins = [host_slot] {
    std::vector<engine::audittrail::PerfPlugin> out;
    if (auto host = host_slot->lock()) {
      for (const auto& p : host->Loaded()) out.push_back({p.id, p.pid, p.lua});
    }
    return out;
  };
  sources.probe = [](int pid) { return procmetrics::ReadPIDPerformanceSnapshot(pid); };
  sources.boot_elapsed = [] { return procmetrics::BootElapsed(); };
  auto perf = std::make_shared<engine::audittrail::PluginPerfTracker>(clock, std::move(sources));

  engine::pipeline::PipelineOptions po;
  po.clock = &clock;
  po.record_exec = [weak = std::weak_ptr(perf)](std::string_view plugin_id, int64_t ns) {
    if (auto t = weak.lock()) t->RecordExec(plugin_id, ns);
  };
  po.cue_enabled = hooks.cue_enabled;
  po.on_cue_match = hooks.on_cue_match;
  po.plugin_notify = hooks.plugin_notice;
  engine::sync::SyncParts sync = engine::sync::NewSync();
  engine::plugins::HostOptions ho;
  ho.pipeline = engine::pipeline::Pipeline::New(std::move(po));
  ho.plugins = BuiltinInstances(cfg);
  std::string p2p_unavailable;
  if (cfg.PluginEnabled(config::kBuiltinP2P)) {
    if (!p2p) {
      p2p_unavailable = "the peer-to-peer plugin could not be started";
    } else if (auto inst = P2PInstance(eo.logger, &p2p_unavailable, p2p_settings)) {
      ho.plugins.push_back(std::move(*inst));
    }
  }
  ho.plugins.insert(ho.plugins.end(), extra.begin(), extra.end());
  std::set<std::string> embedded;
  for (const engine::plugins::PluginInstance& inst : extra) {
    embedded.insert(engine::plugins::InstanceID(inst));
  }
  ZUVI_ASSIGN_OR_RETURN(
      std::vector<engine::plugins::PluginInstance> installed,
      ReadProcessPlugins(cfg, eo.data_dir, embedded,
                         [logger = eo.logger](std::string_view id, const base::Error& why) {
                           if (logger == nullptr) return;
                           logger->Error(
                               "installed plugin left out: the engine refuses "
                               "its declaration",
                               {{"plugin", std::string(id)}, {"error", why.message()}});
                         }));
  for (engine::plugins::PluginInstance& inst : installed) {
    LogStderrTail(inst, eo.logger);
    LogStartFailures(inst, eo.logger);
  }
  std::move(installed.begin(), installed.end(), std::back_inserter(ho.plugins));
  ZUVI_ASSIGN_OR_RETURN(ho.lua_plugins, ReadLuaPlugins(cfg, eo.data_dir));
  ho.lua_clock = &clock;
  ho.plugin_order = cfg.plugins.order;
  ho.sync = sync.service;
  ZUVI_ASSIGN_OR_RETURN(std::shared_ptr<engine::plugins::Host> host,
                        engine::plugins::Host::New(std::move(ho)));
  *host_slot = host;
  sync.service->SetBackendSource(host);
  eo.neighbours.dispatch = std::move(sync.dispatch);
  eo.neighbours.received = std::move(sync.received);
  eo.neighbours.perf = engine::audittrail::SharedPerformanceTracker(perf);
  // The audit trail lives under the profile's data directory; the engine opens it, and the
  // tracker's samples go into it from then on.
  eo.open_audit = engine::audittrail::NewTrailOpener({}, clock, perf.get());
  host->Wire(eo);
  // The relay transport follows this device's mailbox whenever the relay is configured on.
  engine::relay::RelayConfig relay;
  relay.sync = sync.service;
  relay.peers = host->peers();
  // Its keys come from the configuration, the environment and the cloud account's session.
  RelayAuthOptions ao;
  ao.profile_dir = eo.data_dir;
  ao.env = RelayEnvironment::FromProcess();
  ao.clock = &clock;
  ao.logger = eo.logger;
  // Without a relay of the user's own the official relay's credentials come from the account.
  cloudauth::ManagerOptions mo;
  mo.profile_dir = eo.data_dir;
  mo.clock = &clock;
  ao.cloud = std::make_shared<cloudauth::Manager>(std::move(mo));
  auto relay_auth = std::make_shared<ServiceRelayAuth>(std::move(ao));
  relay_auth->SetConfigured(cfg.sync.relay.url, cfg.sync.relay.access_key);
  relay.auth = relay_auth;
  eo.neighbours.relay =
      engine::relay::NewRelayNeighbour(engine::relay::NewRelayCoordinator(std::move(relay)));
  WireLanLanding(eo.data_dir, eo);
  // History keeps copied folders by their paths; the landing folder's references resolve first.
  eo.resolve_file_ref = [landing = std::move(eo.resolve_file_ref)](
                            std::string_view ref) -> std::shared_ptr<engine::FileSource> {
    if (std::shared_ptr<engine::FileSource> src = landing(ref)) return src;
    return ResolveCopiedFolder(ref);
  };
  return EngineParts{std::move(host), std::move(sync.service), std::move(perf),
                     std::move(p2p_unavailable), std::move(relay_auth)};
}

void LogSetAsidePlugins(const EngineParts& parts, base::Logger* logger) {
  if (logger == nullptr) return;
  for (const auto& [id, p] : parts.plugins->SetAside()) {
    logger->Error("installed plugin set aside: it did not start; the service runs without it",
                  {{"plugin", id}, {"version", p.version}, {"error", p.error}});
  }
}

void AddUnavailableBackends(const EngineParts& parts) {
  if (parts.p2p_unavailable.empty()) return;
  // Nothing else registers under the reserved ID while its plugin is absent.
  (void)parts.sync->AddBackend(engine::plugins::UnavailableP2PBackend(parts.p2p_unavailable));
}

}  // namespace zuvi::daemon
