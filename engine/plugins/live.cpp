// Live start, stop and replacement of external plugins while the engine runs.
#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "engine/core/dir_lock.h"
#include "engine/core/error.h"
#include "engine/pipeline/validate.h"
#include "engine/plugins/config_digest.h"
#include "engine/plugins/host.h"
#include "engine/plugins/validate_spec.h"
#include "internal/luaplugin/luaplugin.h"
#include "internal/pluginproc/process_plugin.h"

namespace zuvi::engine::plugins {
namespace {

bool EligibleProcess(const PluginInstance& inst) {
  return inst.process && !inst.plugin && !inst.builtin && !inst.disabled &&
         LiveCapable(inst.process->spec);
}

std::shared_ptr<plugin::Plugin> NewProcess(const PluginProcess& proc, const std::string& dir,
                                           const std::vector<std::string>& events) {
  return pluginproc::New(ProcessSpec(proc, dir, events), proc.options);
}

}  // namespace

struct Host::Replacement {
  std::string id;
  std::shared_ptr<plugin::Plugin> old;
  std::shared_ptr<plugin::Plugin> next;
  std::shared_ptr<PluginBackend> old_backend;
  std::shared_ptr<PluginBackend> next_backend;
  pluginproc::Replacement old_source;
  plugin::Config new_config;
  std::vector<std::string> events;  // of the version that runs after the call
  bool image_files_as_images = false;
  // False when neither version runs (only after a failed rollback): the instance is stranded.
  bool restarted = true;
};

bool Host::RunningLocked() const { return gate_->RunningLocked(); }

base::Result<std::shared_ptr<PluginBackend>> Host::StartExternalProcess(
    const base::Context& ctx, std::string_view id, const std::shared_ptr<plugin::Plugin>& p,
    const plugin::Config& config, bool image_files_as_images) {
  if (base::Status init = p->Init(ctx, NotifyHost(std::string(id)), config); !init) {
    // The cause is the host's own text (a start that failed, a handshake refused), never the
    // plugin's output.
    return Fail(codes::kUnavailable, "plugin initialization failed: " + init.error().message());
  }
  const plugin::Spec spec = p->Spec();
  std::shared_ptr<PluginBackend> backend;
  if (spec.external_channels) {
    auto sb = std::dynamic_pointer_cast<plugin::SyncBackend>(p);
    if (!sb) return Fail(codes::kUnavailable, "plugin initialization failed");
    backend = std::make_shared<PluginBackend>(std::string(id), std::move(sb), spec,
                                              image_files_as_images, BackendServices(), true);
    SetReceiver(*p, backend);
  }
  if (!p->Start(ctx)) return Fail(codes::kUnavailable, "plugin startup failed");
  return backend;
}

base::Status Host::StartExternalPlugin(const base::Context& ctx, PluginInstance inst,
                                       const BackendSyncPolicy& policy, const CommitFunc& commit) {
  if (gate_ == nullptr) return Fail(codes::kInvalidState, "the engine is not running");
  std::lock_guard start_lock(gate_->PluginStartMutex());
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, gate_->Enter(ctx));
  if (!EligibleProcess(inst) || !commit) {
    return Fail(codes::kUnsupported, "this plugin cannot be started live");
  }
  const PluginProcess& proc = *inst.process;
  const bool channel = proc.spec.external_channels;
  const std::string id = InstanceID(inst);
  if (!ValidPluginID(id) || id.starts_with("builtin.") || (!channel && id != proc.spec.id)) {
    return base::Err(pipeline::PluginErr(id, "invalid instance ID"));
  }
  {
    std::lock_guard engine_lock(gate_->EngineMutex());
    const bool running = RunningLocked();
    std::lock_guard lock(mu_);
    const bool active = by_id_.contains(id) || extra_backends_.contains(id) ||
                        std::any_of(backends_.begin(), backends_.end(),
                                    [&](const auto& b) { return b->ID() == id; });
    // Every sync backend the engine has counts: its own, the plugin and the peer-session ones.
    const size_t backends = extra_backends_.size() + backends_.size() + peer_backends_.size();
    const bool full = channel && static_cast<int64_t>(backends) >= gate_->MaxSyncBackends();
    if (!running) return Fail(codes::kInvalidState, "the engine is not running");
    if (active) return Fail(codes::kConflict, "the plugin is already active");
    if (full) return Fail(codes::kLimitExceeded, "too many sync backends are enabled");
  }

