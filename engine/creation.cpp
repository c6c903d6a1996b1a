// Engine::New: building an engine from its options in a fixed order.
#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

#include "base/fs.h"
#include "base/io.h"
#include "base/random.h"
#include "base/text.h"
#include "engine/audit_changes.h"
#include "engine/content/content_import.h"
#include "engine/core.h"
#include "engine/core/inbox.h"
#include "engine/core/startup_phase.h"
#include "engine/device_identity.h"
#include "engine/devices/channel_service.h"
#include "engine/devices/device_service.h"
#include "engine/devices_host.h"
#include "engine/engine.h"
#include "engine/history/file_cache.h"
#include "engine/history/history_items.h"
#include "engine/history_host.h"
#include "engine/lifecycle_host.h"
#include "engine/observe_host.h"
#include "engine/peer_host.h"
#include "engine/plugins_host.h"
#include "engine/received_host.h"
#include "engine/relay_host.h"
#include "engine/settings_host.h"
#include "engine/submit_host.h"
#include "engine/sync_host.h"
#include "internal/rendezvous/client.h"
#include "internal/store/disk_errors.h"
#include "internal/store/store.h"
#include "platform/boot_clock.h"

namespace zuvi::engine {
namespace {

constexpr std::string_view kSyncBackendCapability = "sync_backend";

bool Declares(const std::vector<std::string>& caps, std::string_view cap) {
  return std::find(caps.begin(), caps.end(), cap) != caps.end();
}

std::string InstanceIdOf(const PluginInstance& p) { return p.id.empty() ? p.declared_id : p.id; }

// A failure to use the profile's files, with the cause a user can act on when the disk gives one.
std::unexpected<base::Error> DiskFailure(std::string_view what, const base::Error& cause) {
  std::string message(what);
  // A damaged database is named with what showed the damage: no retry or restart mends it.
  if (cause.Is(store::kErrDamaged))
    return Fail(codes::kUnavailable, message + ": " + HistoryDamageText(cause));
  if (store::DiskFull(cause)) {
    message += ": no space left on the disk";
  } else if (store::DiskReadOnly(cause)) {
    message += ": the profile is read-only";
  }
  return Fail(codes::kUnavailable, std::move(message));
}

// Lua plugins as plugin instances; Lua never provides a sync backend.
base::Result<std::vector<PluginInstance>> LuaInstances(const std::vector<LuaPluginSpec>& specs) {
  std::vector<PluginInstance> out;
  out.reserve(specs.size());
  for (const LuaPluginSpec& spec : specs) {
    if (Declares(spec.capabilities, kSyncBackendCapability)) {
      return Fail(codes::kInvalidArgument,
                  "plugin " + base::Quote(spec.id) + ": Lua cannot be a sync backend");
    }
    out.push_back(PluginInstance{spec.id, spec.id, spec.disabled, spec.capabilities});
  }
  return out;
}

// Unlisted instances first (position -1), in their given order; listed ones by position.
void OrderInstances(std::vector<PluginInstance>& instances, const std::vector<std::string>& order) {
  if (order.empty()) return;
  const auto position = [&](const PluginInstance& p) -> long {
    auto it = std::find(order.begin(), order.end(), InstanceIdOf(p));
    return it == order.end() ? -1 : static_cast<long>(it - order.begin());
  };
  std::stable_sort(
      instances.begin(), instances.end(),
      [&](const PluginInstance& a, const PluginInstance& b) { return position(a) < position(b); });
}

std::string Absolute(const std::string& path) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  return ec ? path : abs.lexically_normal().string();
}

// Runs fn as a start-up phase, ending the phase with its result.
template <typename Fn>
auto Phase(const base::Context& ctx, std::string_view name, Fn&& fn) {
  auto end = StartupPhase(ctx, name);
  auto result = fn();
  if (result) {
    end(base::Status());
  } else {
    end(base::Status(base::Err(result.error())));
  }
  return result;
}

// What New opened before the engine object exists; released unless handed over.
struct Opened {
  DirLock lock;
  std::unique_ptr<Storage> storage;
  ~Opened() {
    if (storage) (void)storage->Close();
    if (lock.held()) (void)lock.Release();
  }
};

// What the pipeline may use of the core: its content, stored items and diagnostics.
PipelineServices PipelineServicesOf(Core& core) {
  PipelineServices s;
  s.instance_id = core.instance_id;
  s.clock = core.clock;
  s.diagnostic = [&core](const base::Context& ctx, const DiagnosticRecord& rec) {
    core.hooks.Diagnostic(ctx, rec);
  };
  s.load_history = [&core](std::string_view history_id) {
    return core.history_content->Load(history_id, false);
  };
  s.unref = [&core](ContentObj& c) { core.content->Unref(c); };
  s.audit = core.nb.audit.get();
  s.enrichment_storage = EnrichmentStorage{&core.storage->Db(), core.hist.get(), core.budget.get(),
                                           core.history_gate.get()};
  s.import_text = [&core](const base::Context& ctx,
                          std::string text) -> base::Result<std::shared_ptr<ContentObj>> {
    base::BytesReader reader{std::string_view(text)};
    ContentInput input;
    input.representations.push_back(
        RepresentationInput{"text/plain", static_cast<int64_t>(text.size()), &reader});
    ZUVI_ASSIGN_OR_RETURN(ContentHandle h, core.importer->Import(ctx, input));
    auto obj = core.content->LookupContent(h.lease_id, true);
    (void)core.content->Release(h.lease_id);
    return obj;
  };
  return s;
}

// The history calls over the core's store, history and content, behind the engine's gate, and
// the stored-content budget with storage_floor, the bytes a history import recorded.
void BuildHistoryCalls(Core& c, LifecycleController& life, int64_t storage_floor) {
  c.history_gate = std::make_unique<EngineHistoryGate>(c, life);
  c.history_neighbours = std::make_unique<EngineHistoryNeighbours>(c);
  store::Store& db = c.storage->Db();
  c.history_content =
      std::make_unique<HistoryContentLoader>(db, *c.hist, *c.content, *c.clock, *c.history_gate);
  // The file cache opens last, so listing asks the core for it at each call.
  HistoryFileCache cache{
      [&c](std::string_view id) { return c.cache != nullptr && c.cache->Available(id); },
      [&c] {
        if (c.cache != nullptr) c.cache->Reap();
      }};
  c.items = std::make_unique<HistoryItemService>(db, *c.hist, *c.clock, c.instance_id,
                                                 *c.history_gate, *c.history_neighbours,
                                                 std::move(cache), c.hooks.logger());
  c.search = std::make_unique<HistorySearchService>(db, *c.hist, *c.clock, c.instance_id,
                                                    *c.history_gate, *c.items);
  c.annotations = std::make_unique<HistoryAnnotationReader>(db, *c.hist, *c.clock, *c.history_gate,
                                                            *c.history_neighbours);
  c.history_import =
      std::make_unique<HistoryImporter>(db, *c.hist, *c.history_gate, c.migration_mode);
  c.enrich_host = std::make_unique<EngineHistoryEnrichHost>(c);
  c.enricher = std::make_unique<HistoryEnricher>(db, *c.clock, *c.history_gate,
                                                 *c.history_neighbours, *c.enrich_host);
  // The writing side.
  c.sync_operations = std::make_unique<EngineHistorySyncOperations>(c);
  c.sync_state = std::make_unique<HistorySyncState>(db, *c.hist, *c.clock, *c.history_gate,
                                                    *c.sync_operations);
  c.history_audit_trail = std::make_unique<EngineHistoryAuditTrail>(c);
  c.history_audit = std::make_unique<HistoryAudit>(*c.history_audit_trail);
  c.cleanup = std::make_unique<HistoryCleanup>(
      db, *c.hist, *c.clock, *c.boot_clock, c.migration_mode, *c.history_gate,
      *c.history_neighbours, *c.history_audit, c.hooks.logger());
  c.budget = std::make_unique<StorageBudget>(storage_floor, c.res.max_stored_bytes, *c.hist,
                                             *c.content, *c.cleanup);
  c.budget->SetLimit(c.settings->ValueLocked().storage.max_bytes);
  // Room for stored content is made from held received items nobody else uses before history.
  c.budget->SetReceivedEvictor(
      [received = c.nb.received.get()] { return received->EvictOldest(true); });
  c.content->AttachBudget(c.budget.get());
  c.writer = std::make_unique<HistoryWriter>(db, *c.hist, *c.content, *c.budget, *c.cleanup,
                                             *c.history_audit, *c.history_gate,
                                             *c.history_neighbours, c.hooks);
}

// The submission and operation calls over the core's content, behind the engine's gate.
void BuildSubmitCalls(Core& c, LifecycleController& life) {
  c.submit_gate = std::make_unique<EngineSubmitGate>(c, life);
  c.submit_neighbours = std::make_unique<EngineSubmitNeighbours>(c);
  c.ops = std::make_unique<OperationTable>(c.mu(), *c.clock, c.instance_id, c.res, c.hooks,
                                           *c.submit_gate, *c.submit_neighbours);
  c.submissions =
      std::make_unique<SubmissionRegistry>(c.mu(), *c.clock, c.instance_id, c.res, *c.content,
                                           *c.ops, *c.submit_gate, *c.submit_neighbours);
  c.ops->AttachSubmissions(*c.submissions);
  c.commits = std::make_unique<CommitService>(c.mu(), *c.submissions, *c.importer, *c.content,
                                              *c.clock, c.known_backends, *c.submit_neighbours);
  c.run_gate = std::make_unique<EngineSubmissionRunGate>(c, life);
  c.run_neighbours = std::make_unique<EngineSubmissionRunNeighbours>(c);
  c.runner = std::make_unique<SubmissionRunner>(
      c.mu(), *c.clock, c.hooks, *c.content, *c.history_content, *c.writer, *c.sync_state,
      *c.directory_snapshots, *c.submissions, *c.run_gate, *c.run_neighbours);
}

// Clipboard observation and apply over the core's content and engine lock, behind the engine's
// gate and neighbours.
void BuildClipboard(Core& c, LifecycleController& life) {
  c.observe_gate = std::make_unique<EngineObserveGate>(c, life);
  c.observe_neighbours = std::make_unique<EngineObserveNeighbours>(c);
  c.clipboard = std::make_unique<Clipboard>(*c.clock, c.hooks, *c.content, c.mu(), c.instance_id,
                                            *c.host_caps, *c.auto_applied, *c.observe_gate,
                                            *c.observe_neighbours);
}

// The settings' gate and neighbours over the core, and the content imports over the settings.
void BuildSettings(Core& c, LifecycleController& life) {
  c.settings_gate = std::make_unique<EngineSettingsGate>(c, life);
  c.settings_neighbours = std::make_unique<EngineSettingsNeighbours>(c);
  c.import_policy =
      std::make_unique<EngineImportPolicy>(*c.settings, *c.settings_gate, *c.settings_neighbours);
  c.importer = std::make_unique<ContentImporter>(*c.content, *c.import_policy);
}

// Settings updates and the state snapshot over the history, operations, received items and
// clipboard built before them.
void BuildSettingsCalls(Core& c) {
  c.settings_updater = std::make_unique<SettingsUpdater>(SettingsUpdaterDeps{
      *c.settings, *c.events, *c.hist, *c.budget, *c.cleanup, *c.clipboard, *c.settings_gate,
      *c.settings_neighbours, c.known_backends, c.res.max_stored_bytes});
  c.snapshots = std::make_unique<StateSnapshots>(
      StateSnapshotDeps{*c.clock, c.storage->Db(), *c.events, *c.settings, *c.ops,
                        *c.received_reader, *c.clipboard, *c.settings_gate, *c.settings_neighbours,
                        c.writer->disk_full(), c.instance_id, c.ident->DeviceID(), c.default_name});
}

// The received calls over the core's content and history, behind the engine's gate; the received
// files keep what the host's hooks take.
void BuildReceivedCalls(Core& c, LifecycleController& life, ReceivedStorageHooks hooks) {
  c.received_gate = std::make_unique<EngineReceivedGate>(c, life);
  c.received_neighbours = std::make_unique<EngineReceivedNeighbours>(c);
  c.received_reader = std::make_unique<ReceivedReader>(*c.nb.received, *c.received_neighbours);
  c.received_files = std::make_unique<ReceivedFiles>(std::move(hooks), *c.content);
  c.directory_snapshots =
      std::make_unique<DirectorySnapshots>(*c.importer, *c.content, *c.received_neighbours);
  c.directory_views =
      std::make_unique<DirectoryViews>(*c.content, *c.received_gate, c.data_dir, c.inbox_dir);
  c.folder_listings =
      std::make_unique<FolderListings>(*c.content, *c.history_content, *c.history_gate);
}

}  // namespace

