// Plugins: the configured plugin instances with what each declares, the actions the running ones
// offer, and the changes a user makes to them. The built-in plugins run inside the engine, which
// cannot start or stop them while it runs: enabling or disabling one is saved in the
// configuration at once and takes effect at the next start, and the record says so with
// restart_required. An installed process plugin that only offers actions or enrichers (or is an
// external channel backend) starts and stops at once; Lua plugins follow the plugins.lua list,
// which takes effect at the next start. An installed plugin that ships a settings schema
// (plugin_settings.h) has a settings form: a save is checked against the schema and stored in
// the configuration; a running Lua plugin takes it at once, a running process plugin at its next
// start (restart_required says so until then). The built-in plugins declare no settings schema.
// Installing (plugin_install.h) copies a plugin from a directory on this computer
// into the profile and configures it; a directory that an entry of the local catalogue
// (plugin_catalogue.h) names by its repository and path is installed as a marketplace plugin,
// which the record reports as its source from then on (any other is "local"); installing with
// replace keeps the replaced version, which a rollback swaps back in; uninstalling takes both back
// out. Each start, stop, install and uninstall publishes a "plugins" event naming the plugin. A
// further instance of an external sync-backend plugin (POST /v1/plugin-instances) is added to the
// configuration at the revision the caller read and started at once, beside the running instance of
// the same implementation, with a directory and store binding of its own.
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/service/internal/daemon/daemon.h"
#include "app/service/internal/daemon/installed_plugins.h"
#include "app/service/internal/daemon/lua_plugins.h"
#include "app/service/internal/daemon/plugin_catalogue.h"
#include "app/service/internal/daemon/plugin_install.h"
#include "app/service/internal/daemon/plugin_settings.h"
#include "app/service/internal/daemon/reply.h"
#include "engine/core/error.h"
#include "engine/plugins/host.h"
#include "engine/plugins/instance.h"
#include "internal/localapi/localapi.h"
#include "internal/localconfig/manager.h"
#include "internal/localconfig/toml_writer.h"
#include "internal/pluginproc/process_plugin.h"

namespace zuvi::daemon {
namespace {

using httpd::Params;
using httpd::Request;
using httpd::Response;

struct ActionsReply {
  std::vector<api::Action> actions;
};

}  // namespace
}  // namespace zuvi::daemon

namespace zuvi::base::json {
template <>
struct Fields<zuvi::daemon::ActionsReply> {
  static constexpr auto kList = FieldList{Field("actions", &zuvi::daemon::ActionsReply::actions)};
};
}  // namespace zuvi::base::json