  DirLock dir_lock;  // released on every failure below by going out of scope
  std::string dir = proc.dir;
  if (channel) {
    if (!proc.dir.empty()) {
      return base::Err(pipeline::PluginErr(proc.spec.id, "the engine owns a backend's directory"));
    }
    auto d = OpenInstanceDir(gate_->DataDir(), id);
    if (!d) {
      if (d.error().Is(kErrDirLocked)) {
        return Fail(codes::kInUse, "the backend instance is used by another process");
      }
      return Fail(codes::kUnavailable, "cannot prepare the backend directory");
    }
    dir = d->path;
    dir_lock = std::move(d->lock);
  }

  std::shared_ptr<plugin::Plugin> p = NewProcess(proc, dir, inst.events);
  ZUVI_RETURN_IF_ERROR(ValidateSpec(proc.spec, inst, *p));
  const base::Context bg = base::WithoutCancel(ctx);
  const auto fail = [&](base::Error err) -> base::Status {
    (void)p->Close(bg);
    return base::Err(std::move(err));
  };
  auto backend = StartExternalProcess(ctx, id, p, inst.config, inst.image_files_as_images);
  if (!backend) return fail(backend.error());
  if (ctx.Done()) return fail(CtxErr(ctx.Err().error()));
  {
    // Nothing is made durable for an engine that is already stopping.
    std::lock_guard engine_lock(gate_->EngineMutex());
    if (!RunningLocked()) return fail(NewErr(codes::kInvalidState, "the engine is stopping"));
  }
  if (base::Status st = commit(); !st) return fail(st.error());
  if (channel) {
    auto binding = BackendInstanceBinding(id, proc.spec.id, inst.config);
    if (!binding) return fail(binding.error());
    if (base::Status st = BindBackends({*binding}); !st) return fail(st.error());
  }

  std::lock_guard engine_lock(gate_->EngineMutex());
  if (!RunningLocked()) return fail(NewErr(codes::kInvalidState, "the engine is stopping"));
  {
    std::lock_guard lock(mu_);
    plugins_.push_back(p);
    by_id_[id] = p;
    set_aside_.erase(id);
    if (*backend) {
      gate_->KeepInstanceLock(id, std::move(dir_lock));
      backends_.push_back(*backend);
      (*backend)->SetPreparing(false);
    }
  }
  if (*backend) {
    gate_->SetBackendPolicyLocked(id, policy);
    gate_->PublishLocked({"settings", "capabilities", "devices"});
  } else {
    (void)pipe_->Register(pipeline::Instance{id, inst.events, inst.on_error, inst.config}, p,
                          false);
    gate_->PublishLocked({"capabilities"});
  }
  return {};
}

base::Status Host::StartFurtherInstance(const base::Context& ctx, std::string_view id,
                                        std::string_view implementation,
                                        const plugin::Config& config,
                                        const BackendSyncPolicy& policy, const CommitFunc& commit) {
  std::map<std::string, std::shared_ptr<plugin::Plugin>> running;
  std::vector<std::shared_ptr<PluginBackend>> backends;
  {
    std::lock_guard lock(mu_);
    running = by_id_;
    backends = backends_;
  }
  // The first instance in ID order that runs the implementation as an external process.
  std::string source_id;
  pluginproc::ProcessPlugin* source = nullptr;
  for (const auto& [instance_id, p] : running) {
    auto* proc = dynamic_cast<pluginproc::ProcessPlugin*>(p.get());
    if (proc != nullptr && p->Spec().id == implementation) {
      source_id = instance_id;
      source = proc;
      break;
    }
  }
  if (source == nullptr) return Fail(codes::kNotFound, "no such plugin implementation");
  const pluginproc::Replacement src = source->ReplacementSource();
  const plugin::Spec& spec = src.spec.expected;
  if (!spec.external_channels || !LiveCapable(spec)) {
    return Fail(codes::kUnsupported, "this plugin cannot be started live");
  }
  PluginInstance inst;
  inst.id = std::string(id);
  // The executable as it was pinned for the running instance; the new instance gets a directory
  // of its own from the engine.
  inst.process =
      PluginProcess{src.spec.path, src.spec.sha256, src.spec.args,         src.spec.env, "",
                    spec,          src.options,     src.spec.relay_bridges};
  inst.config = config;
  for (const auto& b : backends) {
    if (b->ID() == source_id) inst.image_files_as_images = b->Describe().image_files_as_images;
  }
  return StartExternalPlugin(ctx, std::move(inst), policy, commit);
}

base::Status Host::StopExternalPlugin(const base::Context& ctx, std::string_view id,
                                      const CommitFunc& commit) {
  return StopLive(ctx, id, commit, false);
}

base::Status Host::StopInstalledPlugin(const base::Context& ctx, std::string_view id,
                                       const CommitFunc& commit) {
  return StopLive(ctx, id, commit, true);
}

