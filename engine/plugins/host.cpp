#include "engine/plugins/host.h"

#include <algorithm>
#include <set>
#include <utility>

#include "engine/channel_backends.h"
#include "engine/core/dir_lock.h"
#include "engine/core/error.h"
#include "engine/peer/auth_sessions.h"
#include "engine/pipeline/validate.h"
#include "engine/plugins/config_digest.h"
#include "engine/plugins/lua_instances.h"
#include "engine/plugins/validate_spec.h"
#include "internal/luaplugin/luaplugin.h"
#include "internal/pluginproc/process_plugin.h"
#include "internal/store/store.h"
#include "plugin/rpc/error.h"
#include "plugin/rpc/peer_transport.h"

namespace zuvi::engine::plugins {
namespace {

// Unlisted instances first (position -1), in their given order; listed ones by position.
void Order(std::vector<PluginInstance>& instances, const std::vector<std::string>& order) {
  if (order.empty()) return;
  std::vector<std::pair<long, PluginInstance>> keyed;
  keyed.reserve(instances.size());
  for (PluginInstance& inst : instances) {
    const std::string id = InstanceID(inst);
    auto it = std::find(order.begin(), order.end(), id);
    keyed.emplace_back(it == order.end() ? -1 : static_cast<long>(it - order.begin()),
                       std::move(inst));
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  instances.clear();
  for (auto& [pos, inst] : keyed) instances.push_back(std::move(inst));
}

// An enabled instance whose spec declares the peer transport: its backend is a peer-session
// backend, whose set becomes the engine's peers neighbour.
bool PeerTransportInstance(const PluginInstance& inst) {
  if (inst.disabled) return false;
  plugin::Spec spec;
  if (inst.plugin) {
    spec = inst.plugin->Spec();
  } else if (inst.process) {
    spec = inst.process->spec;
  } else {
    return false;
  }
  return Declares(spec, kSyncBackendCapability) && !spec.external_channels &&
         spec.transport_kind == plugin::rpc::kTransportPeerSessions;
}

// A channel backend as the engine's channel operations see it: the backend and what its plugin
// offers beyond sending.
class ChannelBackendHandle final : public ChannelBackend {
 public:
  explicit ChannelBackendHandle(std::shared_ptr<PluginBackend> backend)
      : backend_(std::move(backend)),
        pairer_(std::dynamic_pointer_cast<plugin::ChannelPairer>(backend_->plugin())),
        leaver_(std::dynamic_pointer_cast<plugin::ChannelLeaver>(backend_->plugin())),
        remote_revocation_(backend_->plugin()->Spec().remote_revocation) {}
  bool Preparing() const override { return backend_->Preparing(); }
  bool RemoteRevocation() const override { return remote_revocation_; }
  bool CanPair() const override { return pairer_ != nullptr; }
  bool CanLeave() const override { return leaver_ != nullptr; }
  base::Result<ChannelPairing> PairChannel(const base::Context& ctx,
                                           std::string_view code) override {
    if (!pairer_) return base::Err(plugin::rpc::MakeError(plugin::rpc::kCodeUnsupported));
    ZUVI_ASSIGN_OR_RETURN(plugin::ChannelPairing p, pairer_->PairChannel(ctx, code));
    return ChannelPairing{std::move(p.remote_context), std::move(p.reported_name)};
  }
  base::Status LeaveChannel(const base::Context& ctx, std::string_view channel_id) override {
    if (!leaver_) return base::Err(plugin::rpc::MakeError(plugin::rpc::kCodeUnsupported));
    return leaver_->LeaveChannel(ctx, channel_id);
  }

 private:
  const std::shared_ptr<PluginBackend> backend_;
  const std::shared_ptr<plugin::ChannelPairer> pairer_;
  const std::shared_ptr<plugin::ChannelLeaver> leaver_;
  const bool remote_revocation_;
};

pipeline::Instance PipelineInstance(const PluginInstance& inst, const std::string& id) {
  pipeline::Instance out{id, inst.events, inst.on_error, inst.config};
  // Only the host's own export plugin hands original images out, so its actions see them.
  out.original_images = inst.builtin && id == kBuiltinExport;
  return out;
}

// The engine's face of the host; shares it.
class Face final : public PluginHost, public ChannelBackendSource {
 public:
  explicit Face(std::shared_ptr<Host> h) : h_(std::move(h)) {}
  void Attach(PluginsGate& gate) override { h_->Attach(gate); }
  base::Status Load(const base::Context& ctx) override { return h_->Load(ctx); }
  void NotifyObservers(std::string_view kind, const std::vector<std::string>& ids) override {
    h_->NotifyObservers(kind, ids);
  }
  void Close(const base::Context& ctx) override { h_->Close(ctx); }
  std::shared_ptr<ChannelBackend> ChannelBackendLocked(std::string_view id) override {
    for (const auto& b : h_->Backends()) {
      auto pb = std::dynamic_pointer_cast<PluginBackend>(b);
      if (pb && pb->ID() == id && pb->ExternalChannels()) {
        return std::make_shared<ChannelBackendHandle>(std::move(pb));
      }
    }
    return nullptr;
  }
  base::Status Restart(const base::Context& ctx, std::string_view id) override {
    return h_->Restart(ctx, id);
  }
  base::Status ReloadLua(const base::Context& ctx, std::string_view id, std::string_view source,
                         const PluginConfig* config,
                         const std::function<base::Status()>& commit) override {
    return h_->ReloadLua(ctx, id, source, config, commit);
  }

 private:
  std::shared_ptr<Host> h_;
};

// "<step> failed", with the cause for a built-in plugin: its protocol code, or the error's text
// when it carries none (a deadline, a process that went away). Another plugin's cause is its own
// text and stays out of the engine's error.
std::string StepFailure(std::string_view step, const base::Error& err, bool builtin) {
  std::string reason = std::string(step) + " failed";
  if (!builtin) return reason;
  const std::string_view code = plugin::rpc::CodeOf(err);
  reason += ": " + (code.empty() ? err.message() : std::string(code));
  return reason;
}

}  // namespace

base::Result<std::shared_ptr<Host>> Host::New(HostOptions opts) {
  if (!opts.pipeline) return Fail(codes::kInvalidArgument, "a plugin host needs a pipeline");
  std::vector<PluginInstance> all = opts.plugins;
  ZUVI_ASSIGN_OR_RETURN(std::vector<PluginInstance> lua,
                        LuaInstances(opts.lua_plugins, opts.lua_clock));
  std::move(lua.begin(), lua.end(), std::back_inserter(all));
  Order(all, opts.plugin_order);
  return std::shared_ptr<Host>(new Host(std::move(opts), std::move(all)));
}

Host::Host(HostOptions opts, std::vector<PluginInstance> ordered)
    : pipe_(std::move(opts.pipeline)),
      sync_(std::move(opts.sync)),
      instances_(std::move(ordered)) {}

Host::~Host() = default;

void Host::SetReceiver(plugin::Plugin& p, const std::shared_ptr<PluginBackend>& backend) {
  if (!backend || !backend->ExternalChannels()) return;
  auto* aware = dynamic_cast<plugin::ReceiverAware*>(&p);
  if (aware == nullptr) return;
  {
    std::lock_guard lock(mu_);
    made_.push_back(backend);
  }
  aware->SetReceiver(backend.get());
}

void Host::Wire(Options& opts) {
  opts.neighbours.pipeline = pipe_->AsContentPipeline();
  opts.neighbours.plugins = AsPluginHost();
  opts.neighbours.enrichment = pipe_->AsEnrichmentScheduler();
  opts.plugins.clear();
  opts.lua_plugins.clear();
  opts.plugin_order.clear();
  for (const PluginInstance& inst : instances_) {
    engine::PluginInstance meta;
    meta.id = inst.id;
    if (inst.plugin) {
      const plugin::Spec spec = inst.plugin->Spec();
      meta.declared_id = spec.id;
      meta.capabilities = spec.capabilities;
    } else if (inst.process) {
      meta.declared_id = inst.process->spec.id;
      meta.capabilities = inst.process->spec.capabilities;
    }
    meta.disabled = inst.disabled;
    opts.plugins.push_back(std::move(meta));
  }
  if (std::any_of(instances_.begin(), instances_.end(), PeerTransportInstance)) {
    opts.neighbours.peers = peer::NewPeerBackendsNeighbour(peers_);
  }
}

std::unique_ptr<PluginHost> Host::AsPluginHost() {
  return std::make_unique<Face>(shared_from_this());
}

void Host::Attach(PluginsGate& gate) {
  gate_ = &gate;
  // Creation lists the engine's own backends, then those of the enabled sync-backend instances.
  std::vector<std::string> known = gate.KnownBackends();
  for (const PluginInstance& inst : instances_) {
    const bool backend = inst.plugin    ? Declares(inst.plugin->Spec(), kSyncBackendCapability)
                         : inst.process ? Declares(inst.process->spec, kSyncBackendCapability)
                                        : false;
    if (inst.disabled || !backend) continue;
    if (auto it = std::find(known.rbegin(), known.rend(), InstanceID(inst)); it != known.rend()) {
      known.erase(std::next(it).base());
    }
  }
  extra_backends_ = std::set<std::string>(known.begin(), known.end());
  peers_->Attach(gate.Peers());
}

std::shared_ptr<peer::PeerSessionBackend> Host::NewPeerBackend(
    std::string_view id, const plugin::Spec& spec, bool builtin,
    const std::shared_ptr<plugin::rpc::PeerBackend>& plugin) {
  PeerAuthConfig auth;
  auth.backend_id = std::string(id);
  auth.identity = gate_->Identity();
  if (builtin) {
    if (auto* g = dynamic_cast<plugin::rpc::PeerRuntimeGenerations*>(plugin.get())) {
      auth.supports_runtime_generation = g->SupportsPeerRuntimeGeneration();
    }
  }
  auth.clock = gate_->Clock();
  auto sessions = std::make_shared<peer::AuthSessions>(
      std::move(auth), gate_->Db(), gate_->Devices(), gate_->NewPeerAuthHost(peers_->RefreshFn()));
  // A built-in transport that exchanges device information (in this process, or zuvi-p2p through
  // its process host) gives the peer this device's and reports the peer's; the authority stores a
  // report only for a live, current session.
  auto* info_bridge = dynamic_cast<plugin::rpc::PeerDeviceInfoBridge*>(plugin.get());
  if (builtin && info_bridge != nullptr) {
    std::weak_ptr<peer::AuthSessions> weak = sessions;
    info_bridge->SetDeviceInfoCallbacks(
        [local = gate_->LocalDeviceInfo()] {
          return plugin::rpc::DeviceInfo{local.kind, local.os};
        },
        [weak](std::string_view conn, std::string_view token, const plugin::rpc::DeviceInfo& info) {
          if (auto s = weak.lock()) s->auth().ReportPeerDeviceInfo(conn, token, info.kind, info.os);
        });
  }
  peer::PeerBackendConfig cfg;
  cfg.gate = peers_->Gate();
  cfg.sync = sync_;
  cfg.id = std::string(id);
  cfg.implementation = spec.id;
  cfg.builtin = builtin;
  cfg.plugin = plugin;
  cfg.sessions = std::move(sessions);
  cfg.run_state = peers_->RunStateFn();
  cfg.refresh = peers_->RefreshFn();
  cfg.hedges = peers_->Hedges();
  cfg.relay = peers_->relay().For(cfg.id);
  return peer::NewPeerSessionBackend(std::move(cfg));
}

plugin::Host& Host::NotifyHost(std::string id) {
  std::lock_guard lock(mu_);
  auto& slot = hosts_[id];
  if (!slot) slot = pipe_->NewHost(id);
  return *slot;
}

base::Result<std::string> Host::BackendDir(std::string_view id) {
  if (!ValidPluginID(id)) return base::Err(pipeline::PluginErr(id, "invalid ID"));
  if (gate_ == nullptr) return Fail(codes::kUnavailable, "cannot prepare the backend directory");
  auto dir = OpenInstanceDir(gate_->DataDir(), id);
  if (!dir) {
    if (dir.error().Is(kErrDirLocked)) {
      return Fail(codes::kInUse, "the backend instance is used by another process");
    }
    return Fail(codes::kUnavailable, "cannot prepare the backend directory");
  }
  gate_->KeepInstanceLock(id, std::move(dir->lock));
  return dir->path;
}

PluginBackendServices Host::BackendServices() const {
  PluginBackendServices s;
  PluginsGate* gate = gate_;
  if (gate == nullptr) return s;
  s.hooks = &gate->HostHooks();
  s.sync = sync_;
  s.enabled_channels = [gate](std::string_view instance) -> base::Result<std::vector<std::string>> {
    ZUVI_ASSIGN_OR_RETURN(std::vector<store::Channel> all, gate->Db().Channels());
    std::vector<std::string> ids;
    for (const store::Channel& ch : all) {
      if (ch.InstanceID == instance && ch.Enabled) ids.push_back(ch.ID);
    }
    return ids;
  };
  return s;
}

base::Status Host::BindBackends(const std::vector<store::BackendInstance>& bindings) {
  if (bindings.empty()) return {};
  if (gate_ == nullptr) return Fail(codes::kUnavailable, "cannot bind backend configuration");
  base::Status st = gate_->Db().BindBackendInstances(bindings);
  if (st) return {};
  if (st.error().Is(store::kErrDeviceRevision)) {
    return Fail(codes::kConflict, "backend implementation changed; create a new instance");
  }
  return Fail(codes::kUnavailable, "cannot bind backend configuration");
}

base::Status Host::Load(const base::Context& ctx) {
  {
    std::lock_guard lock(mu_);
    by_id_.clear();
  }
  std::vector<std::shared_ptr<plugin::Plugin>> initialized;
  // What registration and publication need once every instance is up.
  struct Registration {
    pipeline::Instance inst;
    std::shared_ptr<plugin::Plugin> plugin;
  };
  std::vector<Registration> registrations;
  std::vector<std::shared_ptr<PluginBackend>> backends;
  std::vector<std::shared_ptr<peer::PeerSessionBackend>> peer_backends;
  std::vector<store::BackendInstance> bindings;
  std::set<std::string> seen;
  int64_t sync_backends = 0;
  const int64_t max_sync_backends = gate_ != nullptr ? gate_->MaxSyncBackends() : 8;

  const auto rollback = [&](base::Error err) -> base::Status {
    const base::Context bg = base::WithoutCancel(ctx);
    for (auto it = initialized.rbegin(); it != initialized.rend(); ++it) (void)(*it)->Close(bg);
    for (const auto& b : backends) b->FinishPending();
    for (const auto& b : peer_backends) b->Close();
    return base::Err(std::move(err));
  };
  // An instance marked set_aside_on_failure that failed to start: it was closed (when its Init
  // had succeeded) and the load goes on without it.
  const auto set_aside = [&](const std::string& id, const plugin::Spec& spec, std::string_view step,
                             const base::Error& cause) {
    std::lock_guard lock(mu_);
    by_id_.erase(id);
    set_aside_[id] =
        SetAsidePlugin{spec.version, std::string(step) + " failed: " + cause.message()};
  };
  // The same for a channel backend, which also gives back its binding and its directory.
  const auto set_aside_backend = [&](const std::string& id, const plugin::Spec& spec,
                                     std::string_view step, const base::Error& cause) {
    bindings.pop_back();
    --sync_backends;
    if (DirLock held = gate_->TakeInstanceLock(id); held.held()) (void)held.Release();
    set_aside(id, spec, step, cause);
  };
#define ZUVI_LOAD_CHECK(expr)                                \
  do {                                                       \
    if (base::Status zuvi_load_st = (expr); !zuvi_load_st) { \
      return rollback(std::move(zuvi_load_st).error());      \
    }                                                        \
  } while (false)

  for (const PluginInstance& inst : instances_) {
    const std::string id = InstanceID(inst);
    std::shared_ptr<plugin::Plugin> obj = inst.plugin;
    if (inst.process) {
      if (inst.plugin) {
        return rollback(NewErr(codes::kInvalidArgument, "set Plugin or Process, not both"));
      }
      const PluginProcess& proc = *inst.process;
      std::string dir = proc.dir;
      if (!inst.disabled && Declares(proc.spec, kSyncBackendCapability)) {
        if (!dir.empty()) {
          return rollback(
              pipeline::PluginErr(proc.spec.id, "the engine owns a backend's directory"));
        }
        auto d = BackendDir(id);
        if (!d) return rollback(d.error());
        dir = std::move(*d);
      }
      obj = pluginproc::New(ProcessSpec(proc, std::move(dir), inst.events), proc.options);
    }
    if (!obj) return rollback(NewErr(codes::kInvalidArgument, "nil plugin"));
    if (!inst.on_error.empty() && inst.on_error != "continue" && inst.on_error != "block_sync") {
      return rollback(NewErr(codes::kInvalidArgument, "unknown on_error policy"));
    }
    const plugin::Spec spec = obj->Spec();
    ZUVI_LOAD_CHECK(ValidateSpec(spec, inst, *obj));
    const bool backend = Declares(spec, kSyncBackendCapability);
    if (id != spec.id && !(inst.process && backend && !inst.builtin)) {
      return rollback(pipeline::PluginErr(
          id, "distinct instance IDs are only for external sync backend processes"));
    }
    if (!ValidPluginID(id) || (id.starts_with("builtin.") && id != spec.id)) {
      return rollback(pipeline::PluginErr(id, "invalid instance ID"));
    }
    if (!seen.insert(id).second) return rollback(pipeline::PluginErr(spec.id, "listed twice"));
    if (inst.disabled) continue;
    {
      std::lock_guard lock(mu_);
      by_id_[id] = obj;
    }

    if (!backend) {
      if (base::Status st = obj->Init(ctx, NotifyHost(spec.id), inst.config); !st) {
        if (inst.set_aside_on_failure) {
          set_aside(id, spec, "Init", st.error());
          continue;
        }
        return rollback(pipeline::PluginErr(spec.id, "Init failed"));
      }
      initialized.push_back(obj);
      if (base::Status st = obj->Start(ctx); !st) {
        if (inst.set_aside_on_failure) {
          initialized.pop_back();
          (void)obj->Close(base::WithoutCancel(ctx));
          set_aside(id, spec, "Start", st.error());
          continue;
        }
        return rollback(
            pipeline::PluginErr(spec.id, StepFailure("Start", st.error(), inst.builtin)));
      }
      registrations.push_back(Registration{PipelineInstance(inst, spec.id), obj});
      continue;
    }

    // A sync backend: every check first; its store binding is written with the others once the
    // whole load has succeeded.
    if (++sync_backends > max_sync_backends) {
      return rollback(NewErr(codes::kLimitExceeded, "too many sync backends are enabled"));
    }
    auto sb = std::dynamic_pointer_cast<plugin::SyncBackend>(obj);
    auto peer_plugin = std::dynamic_pointer_cast<plugin::rpc::PeerBackend>(obj);
    const bool peer_transport = peer_plugin && !spec.external_channels &&
                                spec.transport_kind == plugin::rpc::kTransportPeerSessions;
    // A peer-session backend receives through sync and answers from the engine's devices.
    const bool peer_ready = gate_ != nullptr && gate_->PeerSessionsReady() && sync_;
    if ((!sb && !peer_transport) || (inst.process && !spec.external_channels && !peer_transport) ||
        (peer_transport && !peer_ready)) {
      return rollback(NewErr(codes::kUnsupported, "sync backend plugins are not supported yet"));
    }
    if (spec.remote_revocation && !dynamic_cast<plugin::ChannelLeaver*>(obj.get())) {
      return rollback(pipeline::PluginErr(spec.id, "remote revocation needs LeaveChannel"));
    }
    if (extra_backends_.contains(id)) {
      return rollback(pipeline::PluginErr(spec.id, "a sync backend with this ID already exists"));
    }
    if (!inst.process) {
      auto d = BackendDir(id);
      if (!d) return rollback(d.error());
      if (auto* aware = dynamic_cast<plugin::DirAware*>(obj.get())) aware->SetDir(*d);
    }
    auto binding = BackendInstanceBinding(id, spec.id, inst.config);
    if (!binding) return rollback(binding.error());
    bindings.push_back(std::move(*binding));
    if (base::Status st = obj->Init(ctx, NotifyHost(id), inst.config); !st) {
      if (inst.set_aside_on_failure && !peer_transport) {
        set_aside_backend(id, spec, "Init", st.error());
        continue;
      }
      return rollback(pipeline::PluginErr(spec.id, StepFailure("Init", st.error(), inst.builtin)));
    }
    if (peer_transport) {
      initialized.push_back(obj);
      std::shared_ptr<peer::PeerSessionBackend> b =
          NewPeerBackend(id, spec, inst.builtin, peer_plugin);
      peer_backends.push_back(b);
      if (base::Status st = b->Load(ctx); !st) {
        return rollback(pipeline::PluginErr(spec.id, ErrorOf(st.error()).message));
      }
      if (base::Status st = obj->Start(ctx); !st) {
        return rollback(
            pipeline::PluginErr(spec.id, StepFailure("Start", st.error(), inst.builtin)));
      }
      continue;
    }
    auto pb = std::make_shared<PluginBackend>(id, sb, spec, inst.image_files_as_images,
                                              BackendServices(), false);
    initialized.push_back(obj);
    backends.push_back(pb);
    SetReceiver(*obj, pb);
    if (base::Status st = obj->Start(ctx); !st) {
      if (inst.set_aside_on_failure) {
        initialized.pop_back();
        backends.pop_back();
        (void)obj->Close(base::WithoutCancel(ctx));
        pb->FinishPending();
        set_aside_backend(id, spec, "Start", st.error());
        continue;
      }
      return rollback(pipeline::PluginErr(spec.id, StepFailure("Start", st.error(), inst.builtin)));
    }
  }

  ZUVI_LOAD_CHECK(BindBackends(bindings));
  for (Registration& r : registrations) {
    ZUVI_LOAD_CHECK(pipe_->Register(r.inst, r.plugin, false));
  }
#undef ZUVI_LOAD_CHECK
  {
    std::lock_guard lock(mu_);
    plugins_ = std::move(initialized);
    backends_.insert(backends_.end(), backends.begin(), backends.end());
    peer_backends_.insert(peer_backends_.end(), peer_backends.begin(), peer_backends.end());
  }
  for (const auto& b : peer_backends) peers_->Add(b);
  return {};
}

void Host::NotifyObservers(std::string_view kind, const std::vector<std::string>& ids) {
  pipe_->NotifyObservers(kind, ids);
}

void Host::Close(const base::Context& ctx) {
  pipe_->CloseObservers();
  std::vector<std::shared_ptr<plugin::Plugin>> plugins;
  std::vector<std::shared_ptr<PluginBackend>> backends;
  std::vector<std::shared_ptr<peer::PeerSessionBackend>> peer_backends;
  {
    std::lock_guard lock(mu_);
    plugins.swap(plugins_);
    backends = backends_;
    peer_backends = peer_backends_;
  }
  for (auto it = plugins.rbegin(); it != plugins.rend(); ++it) (void)(*it)->Close(ctx);
  for (const auto& b : backends) b->FinishPending();
  // With their plugins closed nothing starts new peer work; the backends' tasks and the state
  // refresh end while the engine core still exists.
  for (const auto& b : peer_backends) b->Close();
  peers_->Join();
}

base::Status Host::Restart(const base::Context& ctx, std::string_view id) {
  std::shared_ptr<plugin::Plugin> p;
  {
    std::lock_guard lock(mu_);
    if (auto it = by_id_.find(std::string(id)); it != by_id_.end()) p = it->second;
  }
  if (!p) return Fail(codes::kNotFound, "no such plugin");
  auto* proc = dynamic_cast<pluginproc::ProcessPlugin*>(p.get());
  if (proc == nullptr) {
    return Fail(codes::kUnsupported, "this plugin runs inside the host and cannot be restarted");
  }
  base::Status st = proc->Restart(ctx);
  if (st) return {};
  if (plugin::rpc::CodeOf(st.error()) == "invalid_state") {
    return Fail(codes::kInvalidState, "the plugin is not unavailable");
  }
  if (ctx.Done()) return base::Err(CtxErr(ctx.Err().error()));
  return Fail(codes::kUnavailable, "the plugin did not start");
}

base::Status Host::ReloadLua(const base::Context& ctx, std::string_view id, std::string_view source,
                             const plugin::Config* config, const CommitFunc& commit) {
  std::shared_ptr<plugin::Plugin> p;
  {
    std::lock_guard lock(mu_);
    for (const auto& q : plugins_) {
      if (q->Spec().id == id) {
        p = q;
        break;
      }
    }
  }
  if (!p) return Fail(codes::kNotFound, "no such plugin");
  auto* lua = dynamic_cast<luaplugin::Plugin*>(p.get());
  if (lua == nullptr) return Fail(codes::kUnsupported, "this plugin is not a Lua plugin");
  std::optional<base::Error> commit_err;
  luaplugin::CommitFunc wrapped;
  if (commit) {
    wrapped = [&]() -> base::Status {
      base::Status st = commit();
      if (!st) commit_err = st.error();
      return st;
    };
  }
  static const plugin::Config kNone;
  base::Status st = lua->Reload(ctx, source, config != nullptr ? *config : kNone, wrapped);
  if (st) return {};
  if (commit_err) return base::Err(*commit_err);
  if (ctx.Done()) return base::Err(CtxErr(ctx.Err().error()));
  if (st.error().Is(luaplugin::kErrResourceExhausted)) {
    return Fail(codes::kResourceExhausted, "the Lua plugin exceeded its limits");
  }
  return Fail(codes::kInvalidArgument, "the Lua plugin could not be reloaded");
}

std::vector<std::shared_ptr<sync::SyncBackend>> Host::Backends() const {
  std::lock_guard lock(mu_);
  std::vector<std::shared_ptr<sync::SyncBackend>> out(backends_.begin(), backends_.end());
  out.insert(out.end(), peer_backends_.begin(), peer_backends_.end());
  return out;
}

std::map<std::string, std::shared_ptr<plugin::Plugin>> Host::Instances() const {
  std::lock_guard lock(mu_);
  return by_id_;
}

std::vector<Host::LoadedPlugin> Host::Loaded() const {
  std::vector<LoadedPlugin> out;
  for (const auto& [id, p] : Instances()) {
    LoadedPlugin l;
    l.id = id;
    if (const auto* proc = dynamic_cast<const pluginproc::ProcessPlugin*>(p.get())) {
      l.pid = proc->ProcessPID();
    }
    l.lua = dynamic_cast<const luaplugin::Plugin*>(p.get()) != nullptr;
    out.push_back(std::move(l));
  }
  return out;
}

std::vector<std::shared_ptr<plugin::Plugin>> Host::Plugins() const {
  std::lock_guard lock(mu_);
  return plugins_;
}

std::map<std::string, Host::SetAsidePlugin> Host::SetAside() const {
  std::lock_guard lock(mu_);
  return set_aside_;
}

}  // namespace zuvi::engine::plugins