base::Result<std::unique_ptr<Engine>> Engine::New(const base::Context& ctx, Options opts) {
  // The call itself: a live context and a data directory.
  if (ctx.Done()) return base::Err(CtxErr(ctx.Err().error()));
  if (opts.data_dir.empty()) return Fail(codes::kInvalidArgument, "DataDir is required");
  if (opts.data_dir_lock != nullptr && !opts.data_dir_lock->held()) {
    return Fail(codes::kInvalidArgument, "the data directory's lock given is not held");
  }
  base::Clock& clock = opts.clock != nullptr ? *opts.clock : base::RealClock();

  // Settings.
  Settings settings = opts.settings.IsZero() ? DefaultSettings() : std::move(opts.settings);
  ZUVI_RETURN_IF_ERROR(settings.Validate());
  if (settings.storage.max_bytes == 0) settings.storage.max_bytes = kDefaultStorageBytes;

  // Plugin instances in pipeline order.
  std::vector<PluginInstance> instances = std::move(opts.plugins);
  ZUVI_ASSIGN_OR_RETURN(auto lua, LuaInstances(opts.lua_plugins));
  std::move(lua.begin(), lua.end(), std::back_inserter(instances));
  OrderInstances(instances, opts.plugin_order);

  // The known sync backends and their policies.
  std::vector<std::string> known = opts.extra_backends;
  for (const PluginInstance& p : instances) {
    if (!p.disabled && Declares(p.capabilities, kSyncBackendCapability)) {
      known.push_back(InstanceIdOf(p));
    }
  }
  ZUVI_RETURN_IF_ERROR(CompleteBackendPolicies(known, settings));

  // The resource policy.
  ZUVI_ASSIGN_OR_RETURN(ResourcePolicy res, opts.resources.WithDefaults());
  if (res.max_stored_bytes < settings.limits.max_total_bytes) {
    return Fail(codes::kInvalidArgument, "MaxStoredBytes must hold limits.max_total_bytes");
  }

  // The host capabilities.
  ZUVI_ASSIGN_OR_RETURN(HostCapabilities host, NormalizeHost(opts.host_capabilities));

  // Directories.
  const std::string default_inbox =
      Absolute((std::filesystem::path(opts.data_dir) / "inbox").string());
  const std::string inbox = opts.inbox_dir.empty() ? default_inbox : Absolute(opts.inbox_dir);
  const std::string cache_dir = opts.cache_dir.empty()
                                    ? (std::filesystem::path(default_inbox) / "file-cache").string()
                                    : opts.cache_dir;

  // The data directory and its lock.
  if (base::Status made = base::MkdirAll(opts.data_dir, 0700); !made) {
    return DiskFailure("cannot create the data directory", made.error());
  }
  // The caller's lock, when given, stays the caller's: opened.lock (and the core's) holds nothing.
  Opened opened;
  if (opts.data_dir_lock == nullptr) {
    auto lock = LockDir((std::filesystem::path(opts.data_dir) / kDataDirLockName).string());
    if (!lock) {
      if (lock.error().Is(kErrDirLocked)) {
        return Fail(codes::kInUse, "the data directory is used by another instance");
      }
      return DiskFailure("cannot lock the data directory", lock.error());
    }
    opened.lock = std::move(*lock);
  }

  // Leftovers of an earlier run.
  if (!ClearTransientInbox(inbox)) {
    return Fail(codes::kUnavailable, "cannot clear temporary content");
  }

  // The database.
  {
    const StorageOpener open = opts.open_storage ? opts.open_storage : OpenSqliteStorage;
    const std::string db_path = (std::filesystem::path(opts.data_dir) / "zuvi.db").string();
    auto storage = Phase(ctx, "store_open", [&] { return open(db_path, clock); });
    if (!storage) {
      // SQLite would wait for ever on a FIFO in its place; the store refuses anything irregular.
      if (storage.error().Is(base::kErrNotRegular)) {
        return Fail(codes::kUnavailable,
                    "cannot open the database: " + db_path + " is not a regular file");
      }
      return DiskFailure("cannot open the database", storage.error());
    }
    opened.storage = std::move(*storage);
  }

  // Capacity a history import recorded, and the history budget.
  auto capacity = opened.storage->ImportCapacity();
  // A damaged file that hides the recorded capacity still shows what is readable.
  if (!capacity && capacity.error().Is(store::kErrDamaged)) capacity = HistoryCapacity{};
  if (!capacity) return Fail(codes::kUnavailable, "cannot read history capacity");
  int64_t history_bytes = opts.history.max_bytes;
  const auto check_history_budget = [&]() -> base::Status {
    if (history_bytes < 0) {
      return Fail(codes::kInvalidArgument, "history options must not be negative");
    }
    if (history_bytes == 0) history_bytes = res.max_stored_bytes;
    if (history_bytes > res.max_stored_bytes) {
      return Fail(codes::kInvalidArgument, "history MaxBytes must not exceed MaxStoredBytes");
    }
    return {};
  };
  if (capacity->max_stored_bytes > 0) {
    res.max_stored_bytes = std::max(res.max_stored_bytes, capacity->max_stored_bytes);
    ZUVI_RETURN_IF_ERROR(check_history_budget());
    history_bytes = std::max(history_bytes, capacity->max_bytes);
  }
  ZUVI_RETURN_IF_ERROR(check_history_budget());

  // The history, with its cleanup settings and expired items swept; then interrupted sends
  // are marked as such.
  std::unique_ptr<History> hist;
  std::vector<std::string> swept;  // recorded as expired once the audit recorder is open (19)
  base::Status hist_open = Phase(ctx, "history_open", [&]() -> base::Status {
    auto h = History::Open(opts.data_dir, opened.storage->Db(), history_bytes);
    if (!h) return DiskFailure("cannot prepare the history", h.error());
    hist = std::move(*h);
    {
      std::lock_guard lock(hist->mu());
      hist->SetCleanup(settings.history);
      swept = SweepExpiredLocked(*hist, opened.storage->Db(), clock.Now());
    }
    (void)opened.storage->InterruptPending(clock.Now());
    return {};
  });
  if (!hist_open) return base::Err(hist_open.error());

  // The device identity and its default name.
  auto ident = Phase(ctx, "identity_open",
                     [&] { return OpenDeviceIdentity(opts.data_dir, *opened.storage); });
  if (!ident) {
    if (ident.error().Is(kErrIdentityMismatch)) {
      return Fail(codes::kIdentityMismatch,
                  "the device identity does not match this data directory");
    }
    return DiskFailure("cannot open the device identity", ident.error());
  }
  auto default_name = DefaultName(*opened.storage, (*ident)->DeviceID());
  if (!default_name) return Fail(codes::kUnavailable, "cannot read the device identity");

  // The engine object with its shared state.
  auto core = std::make_unique<Core>();
  core->clock = &clock;
  if (opts.boot_clock != nullptr) {
    core->boot_clock = opts.boot_clock;
  } else if (opts.clock != nullptr) {
    core->own_boot_clock = std::make_unique<platform::MonotonicBootClock>(clock);
    core->boot_clock = core->own_boot_clock.get();
  } else {
    core->boot_clock = &platform::SystemBootClock();
  }
  core->hooks = Hooks(opts.logger, std::move(opts.tracer), std::move(opts.product_events),
                      std::move(opts.diagnostics));
  core->instance_id = base::RandomHex(8);
  core->data_dir = opts.data_dir;
  core->inbox_dir = inbox;
  core->cache_dir = cache_dir;
  core->migration_mode = opts.migration_mode;
  core->res = res;
  core->history_max_bytes = history_bytes;
  core->local_device_info = NormalizeDeviceInfo(std::move(opts.local_device_info));
  core->default_name = std::move(*default_name);
  core->ident = std::move(*ident);
  core->known_backends = std::move(known);
  core->plugin_instances = std::move(instances);
  const bool own_sweep_timer = !opts.neighbours.history_timers;
  const bool own_devices = !opts.neighbours.devices;
  core->nb = std::move(opts.neighbours);
  core->nb.FillNull();
  core->storage = std::move(opened.storage);
  core->content = std::make_unique<ContentStore>(core->instance_id, inbox);
  core->content->SetResolveFileRef(std::move(opts.resolve_file_ref));
  core->lan =
      std::make_unique<LanDirect>(core->data_dir, core->migration_mode,
                                  std::move(opts.lan_direct_destination), *core->nb.lan_resume);
  core->hist = std::move(hist);
  core->lock = std::move(opened.lock);
  core->events = std::make_shared<EventHub>(core->instance_id, clock,
                                            static_cast<size_t>(res.max_subscriptions),
                                            static_cast<size_t>(res.event_buffer));
  core->settings = std::make_unique<SettingsService>(core->events->mu(), std::move(settings));
  core->host_caps = std::make_unique<HostCapabilityState>(std::move(host));
  core->auto_applied = std::make_unique<AutoAppliedSeqs>();

  std::unique_ptr<Engine> engine(new Engine());
  engine->core_ = std::move(core);
  Core& c = *engine->core_;
  c.lifecycle_host = std::make_unique<EngineLifecycleHost>(c);
  engine->life_ = std::make_unique<LifecycleController>(clock, c.mu(), c.hooks, c.migration_mode,
                                                        *c.lifecycle_host);
  c.lifecycle = engine->life_.get();
  BuildSettings(c, *engine->life_);
  BuildHistoryCalls(c, *engine->life_, capacity->max_stored_bytes);
  BuildReceivedCalls(
      c, *engine->life_,
      {std::move(opts.store_received_file), std::move(opts.store_received_directory)});
  BuildSubmitCalls(c, *engine->life_);
  BuildClipboard(c, *engine->life_);
  BuildSettingsCalls(c);
  c.restore_host = std::make_unique<EngineHistoryRestoreHost>(c, *engine->life_);
  c.restore = std::make_unique<HistoryRestore>(c.storage->Db(), *c.content, *c.clock,
                                               *c.history_gate, *c.sync_state, *c.restore_host);
  HistorySweepTimer* sweep_timer = nullptr;  // given the file cache once it is open
  if (own_sweep_timer) {
    c.sweep_host = std::make_unique<EngineHistorySweepHost>(c, *engine->life_);
    auto timer = std::make_unique<HistorySweepTimer>(*c.clock, *c.cleanup, *c.history_audit,
                                                     *c.history_neighbours, *c.sweep_host);
    sweep_timer = timer.get();
    c.nb.history_timers = std::move(timer);
  }
  c.device_host = std::make_unique<EngineDeviceHost>(c, *engine->life_);
  const identity::PublicKey own_key = c.ident->Public();
  c.devices = std::make_shared<DeviceService>(c.storage->Db(),
                                              std::vector<uint8_t>(own_key.begin(), own_key.end()),
                                              c.local_device_info, *c.device_host);
  ServiceDeviceDirectory* directory = nullptr;  // given the pairing service once it exists
  if (own_devices) {
    auto own = std::make_unique<ServiceDeviceDirectory>(c.devices);
    directory = own.get();
    c.nb.devices = std::move(own);
  }
  c.channel_gate = std::make_unique<EngineChannelGate>(c, *engine->life_);
  c.channels = std::make_unique<ChannelService>(c.mu(), c.storage->Db(), *c.devices, c.instance_id,
                                                *c.channel_gate, *c.device_host);
  c.connections =
      std::make_unique<ConnectionRefresher>(*engine->life_, *c.events, *c.nb.devices, *c.nb.peers);

  // The audit recorder (full mode only); losing it does not fail creation.
  if (!c.migration_mode && opts.open_audit) {
    auto audit = opts.open_audit(c.data_dir, NewAuditChangeNotifier(c.events, clock));
    if (!audit) {
      c.hooks.Logf(base::LogLevel::kWarn,
                   "audit store unavailable; continuing without local audit log");
    } else if (*audit) {
      c.nb.audit = std::move(*audit);
    }
  }
  if (!c.migration_mode) c.history_audit->Expired(c.history_audit->Generation(), swept);

  // The pairing-code rendezvous client.
  if (opts.rendezvous) {
    c.rv_default = std::move(opts.rendezvous);
  } else {
    auto rv = rendezvous::Client::New(kDefaultRendezvousOrigin,
                                      rendezvous::NewCurlHttpClient(kRendezvousTimeoutMs));
    if (!rv) {
      (void)engine->Close(base::WithoutCancel(ctx));
      return base::Err(AsError(rv.error()));
    }
    c.rv_default = std::make_shared<const rendezvous::Client>(std::move(*rv));
  }
  c.pairing_host = std::make_unique<EnginePairingHost>(c, *engine->life_);
  c.pairing =
      std::make_unique<Pairing>(PairingConfig{c.ident, &clock, c.rv_default, nullptr, &c.hooks},
                                c.storage->Db(), *c.pairing_host);
  if (directory != nullptr) directory->AttachPairing(*c.pairing);

  c.nb.pipeline->Attach(PipelineServicesOf(c));
  c.peer_gate = std::make_unique<EnginePeerGate>(c, *engine->life_);
  c.plugins_gate = std::make_unique<EnginePluginsGate>(c, *engine->life_);
  c.nb.plugins->Attach(*c.plugins_gate);
  c.sync_gate = std::make_unique<EngineSyncGate>(c, *engine->life_);
  c.sync_neighbours = std::make_unique<EngineSyncNeighbours>(c);
  c.nb.dispatch->Attach(SyncAttachmentOf(c));
  c.relay_gate = std::make_unique<EngineRelayGate>(c, *engine->life_);
  c.nb.relay->Attach(*c.relay_gate);

  // Plugins, then the performance sampler (also in migration mode).
  base::Status loaded = Phase(ctx, "plugins_load", [&] { return c.nb.plugins->Load(ctx); });
  if (!loaded) {
    (void)engine->Close(base::WithoutCancel(ctx));
    return base::Err(AsError(loaded.error()));
  }
  c.nb.perf->Start(c.instance_id, c.nb.audit->Generation());

  // The received-file cache, handed to the content store.
  auto cache = Phase(ctx, "cache_open",
                     [&] { return FileCache::Open(c.cache_dir, c.storage->Db(), clock); });
  if (!cache) {
    (void)engine->Close(base::WithoutCancel(ctx));
    return Fail(codes::kUnavailable, "cannot open default file cache");
  }
  c.cache = std::move(*cache);
  c.content->AttachCache(c.cache.get());
  c.cleanup->AttachCache(c.cache.get());
  c.budget->AttachCache(c.cache.get());
  c.writer->AttachCache(c.cache.get());
  if (sweep_timer != nullptr) sweep_timer->AttachCache(c.cache.get());
  c.received_files->AttachCache(c.cache.get());
  c.settings_updater->AttachCache(c.cache.get());

  // Stale LAN-direct resume state (full mode, destination hook set).
  c.lan->SweepResume();

  // The start-up cleanup, unless the host will reconcile its clipboard files first.
  if (opts.defer_file_cleanup || c.migration_mode) {
    c.cache->DeferStartup();
  } else {
    (void)Phase(ctx, "startup_cleanup", [&]() -> base::Status {
      StartupCleanup(*c.cleanup, *c.budget);
      c.cache->Reap();
      return {};
    });
  }

  // A file written by something other than the store (a recovery) had its derived rows rebuilt
  // by the open, and its search documents derived again by the history's.
  if (const std::string& rebuilt = c.storage->Db().DerivedRebuild(); !rebuilt.empty()) {
    c.hooks.Logf(base::LogLevel::kWarn, "history derived rows rebuilt", {{"reason", rebuilt}});
  }
  // And so does a mend of damage the store meets while it serves.
  c.storage->Db().SetOnMended([&hooks = c.hooks](const std::string& what) {
    hooks.Logf(base::LogLevel::kWarn, "history derived rows rebuilt", {{"reason", what}});
  });
  // The engine is complete; say so in the log.
  c.hooks.Logf(base::LogLevel::kInfo, "engine created");
  return engine;
}

}  // namespace zuvi::engine