base::Status Host::StopLive(const base::Context& ctx, std::string_view id_view,
                            const CommitFunc& commit, bool installed) {
  if (gate_ == nullptr) return Fail(codes::kInvalidState, "the engine is not running");
  std::lock_guard start_lock(gate_->PluginStartMutex());
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, gate_->Enter(ctx));
  if (!commit) return Fail(codes::kInvalidArgument, "a configuration commit is required");
  const std::string id(id_view);
  std::shared_ptr<plugin::Plugin> p;
  bool running = false;
  {
    std::lock_guard engine_lock(gate_->EngineMutex());
    running = RunningLocked();
    std::lock_guard lock(mu_);
    if (auto it = by_id_.find(id); it != by_id_.end()) p = it->second;
  }
  if (!running) return Fail(codes::kInvalidState, "the engine is not running");
  if (!p) return Fail(codes::kNotFound, "the plugin is not active");
  const plugin::Spec spec = p->Spec();
  const bool process = dynamic_cast<pluginproc::ProcessPlugin*>(p.get()) != nullptr;
  const bool lua = dynamic_cast<luaplugin::Plugin*>(p.get()) != nullptr;
  const bool stoppable = (process && LiveCapable(spec)) ||
                         (installed && (process || lua) && !Declares(spec, kSyncBackendCapability));
  if (!stoppable) return Fail(codes::kUnsupported, "this plugin cannot be stopped live");
  if (ctx.Done()) return base::Err(CtxErr(ctx.Err().error()));
  ZUVI_RETURN_IF_ERROR(commit());

  std::shared_ptr<PluginBackend> backend;
  if (spec.external_channels) {
    std::lock_guard lock(mu_);
    for (const auto& b : backends_) {
      if (b->ID() == id) backend = b;
    }
    if (backend) backend->SetPreparing(true);
  }
  if (auto enricher = pipe_->FindEnricher(id)) enricher->CancelAll();
  // A processor or observer is taken out of the pipeline before its plugin closes, so that no
  // new item reaches a closing plugin.
  if (!backend) pipe_->Unregister(id);
  (void)p->Close(base::WithoutCancel(ctx));

  DirLock released;
  {
    std::lock_guard engine_lock(gate_->EngineMutex());
    {
      std::lock_guard lock(mu_);
      std::erase(plugins_, p);
      by_id_.erase(id);
      if (backend) std::erase(backends_, backend);
    }
    if (backend) {
      gate_->RemoveBackendPolicyLocked(id);
      released = gate_->TakeInstanceLock(id);
      gate_->PublishLocked({"settings", "capabilities", "devices"});
    } else {
      gate_->PublishLocked({"capabilities"});
    }
  }
  if (backend) backend->FinishPending();
  if (released.held()) (void)released.Release();
  return {};
}