namespace zuvi::daemon {
namespace {

bool Listed(const std::vector<std::string>& list, std::string_view id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

// An action's key: its plugin instance's ID, "/", the action's own ID.
std::string ActionKey(std::string_view plugin_id, std::string_view action_id) {
  return std::string(plugin_id) + "/" + std::string(action_id);
}

api::PluginInfo ToWire(std::string_view id, const plugin::Spec& spec, std::string_view kind,
                       bool configured_enabled, bool running) {
  api::PluginInfo w;
  w.implementation_id = spec.id;
  w.capabilities = spec.capabilities;
  w.processor_stage = spec.processor_stage;
  w.transport_kind = spec.transport_kind;
  w.external_channels = spec.external_channels;
  w.id = std::string(id);
  w.version = spec.version;
  w.kind = std::string(kind);
  // The service's own plugins are built in; an installed plugin's record says where it came from.
  w.source = kind == "builtin" ? "builtin" : std::string(kSourceLocal);
  w.live_start = kind == "process" && engine::plugins::LiveCapable(spec);
  for (const plugin::ActionSpec& a : spec.actions) {
    w.actions.push_back(api::PluginActionInfo{a.id, ActionKey(id, a.id), a.title, a.accepts,
                                              a.placements, a.post_actions, a.timeout_ms});
  }
  w.configured_enabled = configured_enabled;
  if (running) w.running_version = spec.version;
  // What the configuration asks for differs from what runs until the service starts again.
  w.restart_required = configured_enabled != running;
  return w;
}

const plugin::Config& StoredSettings(const config::Config& cfg, std::string_view id) {
  static const plugin::Config kNone;
  auto it = cfg.plugins.instances.find(std::string(id));
  if (it == cfg.plugins.instances.end() || !it->second.config) return kNone;
  return it->second.config->values;
}

// Whether the running instance id was started with other settings than the stored ones. A Lua
// plugin takes its settings when they are saved; a process plugin keeps the ones it started with.
bool SettingsWaitForRestart(Service& svc, std::string_view id, const plugin::Config& stored) {
  const auto running = svc.plugin_host().Instances();
  auto it = running.find(std::string(id));
  if (it == running.end()) return false;
  const auto* proc = dynamic_cast<const pluginproc::ProcessPlugin*>(it->second.get());
  if (proc == nullptr) return false;
  // The process was given its secrets in the clear.
  return SettingsRevision(proc->ReplacementSource().config) !=
         SettingsRevision(svc.secrets().Reveal(id, stored));
}

// Completes the records of out that are installed plugins: the installed version (which differs
// from the running one after a replace or rollback until the next start), the version a rollback
// goes back to, and whether they ship a settings schema whose values are still missing something.
void MarkInstalled(Service& svc, const config::Config& cfg,
                   const std::vector<InstalledPlugin>& installed,
                   std::vector<api::PluginInfo>& out) {
  const std::string& state_dir = svc.options().state_dir;
  for (api::PluginInfo& w : out) {
    auto p = std::find_if(installed.begin(), installed.end(),
                          [&](const InstalledPlugin& q) { return q.id == w.id; });
    if (w.kind == "builtin" || p == installed.end()) continue;
    w.version = p->spec.version;
    w.source = p->source;
    w.repository = p->repository;
    if (!w.running_version.empty() && w.running_version != w.version) w.restart_required = true;
    if (std::optional<plugin::Spec> previous = PreviousPluginSpec(state_dir, p->kind, p->id)) {
      w.has_previous = true;
      w.previous_version = previous->version;
    }
    base::Result<std::optional<plugin::settings::Definition>> def =
        InstalledSettingsSchema(state_dir, *p);
    if (!def || !*def) continue;
    const plugin::Config& stored = StoredSettings(cfg, w.id);
    w.has_settings = true;
    w.needs_settings = NeedsSettings(**def, svc.secrets().Reveal(w.id, stored));
    if (SettingsWaitForRestart(svc, w.id, stored)) w.restart_required = true;
  }
}

// The running instances as the host loaded them, then the configured ones it did not start,
// sorted by ID.
std::vector<api::PluginInfo> PluginList(Service& svc) {
  const config::Config cfg = svc.config().Current();
  engine::plugins::Host& host = svc.plugin_host();
  const std::map<std::string, std::shared_ptr<plugin::Plugin>> running = host.Instances();
  std::map<std::string, std::string> kinds;
  for (const engine::plugins::Host::LoadedPlugin& p : host.Loaded()) {
    kinds[p.id] = p.lua ? "lua" : p.pid >= 0 ? "process" : "builtin";
  }
  std::vector<api::PluginInfo> out;
  for (const auto& [id, p] : running) {
    const std::string kind = kinds.contains(id) ? kinds[id] : "builtin";
    // A Lua plugin is enabled by being listed, never by its instance table.
    const bool enabled = kind == "lua" ? Listed(cfg.plugins.lua, id) : cfg.PluginEnabled(id);
    out.push_back(ToWire(id, p->Spec(), kind, enabled, true));
  }
  for (const engine::plugins::PluginInstance& inst : BuiltinInstances(cfg)) {
    const std::string id = engine::plugins::InstanceID(inst);
    if (running.contains(id) || !inst.plugin) continue;
    out.push_back(ToWire(id, inst.plugin->Spec(), "builtin", cfg.PluginEnabled(id), false));
  }
  // Installed plugins that do not run: not configured, disabled, waiting for a restart, or set
  // aside at the start because they did not start (the record says why while it is enabled).
  const std::vector<InstalledPlugin> installed = ListInstalledPlugins(svc.options().state_dir);
  const std::map<std::string, engine::plugins::Host::SetAsidePlugin> set_aside = host.SetAside();
  for (const InstalledPlugin& p : installed) {
    if (running.contains(p.id)) continue;
    const bool enabled = p.kind == "lua"
                             ? Listed(cfg.plugins.lua, p.id)
                             : Listed(cfg.plugins.order, p.id) && cfg.PluginEnabled(p.id);
    api::PluginInfo w = ToWire(p.id, p.spec, p.kind, enabled, false);
    // Another version installed since is not the one that failed.
    if (auto failed = set_aside.find(p.id);
        enabled && failed != set_aside.end() && failed->second.version == p.spec.version) {
      w.error = failed->second.error;
      // It was started with this configuration and did not run: starting again brings in no
      // change of the user's, so the record asks for no restart.
      w.restart_required = false;
    }
    out.push_back(std::move(w));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const api::PluginInfo& a, const api::PluginInfo& b) { return a.id < b.id; });
  MarkInstalled(svc, cfg, installed, out);
  return out;
}

base::Result<api::PluginInfo> FindPlugin(Service& svc, std::string_view id) {
  for (api::PluginInfo& p : PluginList(svc)) {
    if (p.id == id) return std::move(p);
  }
  return engine::Fail(engine::codes::kNotFound, "no such plugin");
}

void PublishPluginEvent(Service& svc, std::string_view id) {
  svc.events().Publish(api::Event{"plugins", "", std::string(id), base::RealClock().Now()});
}

// Saves the configuration text at revision once the plugin host reaches its commit step (or at
// once, with no live change); *saved_error keeps the configuration's refusal.
struct ConfigCommit {
  Service& svc;
  std::string revision;
  std::string text;
  std::string saved_error;
  base::Status operator()() {
    base::Result<config::State> saved = svc.config().Replace(revision, text);
    if (saved) return {};
    saved_error = saved.error().message();
    return base::Err(saved.error());
  }
};

Response CommitRefusal(const ConfigCommit& commit, const base::Error& err) {
  if (!commit.saved_error.empty()) return ConfigRefusal(commit.saved_error);
  return ErrorReply(err);
}

// Saves whether the instance is enabled in the configuration, as one change of the file. An
// installed process plugin that can change live is started or stopped at once.
Response SetEnabled(const base::Context& ctx, Service& svc, std::string_view id, bool enabled) {
  base::Result<api::PluginInfo> found = FindPlugin(svc, id);
  if (!found) return ErrorReply(found.error());
  const bool running = !found->running_version.empty();
  if (found->configured_enabled != enabled || (found->kind == "process" && running != enabled)) {
    const config::Config cur = svc.config().Current();
    ConfigCommit commit{svc, svc.config().State().revision, {}, {}};
    const std::string key = "plugins.instances.\"" + std::string(id) + "\".enabled";
    base::Result<std::string> text = config::Set(key, enabled ? "true" : "false", cur);
    if (!text) return ConfigRefusal(text.error().message());
    commit.text = std::move(*text);
    base::Result<engine::plugins::PluginInstance> installed =
        found->kind == "process"
            ? InstalledProcess(svc.secrets().Reveal(cur), svc.options().state_dir, id)
            : base::Result<engine::plugins::PluginInstance>(
                  engine::Fail(engine::codes::kNotFound, "not installed"));
    base::Status st;
    if (installed) LogStderrTail(*installed, svc.options().logger);
    if (installed && engine::plugins::LiveCapable(installed->process->spec) && enabled) {
      installed->disabled = false;
      st = svc.plugin_host().StartExternalPlugin(ctx, std::move(*installed), cur.BackendPolicy(id),
                                                 std::ref(commit));
    } else if (installed && engine::plugins::LiveCapable(installed->process->spec) && running) {
      st = svc.plugin_host().StopExternalPlugin(ctx, id, std::ref(commit));
    } else {
      st = commit();
    }
    if (!st) return CommitRefusal(commit, st.error());
    found = FindPlugin(svc, id);
    if (!found) return ErrorReply(found.error());
  }
  PublishPluginEvent(svc, id);
  return JsonReply(*found);
}

// Where an install request takes its plugin from: the marketplace when an entry of the catalogue
// names the same repository and path, else a local directory. Without a catalogue every
// directory is a local one.
std::string_view InstallSource(PluginCatalogue& catalogue, const api::PluginInstallRequest& req) {
  base::Result<api::PluginMarketplace> got = catalogue.Get(false);
  if (!got) return "";
  for (const api::MarketplaceEntry& e : got->plugins) {
    if (e.repository == req.repository && e.path == req.path) return kSourceMarketplace;
  }
  return "";
}

// Copies the plugin into the profile, configures it (in plugins.lua when it is a Lua plugin to
// enable; in plugins.order, disabled unless enable, when it is a process plugin) and starts a
// process plugin that can start live. A refusal at any step takes the copy back out.
Response Install(const base::Context& ctx, Service& svc, PluginCatalogue& catalogue,
                 const api::PluginInstallRequest& req) {
  const config::Config cur = svc.config().Current();
  const std::string revision = svc.config().State().revision;
  const std::string state_dir = svc.options().state_dir;
  const std::map<std::string, std::shared_ptr<plugin::Plugin>> running =
      svc.plugin_host().Instances();
  std::set<std::string> taken;
  for (const InstalledPlugin& p : ListInstalledPlugins(state_dir)) taken.insert(p.id);
  const auto known = [&](std::string_view id) {
    return running.contains(std::string(id)) || taken.contains(std::string(id)) ||
           cur.PluginImplementation(id) != id;
  };
  base::Result<PlacedPlugin> placed =
      PlacePlugin(req, InstallSource(catalogue, req), state_dir, known);
  if (!placed) return ErrorReply(placed.error());
  const std::string& id = placed->id;

  // Settings kept from an earlier installation may hold secrets this plugin's schema names; they
  // are sealed with the installation (without a key they stay as they are, as at start-up).
  base::Result<std::optional<config::Config>> sealed =
      SealInstalledSecrets(cur, state_dir, svc.secrets());
  config::Config next = sealed && *sealed ? **sealed : cur;
  if (placed->kind == "lua") {
    if (req.enable && !Listed(next.plugins.lua, id)) next.plugins.lua.push_back(id);
  } else {
    if (!Listed(next.plugins.order, id)) next.plugins.order.push_back(id);
    if (req.enable) {
      if (auto it = next.plugins.instances.find(id); it != next.plugins.instances.end()) {
        it->second.enabled.reset();
      }
    } else {
      next.plugins.instances[id].enabled = false;
    }
  }
  ConfigCommit commit{svc, revision, {}, {}};
  base::Status st = next.Validate();
  base::Result<std::string> text =
      st ? config::EncodeToml(next) : base::Result<std::string>(base::Err(st.error()));
  if (!text) {
    placed->Remove();
    return ConfigRefusal(text.error().message());
  }
  commit.text = std::move(*text);
  base::Result<engine::plugins::PluginInstance> inst =
      placed->kind == "process" ? InstalledProcess(svc.secrets().Reveal(next), state_dir, id)
                                : base::Result<engine::plugins::PluginInstance>();
  if (!inst) {
    st = base::Err(inst.error());
  } else if (placed->kind == "process" && req.enable &&
             engine::plugins::LiveCapable(placed->spec) && !running.contains(id)) {
    LogStderrTail(*inst, svc.options().logger);
    st = svc.plugin_host().StartExternalPlugin(ctx, std::move(*inst), next.BackendPolicy(id),
                                               std::ref(commit));
  } else {
    // A process plugin that is not started now (a replaced one that runs keeps running its old
    // version until it starts again) has its program tried before the install answers, so that
    // one that cannot start is refused here rather than met at the next start.
    if (placed->kind == "process") {
      LogStderrTail(*inst, svc.options().logger);
      st = TryProcessPlugin(ctx, *inst);
    }
    if (st && next != cur) st = commit();
  }
  if (!st) {
    placed->Remove();
    return CommitRefusal(commit, st.error());
  }
  base::Result<api::PluginInfo> info = FindPlugin(svc, id);
  if (!info) return ErrorReply(info.error());
  PublishPluginEvent(svc, id);
  return JsonReply(*info);
}

// The schema and stored values of an installed plugin's settings. not_found for an unknown
// plugin and "the plugin has no settings form" for one without a schema.
struct SettingsSource {
  plugin::settings::Definition def;
  plugin::Config stored;
  std::string kind;
  bool running = false;
};

base::Result<SettingsSource> SettingsOf(Service& svc, const config::Config& cfg,
                                        std::string_view id) {
  ZUVI_ASSIGN_OR_RETURN(api::PluginInfo found, FindPlugin(svc, id));
  const auto no_form = [] {
    return engine::Fail(engine::codes::kNotFound, "the plugin has no settings form");
  };
  if (found.kind == "builtin") return no_form();
  for (const InstalledPlugin& p : ListInstalledPlugins(svc.options().state_dir)) {
    if (p.id != id) continue;
    ZUVI_ASSIGN_OR_RETURN(std::optional<plugin::settings::Definition> def,
                          InstalledSettingsSchema(svc.options().state_dir, p));
    if (!def) return no_form();
    return SettingsSource{std::move(*def), StoredSettings(cfg, id), p.kind,
                          !found.running_version.empty()};
  }
  return no_form();
}

Response GetSettings(Service& svc, std::string_view id) {
  const config::Config cfg = svc.config().Current();
  base::Result<SettingsSource> src = SettingsOf(svc, cfg, id);
  if (!src) return ErrorReply(src.error());
  api::PluginSettings out = SettingsState(src->def, src->stored);
  out.restart_required = SettingsWaitForRestart(svc, id, src->stored);
  return JsonReply(out);
}

// Saves the whole value object sent, at the settings revision the form loaded, as one change of
// the configuration file; a running Lua plugin is rebuilt with the new values before the file is
// written, and a refusal of its script leaves both as they were.
Response SaveSettings(const base::Context& ctx, Service& svc, std::string_view id,
                      const api::PluginSettingsEdit& edit) {
  // The revision is read first: a change in between makes the save stale instead of lost.
  ConfigCommit commit{svc, svc.config().State().revision, {}, {}};
  const config::Config cur = svc.config().Current();
  base::Result<SettingsSource> src = SettingsOf(svc, cur, id);
  if (!src) return ErrorReply(src.error());
  if (edit.revision != SettingsRevision(src->stored)) {
    return httpd::ErrorResponse(409, "the plugin's settings changed; read them again", "conflict");
  }
  // The edit is checked, and a running Lua plugin configured, with the secrets in the clear;
  // the file gets them sealed.
  base::Result<plugin::Config> values =
      ApplySettingsEdit(src->def, svc.secrets().Reveal(id, src->stored), edit.values.text);
  if (!values) return ErrorReply(values.error());
  base::Result<plugin::Config> stored = svc.secrets().Seal(src->def, id, *values);
  if (!stored) return ErrorReply(stored.error());
  config::Config next = cur;
  next.plugins.instances[std::string(id)].config = config::PluginConfig{*stored};
  base::Status st = next.Validate();
  base::Result<std::string> text =
      st ? config::EncodeToml(next) : base::Result<std::string>(base::Err(st.error()));
  if (!text) return ConfigRefusal(text.error().message());
  commit.text = std::move(*text);
  if (src->kind == "lua" && src->running) {
    st = svc.engine().ConfigureLuaPlugin(ctx, id, *values, std::ref(commit));
  } else {
    st = commit();
  }
  if (!st) return CommitRefusal(commit, st.error());
  api::PluginSettings out = SettingsState(src->def, *stored);
  out.restart_required = SettingsWaitForRestart(svc, id, *stored);
  return JsonReply(out);
}

// Swaps an installed plugin with the version its last replace kept. The configuration stays; a
// running plugin keeps its version until it starts again (the record's restart_required).
Response Rollback(Service& svc, std::string_view id) {
  base::Result<api::PluginInfo> found = FindPlugin(svc, id);
  if (!found) return ErrorReply(found.error());
  const auto none = [] {
    return ErrorReply(
        engine::NewErr(engine::codes::kInvalidState, "the plugin has no previous version"));
  };
  if (found->kind == "builtin" || !found->has_previous) return none();
  if (base::Status st = RollBackPlugin(svc.options().state_dir, found->kind, id); !st) {
    return ErrorReply(st.error());
  }
  found = FindPlugin(svc, id);
  if (!found) return ErrorReply(found.error());
  PublishPluginEvent(svc, id);
  return JsonReply(*found);
}

// Takes an installed plugin out of the configuration (stopping it first when it runs: its
// processor, observer, actions and enricher are unregistered before the answer; only a sync
// backend that cannot stop live keeps running until the next start) and then out of the profile.
// The plugin's instance table stays, so its settings survive a later install.
Response Uninstall(const base::Context& ctx, Service& svc, std::string_view id) {
  base::Result<api::PluginInfo> found = FindPlugin(svc, id);
  if (!found) return ErrorReply(found.error());
  if (found->kind == "builtin") {
    return ErrorReply(
        engine::NewErr(engine::codes::kInvalidState, "a built-in plugin cannot be uninstalled"));
  }
  const std::string state_dir = svc.options().state_dir;
  std::string dir;
  for (const InstalledPlugin& p : ListInstalledPlugins(state_dir)) {
    if (p.id == id) dir = state_dir + "/" + InstalledPluginDir(p.kind, p.id);
  }
  if (dir.empty()) {
    return ErrorReply(engine::NewErr(engine::codes::kInvalidState,
                                     "the plugin was not installed in this profile"));
  }
  const config::Config cur = svc.config().Current();
  config::Config next = cur;
  std::erase(next.plugins.lua, id);
  std::erase(next.plugins.order, id);
  // What is left of the instance table is settings for a later install, kept as a disabled
  // table (the only form of an external plugin's table that names no installed plugin); a table
  // with nothing left goes.
  if (auto it = next.plugins.instances.find(std::string(id)); it != next.plugins.instances.end()) {
    it->second.enabled.reset();
    if (it->second == config::Instance{}) {
      next.plugins.instances.erase(it);
    } else if (found->kind == "process") {
      it->second.enabled = false;
    }
  }
  ConfigCommit commit{svc, svc.config().State().revision, {}, {}};
  base::Result<std::string> text = config::EncodeToml(next);
  if (!text) return ConfigRefusal(text.error().message());
  commit.text = std::move(*text);
  const auto running = svc.plugin_host().Instances();
  auto it = running.find(std::string(id));
  base::Status st;
  const bool stops_live =
      it != running.end() &&
      (engine::plugins::LiveCapable(it->second->Spec()) ||
       !engine::plugins::Declares(it->second->Spec(), engine::plugins::kSyncBackendCapability));
  if (stops_live) {
    st = svc.plugin_host().StopInstalledPlugin(ctx, id, std::ref(commit));
  } else if (next != cur) {
    st = commit();
  }
  if (!st) return CommitRefusal(commit, st.error());
  base::Status removed = base::RemoveAll(dir);
  if (removed) {
    removed =
        base::RemoveAll(state_dir + "/" + InstalledPluginDir(found->kind, PreviousDirName(id)));
  }
  if (!removed) {
    return ErrorReply(
        engine::NewErr(engine::codes::kUnavailable,
                       "the plugin's files could not be removed: " + removed.error().message()));
  }
  PublishPluginEvent(svc, id);
  return httpd::JsonResponse("{}");
}

// The actions of the running instances, by instance ID.
// The actions the pipeline has registered, in key order.
Response ListActions(Service& svc) {
  ActionsReply out;
  for (engine::pipeline::ActionInfo& a : svc.plugin_host().pipeline()->ListActions()) {
    out.actions.push_back(api::Action{std::move(a.key), std::move(a.plugin_id), std::move(a.title),
                                      std::move(a.icon), std::move(a.accepts),
                                      std::move(a.placements), std::move(a.post_actions)});
  }
  return JsonReply(out);
}

// ---- further instances of an external sync-backend plugin ----

Response CreateInstance(const base::Context& ctx, Service& svc,
                        const api::PluginInstanceCreate& in) {
  if (in.revision != svc.config().State().revision) return ConfigRefusal(config::kErrChanged);
  const config::Config cur = svc.config().Current();
  base::Result<config::Config> added = cur.AddBackendInstance(in.implementation_id, in.id);
  if (!added) {
    const std::string message = added.error().message();
    if (message == "invalid backend instance identity") {
      return ErrorReply(engine::NewErr(engine::codes::kInvalidArgument, message));
    }
    if (message == "backend instance ID already exists") {
      return ErrorReply(engine::NewErr(engine::codes::kConflict, message));
    }
    return ConfigRefusal(message);
  }
  // The instance runs from now on, so the configuration says it is enabled.
  config::Config next = std::move(*added);
  next.plugins.instances[in.id].enabled.reset();
  if (base::Status valid = next.Validate(); !valid) return ConfigRefusal(valid.error().message());
  base::Result<std::string> text = config::EncodeToml(next);
  if (!text) return ConfigRefusal(text.error().message());

  // The file is written only once the new process runs, and only at the revision the caller read.
  ConfigCommit commit{svc, in.revision, std::move(*text), {}};
  base::Status st = svc.plugin_host().StartFurtherInstance(
      ctx, in.id, in.implementation_id, {}, next.BackendPolicy(in.id), std::ref(commit));
  if (!st) return CommitRefusal(commit, st.error());
  base::Result<api::PluginInfo> info = FindPlugin(svc, in.id);
  if (!info) return ErrorReply(info.error());
  return JsonReply(*info);
}

}  // namespace

void AddPluginRoutes(httpd::Router& r, Service& svc) {
  auto catalogue = std::make_shared<PluginCatalogue>(svc.options().plugin_catalogue);
  r.Handle("GET", "/v1/plugins", [&svc](const base::Context&, const Request&, const Params&) {
    return JsonReply(PluginList(svc));
  });
  // Nothing is downloaded here: the catalogue is a local one, and plugins.mirror_url stays a
  // validated setting without effect.
  r.Handle("GET", "/v1/plugins/marketplace",
           [catalogue](const base::Context&, const Request& req, const Params&) {
             base::Result<api::PluginMarketplace> got = catalogue->Get(req.Query("refresh") == "1");
             if (!got) return ErrorReply(got.error());
             return JsonReply(*got);
           });
  r.Handle("POST", "/v1/plugins/install",
           [&svc, catalogue](const base::Context& ctx, const Request& req, const Params&) {
             base::Result<api::PluginInstallRequest> in =
                 DecodeBody<api::PluginInstallRequest>(req);
             if (!in) return BadRequest(in.error().message());
             return Install(ctx, svc, *catalogue, *in);
           });
  r.Handle("POST", "/v1/plugins/{id}/start",
           [&svc](const base::Context& ctx, const Request&, const Params& p) {
             return SetEnabled(ctx, svc, p.Get("id"), true);
           });
  r.Handle("POST", "/v1/plugins/{id}/stop",
           [&svc](const base::Context& ctx, const Request&, const Params& p) {
             return SetEnabled(ctx, svc, p.Get("id"), false);
           });
  r.Handle("DELETE", "/v1/plugins/{id}",
           [&svc](const base::Context& ctx, const Request&, const Params& p) {
             return Uninstall(ctx, svc, p.Get("id"));
           });
  r.Handle("POST", "/v1/plugins/{id}/rollback",
           [&svc](const base::Context&, const Request&, const Params& p) {
             return Rollback(svc, p.Get("id"));
           });
  r.Handle("GET", "/v1/plugins/{id}/settings",
           [&svc](const base::Context&, const Request&, const Params& p) {
             return GetSettings(svc, p.Get("id"));
           });
  r.Handle("PUT", "/v1/plugins/{id}/settings",
           [&svc](const base::Context& ctx, const Request& req, const Params& p) {
             base::Result<api::PluginSettingsEdit> in = DecodeBody<api::PluginSettingsEdit>(req);
             if (!in) return BadRequest(in.error().message());
             return SaveSettings(ctx, svc, p.Get("id"), *in);
           });
  r.Handle("POST", "/v1/plugin-instances",
           [&svc](const base::Context& ctx, const Request& req, const Params&) {
             base::Result<api::PluginInstanceCreate> in =
                 DecodeBody<api::PluginInstanceCreate>(req);
             if (!in) return BadRequest(in.error().message());
             return CreateInstance(ctx, svc, *in);
           });
  r.Handle("GET", "/v1/actions", [&svc](const base::Context&, const Request&, const Params&) {
    return ListActions(svc);
  });
}

}  // namespace zuvi::daemon