base::Status Host::ReplaceExternalPlugins(const base::Context& ctx,
                                          std::vector<PluginInstance> insts,
                                          const CommitFunc& commit) {
  if (gate_ == nullptr) return Fail(codes::kInvalidState, "the engine is not running");
  std::lock_guard start_lock(gate_->PluginStartMutex());
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, gate_->Enter(ctx));
  if (insts.empty() || !commit) {
    return Fail(codes::kInvalidArgument,
                "plugin replacements and an installation commit are required");
  }
  {
    std::lock_guard engine_lock(gate_->EngineMutex());
    if (!RunningLocked()) return Fail(codes::kInvalidState, "the engine is not running");
  }

  std::vector<Replacement> reps;
  std::vector<store::BackendInstance> bindings;
  std::set<std::string> named;
  for (const PluginInstance& inst : insts) {
    if (!EligibleProcess(inst) || !inst.process->dir.empty()) {
      return Fail(codes::kUnsupported, "this plugin cannot be updated live");
    }
    const std::string id = InstanceID(inst);
    if (!named.insert(id).second || inst.process->spec.id != insts.front().process->spec.id) {
      return Fail(codes::kInvalidArgument,
                  "replacements must name distinct instances of one implementation");
    }
    Replacement r;
    r.id = id;
    {
      std::lock_guard lock(mu_);
      if (auto it = by_id_.find(id); it != by_id_.end()) r.old = it->second;
      for (const auto& b : backends_) {
        if (b->ID() == id) r.old_backend = b;
      }
    }
    auto* old_proc = r.old ? dynamic_cast<pluginproc::ProcessPlugin*>(r.old.get()) : nullptr;
    const plugin::Spec old_spec = r.old ? r.old->Spec() : plugin::Spec{};
    if (old_proc == nullptr || old_spec.id != inst.process->spec.id || !LiveCapable(old_spec) ||
        old_spec.external_channels != inst.process->spec.external_channels) {
      return Fail(codes::kConflict, "the running plugin cannot be replaced by this version");
    }
    r.old_source = old_proc->ReplacementSource();
    r.next = NewProcess(*inst.process, r.old_source.spec.dir, inst.events);
    ZUVI_RETURN_IF_ERROR(ValidateSpec(inst.process->spec, inst, *r.next));
    r.new_config = inst.config;
    r.events = inst.events;
    r.image_files_as_images = inst.image_files_as_images;
    if (inst.process->spec.external_channels) {
      if (!r.old_backend) return Fail(codes::kConflict, "the running external backend is missing");
      ZUVI_ASSIGN_OR_RETURN(store::BackendInstance b,
                            BackendInstanceBinding(id, inst.process->spec.id, inst.config));
      bindings.push_back(std::move(b));
    }
    reps.push_back(std::move(r));
  }
  if (ctx.Done()) return base::Err(CtxErr(ctx.Err().error()));

  const base::Context bg = base::WithoutCancel(ctx);
  for (Replacement& r : reps) {
    if (r.old_backend) r.old_backend->SetPreparing(true);
    if (auto enricher = pipe_->FindEnricher(r.id)) enricher->CancelAll();
    (void)r.old->Close(bg);
    if (r.old_backend) r.old_backend->FinishPending();
  }

  base::Status result;
  for (Replacement& r : reps) {
    auto b = StartExternalProcess(ctx, r.id, r.next, r.new_config, r.image_files_as_images);
    if (!b) {
      result = base::Err(b.error());
      break;
    }
    r.next_backend = *b;
  }
  if (result && ctx.Done()) result = base::Err(CtxErr(ctx.Err().error()));
  if (result) {
    for (const Replacement& r : reps) {
      auto* proc = dynamic_cast<pluginproc::ProcessPlugin*>(r.next.get());
      if (proc == nullptr || proc->RuntimeStatus() != "running") {
        result = Fail(codes::kUnavailable, "the replacement plugin stopped during startup");
        break;
      }
    }
  }
  // The bindings go first: once the caller's installation is durable, the engine's records must
  // already match it.
  bool bound = false;
  if (result) {
    result = BindBackends(bindings);
    bound = static_cast<bool>(result);
  }
  if (result) result = commit();
  if (result) {
    Publish(reps);
    return {};
  }
  // The caller kept its previous installation: the stored configurations go back to what the
  // previous versions run with, so that the next load does not see them changed.
  if (bound) {
    std::vector<store::BackendInstance> previous;
    for (const Replacement& r : reps) {
      if (!r.old_backend) continue;
      auto b = BackendInstanceBinding(r.id, r.old_source.spec.expected.id, r.old_source.config);
      if (b) previous.push_back(std::move(*b));
    }
    (void)BindBackends(previous);
  }

  // Rollback: the previous versions run again from what they were started with.
  for (Replacement& r : reps) {
    (void)r.next->Close(bg);
    r.next = nullptr;
    r.next_backend = nullptr;
  }
  for (Replacement& r : reps) {
    const pluginproc::Replacement& src = r.old_source;
    std::shared_ptr<plugin::Plugin> again = pluginproc::New(src.spec, src.options);
    auto b = StartExternalProcess(bg, r.id, again, src.config,
                                  r.old_backend && r.old_backend->ImageFilesAsImages());
    if (!b) {
      (void)again->Close(bg);
      r.restarted = false;
      result = Fail(codes::kUnavailable,
                    "plugin update failed and the previous process could not restart");
      continue;
    }
    r.next = std::move(again);
    r.next_backend = *b;
    r.new_config = src.config;
    r.events = src.spec.events;
  }
  Publish(reps);
  return result;
}

void Host::Publish(std::vector<Replacement>& reps) {
  std::lock_guard engine_lock(gate_->EngineMutex());
  bool any = false;
  for (Replacement& r : reps) {
    // A stranded instance keeps its closed plugin, its records and its backend, which goes on
    // refusing sends, until it is stopped or replaced again.
    if (!r.restarted) continue;
    {
      std::lock_guard lock(mu_);
      std::replace(plugins_.begin(), plugins_.end(), r.old, r.next);
      by_id_[r.id] = r.next;
      if (r.next_backend) {
        std::replace(backends_.begin(), backends_.end(), r.old_backend, r.next_backend);
        r.next_backend->SetPreparing(false);
      }
    }
    if (!r.next_backend) {
      pipe_->Unregister(r.id);
      (void)pipe_->Register(pipeline::Instance{r.id, r.events, "", r.new_config}, r.next, false);
    }
    any = true;
  }
  if (any) gate_->PublishLocked({"capabilities", "devices"});
}

}  // namespace zuvi::engine::plugins
