#include "app/service/internal/daemon/daemon.h"

#include <fmt/format.h>

#include <filesystem>

#include "app/service/internal/daemon/lan_landing.h"
#include "app/service/internal/daemon/records.h"
#include "base/clock.h"
#include "base/fs.h"
#include "base/random.h"
#include "engine/core/error.h"
#include "internal/localconfig/toml_writer.h"
#include "internal/observability/controller.h"
#include "internal/pluginproc/staging.h"

namespace zuvi::daemon {
namespace {

// How long closing the engine may take before the service gives up on a clean close.
constexpr int64_t kCloseTimeoutMs = 10'000;
// The outcome of a copy the service was taking in when it stopped.
constexpr std::string_view kDroppedAtStop = "dropped: the service stopped first";

void LogError(base::Logger* logger, std::string_view message, const base::Error& err) {
  if (logger == nullptr) return;
  base::LogAttr attrs[] = {{"error", err.message()}};
  logger->Log(base::LogLevel::kError, message, attrs);
}

// The engine's view of the configuration. No sync backend is loaded into this engine, so the
// policies configured for backends stay unused until one is. A blank relay URL falls back to
// the environment's.
engine::Settings EngineSettings(const config::Config& cfg) {
  engine::Settings s = cfg.Settings();
  s.backend_policies.clear();
  (void)ApplyRelayURLFallback(s, RelayEnvironment::FromProcess());
  return s;
}

// This device as its paired devices see it: a desktop computer, of the system it was built for.
engine::DeviceInfo ThisDevice() {
#if defined(_WIN32)
  return {"computer", "windows"};
#elif defined(__APPLE__)
  return {"computer", "macos"};
#elif defined(__linux__)
  return {"computer", "linux"};
#else
  return {"computer", "unknown"};
#endif
}

}  // namespace

base::Result<std::unique_ptr<Service>> Service::Open(const base::Context& ctx,
                                                     ServiceOptions options) {
  std::unique_ptr<Service> svc(new Service(std::move(options)));
  Service& s = *svc;
  s.mode_ = s.opts_.mode;
  s.clipboard_ = NewNoClipboard();  // until the profile is ours
  s.started_at_ms_ = base::RealClock().Now();
  auto [bg, cancel] = base::WithCancel(base::Context::Background());
  s.ctx_ = bg;
  s.cancel_ = std::move(cancel);

  ZUVI_RETURN_IF_ERROR(base::MkdirAll(s.opts_.state_dir, 0700));
  // The profile is ours before anything of it is read, written or removed, so that a start on a
  // profile in use leaves the running service's files as they are. The engine uses this lock;
  // it is held until the service has shut down.
  {
    base::Result<engine::DirLock> lock = engine::LockDir(
        (std::filesystem::path(s.opts_.state_dir) / engine::kDataDirLockName).string());
    if (!lock) {
      if (lock.error().Is(engine::kErrDirLocked)) return base::Err(kErrDataDirInUse);
      return base::Err(base::Wrap(lock.error(), "lock the profile"));
    }
    s.profile_lock_ = std::move(*lock);
  }
  ZUVI_ASSIGN_OR_RETURN(s.config_, config::Manager::Open(s.opts_.state_dir + "/config.toml"));
  // The service is the file's writer: what a save cut short by a crash staged is gone for good.
  if (base::Result<size_t> swept = s.config_->RemoveStaleStagedFiles(); !swept) {
    LogError(s.opts_.logger, "cannot remove stale configuration files", swept.error());
  }
  // Plugin copies that a service killed while it staged or ran them left in the temporary
  // directory. The directory is shared with every other profile's service; the copy a running
  // service staged is locked by it for as long as it may run, and stays.
  if (const size_t stale = pluginproc::RemoveStaleStaging(); stale > 0 && s.opts_.logger) {
    s.opts_.logger->Info("removed stale plugin copies",
                         {{"directories", static_cast<int64_t>(stale)}});
  }
  s.secrets_ = std::make_unique<PluginSecrets>(PluginSecrets::Open(s.opts_.state_dir));
  if (const base::Error* err = s.secrets_->error()) {
    LogError(s.opts_.logger, "plugin secrets are unavailable", *err);
  }
  // Sealing is no change the running service waits on: the configuration is opened again, so
  // that the sealed form is what it started with.
  if (s.SealClearSecrets()) {
    ZUVI_ASSIGN_OR_RETURN(s.config_, config::Manager::Open(s.opts_.state_dir + "/config.toml"));
  }
  config::Config cfg = s.config_->Current();
  if (engine::Settings probe = cfg.Settings();
      !ApplyRelayURLFallback(probe, RelayEnvironment::FromProcess()) && s.opts_.logger != nullptr) {
    s.opts_.logger->Warn("ZUVI_RELAY_URL is not a valid relay origin; it is not used");
  }
  s.cues_ = CueState::New(
      s.opts_.clock != nullptr ? *s.opts_.clock : base::RealClock(),
      [&s] { return s.config_->Current(); }, [&s](const api::Event& e) { s.events_.Publish(e); });
  PipelineHooks hooks;
  hooks.cue_enabled = [&s] { return s.cues_->Enabled(); };
  hooks.on_cue_match = [&s](const engine::pipeline::CueMatch& m) { s.cues_->Offer(m); };
  // A plugin's notice (the guard's word on a blocked copy, say) reaches the desktop's
  // notifications through the event stream.
  hooks.plugin_notice = [&s](std::string_view plugin_id, std::string_view message) {
    s.events_.Publish(api::Event{std::string(api::kPluginNoticeEvent), std::string(plugin_id),
                                 std::string(message), base::RealClock().Now()});
  };

  const auto open_engine = [&](bool p2p) -> base::Result<std::unique_ptr<engine::Engine>> {
    engine::Options eo;
    eo.data_dir = s.opts_.state_dir;
    eo.data_dir_lock = &s.profile_lock_;
    eo.settings = EngineSettings(cfg);
    eo.local_device_info = ThisDevice();
    eo.logger = s.opts_.logger;
    eo.host_capabilities = s.clipboard_->Capabilities();
    // The plugin host, sync dispatch, the audit trail and the performance tracker.
    // The plugins are given their secrets in the clear; the configuration keeps them sealed.
    std::vector<std::string> unreadable;
    const config::Config revealed = s.secrets_->Reveal(cfg, &unreadable);
    if (s.opts_.logger != nullptr) {
      for (const std::string& where : unreadable) {
        s.opts_.logger->Warn("a stored plugin secret cannot be opened; enter it again",
                             {{"secret", where}});
      }
    }
    ZUVI_ASSIGN_OR_RETURN(s.parts_, WireEngineParts(revealed, base::RealClock(), eo, p2p,
                                                    s.opts_.plugins, hooks, s.opts_.p2p_settings));
    eo.product_events = [&s](const base::Context& ctx, const engine::ProductEvent& ev) {
      observability::Controller* t = s.product_events_.load(std::memory_order_acquire);
      if (t == nullptr) return;
      t->ProductEvent(ctx, {ev.name, ev.product, ev.result, ev.code, ev.content_kind,
                            ev.action_category, ev.source_kind});
    };
    return engine::Engine::New(ctx, std::move(eo));
  };
  base::Result<std::unique_ptr<engine::Engine>> made = open_engine(true);
  // A peer-to-peer plugin that does not come up leaves sync between devices unavailable; the
  // service starts without it.
  if (!made && made.error().message().find("\"builtin.p2p\"") != std::string::npos) {
    if (s.opts_.logger != nullptr) {
      const std::string reason = made.error().message();
      s.opts_.logger->Warn("peer-to-peer sync is unavailable", {{"error", reason}});
    }
    made = open_engine(false);
  }
  if (!made) {
    const engine::Error* e = engine::FindError(made.error());
    if (e != nullptr && e->code == engine::codes::kInUse) {
      return base::Err(kErrDataDirInUse);
    }
    return base::Err(base::Wrap(made.error(), "open the engine"));
  }
  s.engine_ = std::move(*made);
  if (base::Status opened = s.OpenClipboard(ctx); !opened) {
    (void)s.engine_->Close(ctx);
    return base::Err(base::Wrap(opened.error(), "take up the clipboard"));
  }
  s.panel_applies_ = std::make_unique<PanelApplies>(
      *s.engine_, s.id(), std::vector<std::string>{s.opts_.directory, s.opts_.state_dir},
      LanLandingDir(s.opts_.state_dir));
  AddUnavailableBackends(s.parts_);
  LogSetAsidePlugins(s.parts_, s.opts_.logger);
  if (base::Status st = s.engine_->Start(ctx); !st) {
    (void)s.engine_->Close(ctx);
    return base::Err(base::Wrap(st.error(), "start the engine"));
  }

  // The profile's own log files and export signals, once the profile is ours.
  observability::Options oo;
  oo.dir = s.opts_.state_dir;
  oo.config = cfg.Observability();
  oo.service_name = "vazez";
  s.telemetry_ = observability::Controller::NewLocal(std::move(oo));
  s.telemetry_->Apply(cfg.Observability());
  s.telemetry_->StartProduct("desktop");
  s.product_events_.store(s.telemetry_.get(), std::memory_order_release);

  // The profile is ours: a socket file left behind by an earlier instance of this profile may be
  // replaced. Anything else under that name is left alone.
  // Nothing but the socket's directory protects it from other users. The profile's own directory
  // is kept private; any other one is only checked, since it may be shared or not ours to change.
  const std::filesystem::path socket_dir =
      std::filesystem::path(s.opts_.socket_path).parent_path().lexically_normal();
  const bool in_profile = socket_dir == std::filesystem::path(s.opts_.state_dir).lexically_normal();
  if (base::Status dir = in_profile ? base::EnsurePrivateDir(socket_dir.string())
                                    : base::EnsureUnsharedDir(socket_dir.string());
      !dir) {
    (void)s.engine_->Close(ctx);
    if (dir.error().Is(base::kErrNotPrivate)) {
      return base::Err(fmt::format(
          "the socket's directory {}; choose a socket path in a directory only this user can "
          "write to",
          dir.error().message()));
    }
    return base::Err(dir.error());
  }
  if (base::Result<base::FileInfo> old = base::Lstat(s.opts_.socket_path); old) {
    if (old->type != base::FileType::kSocket) {
      (void)s.engine_->Close(ctx);
      return base::Err(fmt::format("{} exists and is not a socket", s.opts_.socket_path));
    }
    ZUVI_RETURN_IF_ERROR(base::Remove(s.opts_.socket_path));
  }

  // Only the instance that owns the profile clears the download folder it finds.
  base::Result<std::unique_ptr<DesktopUpdates>> updates = DesktopUpdates::Open(
      s.opts_.state_dir, s.opts_.updates,
      [&s] { return s.config_->Current().desktop.update_channel; },
      [&s] { return s.config_->Current().desktop.language; });
  if (!updates) {
    (void)s.engine_->Close(ctx);
    return base::Err(std::move(updates).error());
  }
  s.updates_ = std::move(*updates);

  AddServiceRoutes(s.router_, s);
  AddEventRoutes(s.router_, s);
  AddHistoryRoutes(s.router_, s);
  AddSubmissionRoutes(s.router_, s);
  AddContentRoutes(s.router_, s);
  AddClipboardRoutes(s.router_, s);
  AddDeviceRoutes(s.router_, s);
  AddPairingRoutes(s.router_, s);
  AddChannelRoutes(s.router_, s);
  AddCandidateRoutes(s.router_, s);
  AddDiagnosticsRoutes(s.router_, s);
  AddExternalAPIRoutes(s.router_, s);
  AddReceivedRoutes(s.router_, s);
  AddAuditRoutes(s.router_, s);
  AddPerfRoutes(s.router_, s);
  AddPluginRoutes(s.router_, s);
  AddActionRoutes(s.router_, s);
  AddAnnotationRoutes(s.router_, s);
  AddNotificationRoutes(s.router_, s);
  AddUpdateRoutes(s.router_, s);
  AddCueRoutes(s.router_, s);
  AddPanelApplyRoutes(s.router_, s);
  AddUnsupportedRoutes(s.router_, s);
  // The record is in place before the first answer, so whoever sees the service ready finds it.
  if (s.opts_.login) s.WriteLoginRecord();
  base::Result<std::unique_ptr<httpd::Server>> server =
      httpd::Server::Start(s.opts_.socket_path, s.router_, s.opts_.limits);
  if (!server) {
    (void)s.engine_->Close(ctx);
    return base::Err(std::move(server).error());
  }
  s.server_ = std::move(*server);
  ZUVI_RETURN_IF_ERROR(s.StartWatchers());
  return svc;
}

Service::~Service() { (void)Shutdown(); }

bool Service::SealClearSecrets() {
  if (!secrets_->available()) return false;
  const std::string revision = config_->State().revision;
  base::Result<std::optional<config::Config>> sealed =
      SealInstalledSecrets(config_->Current(), opts_.state_dir, *secrets_);
  if (!sealed) {
    LogError(opts_.logger, "seal the plugin secrets", sealed.error());
    return false;
  }
  if (!*sealed) return false;
  base::Result<std::string> text = config::EncodeToml(**sealed);
  base::Result<config::State> saved = text ? config_->Replace(revision, *text)
                                           : base::Result<config::State>(base::Err(text.error()));
  if (!saved) {
    LogError(opts_.logger, "seal the plugin secrets", saved.error());
    return false;
  }
  return true;
}

base::Status Service::OpenClipboard(const base::Context& ctx) {
  if (!opts_.open_clipboard) return {};
  base::Result<std::unique_ptr<ClipboardSource>> board = opts_.open_clipboard();
  if (!board) {
    if (opts_.logger != nullptr) {
      opts_.logger->Info("no clipboard access", {{"reason", board.error().message()}});
    }
    return {};
  }
  if (*board == nullptr) return {};
  clipboard_ = std::move(*board);
  return engine_->UpdateHostCapabilities(ctx, clipboard_->Capabilities());
}

base::Status Service::StartWatchers() {
  config_->SetOnChange(
      [this](const config::Config& prev, const config::Config& cur, const base::Status& read) {
        config_changes_.fetch_add(1);
        // A failed read keeps the previous configuration in force: nothing to apply.
        if (!read) return;
        if (!(prev.Observability() == cur.Observability())) telemetry_->Apply(cur.Observability());
        // The relay's credentials follow first, so that a relay reconnecting asks the new key.
        parts_.relay_auth->SetConfigured(cur.sync.relay.url, cur.sync.relay.access_key);
        if (!(EngineSettings(prev) == EngineSettings(cur))) {
          base::Result<engine::State> st = engine_->GetState(ctx_);
          if (!st) return;
          base::Result<engine::SettingsState> applied = engine_->UpdateSettings(
              ctx_, engine::UpdateSettingsRequest{st->settings.revision, EngineSettings(cur)});
          if (!applied) LogError(opts_.logger, "apply configuration", applied.error());
        }
      });
  config_watcher_ = std::thread([this] {
    if (base::Status st = config_->Watch(ctx_); !st) {
      LogError(opts_.logger, "watch the configuration", st.error());
    }
  });
  // The relay's credentials change with the cloud account's session.
  session_watcher_ = std::thread([this] {
    base::Status st =
        parts_.relay_auth->WatchSession(ctx_, [this] { engine_->NotifyRelayAuthChanged(); });
    if (!st) LogError(opts_.logger, "watch the cloud account's session", st.error());
  });
  if (clipboard_->Available()) {
    clipboard_->SetRefusalHandler([this](const engine::CaptureBlockReport& report) {
      if (opts_.logger != nullptr && !report.reason_code.empty()) {
        opts_.logger->Warn("a copy could not be read from the clipboard",
                           {{"reason", report.reason_code}});
      }
      base::Result<std::string> id = engine_->RecordCaptureBlock(ctx_, report);
      if (!id) LogError(opts_.logger, "record a refused copy", id.error());
    });
    // The status and the window say the disk is full until a copy is kept again.
    clipboard_->SetNoRoomHandler([this] { engine_->RecordCaptureLostForSpace(); });
    clipboard_watcher_ = std::thread([this] {
      base::Status st = clipboard_->Watch(
          ctx_, [this](clip::Snapshot s) { return ObserveSnapshot(std::move(s)); });
      if (!st && !ctx_.Done()) LogError(opts_.logger, "watch the clipboard", st.error());
    });
  }
  return {};
}

void Service::HoldOfferedLocked(std::string mark, std::string lease) {
  if (!offered_lease_.empty()) {
    if (base::Status st = engine_->ReleaseContent(base::Context::Background(), offered_lease_);
        !st) {
      LogError(opts_.logger, "let go of the folders the clipboard offered", st.error());
    }
  }
  offered_mark_ = std::move(mark);
  offered_lease_ = std::move(lease);
}

// Imports the clipboard's new content and reports it; the engine decides whether it is a
// capture, an echo of our own write or nothing new.
ClipboardSource::Outcome Service::ObserveSnapshot(clip::Snapshot snapshot) {
  ClipboardSource::Outcome outcome;
  ClipboardState view;
  view.summary = clip::Summary(snapshot);
  for (const clip::Part& p : snapshot.parts) view.formats.push_back(p.format);
  for (const clip::File& f : snapshot.files) view.files.push_back(f.path);
  engine::Observation obs;
  obs.copy_id = snapshot.copy_id.substr(0, 128);
  std::string lease;
  if (!clip::Empty(snapshot)) {
    // Another application's copy: what cannot be read of it is left out, and the rest kept.
    base::Result<std::unique_ptr<ImportInput>> in = ImportInput::From(
        snapshot, ImportInput::Folders::kReference, ImportInput::Unreadable::kLeaveOut);
    if (in && opts_.logger != nullptr) {
      for (const ImportInput::LeftOut& l : (*in)->left_out()) {
        LogLeftOutFile(*opts_.logger, snapshot.copy_id, l.index, snapshot.files.size(), l.reason);
      }
    }
    base::Result<engine::ContentHandle> h =
        in ? engine_->ImportContent(ctx_, (*in)->input())
           : base::Result<engine::ContentHandle>(std::unexpected(in.error()));
    if (h) {
      lease = h->lease_id;
    } else if (DroppedAtStop(snapshot)) {
      return {ClipboardSource::Outcome::Fate::kRefused, std::string(kDroppedAtStop)};
    } else {
      RecordFailedCapture(snapshot, h.error());
      outcome = {ClipboardSource::Outcome::Fate::kRefused, h.error().message()};
    }
  }
  // The import holds the content now: the view takes the text, and the snapshot lets go of its
  // bytes before the capture is processed, so that a large copy is not held twice meanwhile.
  for (clip::Part& p : snapshot.parts) {
    // From the pointer and size: assigning from byte iterators builds a temporary string first,
    // a second copy of a large text.
    if (p.format == "text/plain" && view.text.empty())
      view.text.assign(reinterpret_cast<const char*>(p.data.data()), p.data.size());
    std::vector<uint8_t>().swap(p.data);
  }
  {
    std::lock_guard lock(state_mu_);
    clipboard_state_ = std::move(view);
  }
  clip::ReleaseOriginalImages(snapshot);
  obs.lease_id = lease;
  std::lock_guard lock(observe_mu_);
  obs.epoch = id();
  obs.sequence = ++observe_sequence_;
  obs.mode = obs.sequence == 1 ? std::string(engine::observe_modes::kBaseline)
                               : std::string(engine::observe_modes::kChange);
  if (!pending_mark_.empty() && snapshot.copy_id == pending_mark_)
    obs.applied_token = pending_token_;
  // Another copy replaced the service's write, and with it the folders that write offered.
  if (snapshot.copy_id != offered_mark_) HoldOfferedLocked("", "");
  base::Result<engine::ObservationResult> r = engine_->ObserveClipboard(ctx_, obs);
  using Fate = ClipboardSource::Outcome::Fate;
  if (!r) {
    if (DroppedAtStop(snapshot)) {
      outcome = {Fate::kRefused, std::string(kDroppedAtStop)};
    } else {
      LogError(opts_.logger, "observe the clipboard", r.error());
      if (!lease.empty()) outcome = {Fate::kRefused, r.error().message()};
    }
  } else {
    if (!r->history_id.empty()) {
      outcome.fate = Fate::kKept;
    } else if (r->disposition == engine::observe_dispositions::kPreparing) {
      outcome.fate = Fate::kTakingIn;
    } else if (r->disposition == engine::observe_dispositions::kTooLarge) {
      outcome = {Fate::kRefused, "it is over the size limit"};
      if (opts_.logger != nullptr) {
        opts_.logger->Warn("a copy was not kept",
                           {{"copy", snapshot.copy_id}, {"reason", outcome.reason}});
      }
    }
    if (opts_.logger != nullptr) {
      base::LogAttr attrs[] = {{"disposition", r->disposition}};
      opts_.logger->Log(base::LogLevel::kDebug, "clipboard observed", attrs);
    }
  }
  if (!lease.empty()) (void)engine_->ReleaseContent(ctx_, lease);
  return outcome;
}

bool Service::DroppedAtStop(const clip::Snapshot& snapshot) {
  if (!ctx_.Done()) return false;
  // The stop cancelled the taking in: the copy is dropped, not failed, and the audit takes no
  // more records.
  if (opts_.logger != nullptr) {
    opts_.logger->Warn("a copy waiting to be taken in was dropped: the service is stopping",
                       {{"copy", snapshot.copy_id}});
  }
  return true;
}

// A copy that could not be taken in is logged with its reason and kept in the audit trail as a
// blocked capture, so that it is never lost without a word.
void Service::RecordFailedCapture(const clip::Snapshot& snapshot, const base::Error& why) {
  if (opts_.logger != nullptr) {
    base::LogAttr attrs[] = {{"copy", snapshot.copy_id}, {"error", why.message()}};
    opts_.logger->Log(base::LogLevel::kError, "import the clipboard", attrs);
  }
  const engine::Error* e = engine::FindError(why);
  engine::CaptureBlockReport report;
  report.source_application = snapshot.source_application;
  report.reason_code = e != nullptr && e->code == engine::codes::kLimitExceeded
                           ? std::string(kReasonSizeLimit)
                           : std::string(kReasonCaptureFailed);
  base::Result<std::string> trace = engine_->RecordCaptureBlock(ctx_, report);
  if (!trace) LogError(opts_.logger, "record a failed copy", trace.error());
}

Service::ClipboardState Service::clipboard_state() const {
  std::lock_guard lock(state_mu_);
  ClipboardState view = clipboard_state_;
  if (view.summary.empty()) view.summary = clip::Summary(clip::Snapshot{});
  return view;
}

void Service::WriteLoginRecord() {
  std::string path = opts_.state_dir + "/" + std::string(kLoginInstanceFile);
  if (base::Status st = base::AtomicReplace(path, id(), 0600); !st) {
    LogError(opts_.logger, "write the login instance record", st.error());
  }
}

void Service::RemoveLoginRecord() {
  std::string path = opts_.state_dir + "/" + std::string(kLoginInstanceFile);
  // Only our own record: a later login instance may have written its own meanwhile.
  base::Result<std::string> held = base::ReadFile(path, 1024);
  if (held && *held == id()) (void)base::Remove(path);
}

void Service::SetMode(std::string_view mode) {
  std::lock_guard lock(mu_);
  mode_ = std::string(mode);
}

std::string Service::mode() const {
  std::lock_guard lock(mu_);
  return mode_;
}

void Service::Wait(const base::Context& ctx) {
  std::unique_lock lock(mu_);
  (void)ctx.Wait(lock, cv_, [this] { return stop_requested_; });
}

void Service::RequestStop() {
  {
    std::lock_guard lock(mu_);
    stop_requested_ = true;
  }
  cv_.notify_all();
}

base::Status Service::Shutdown() {
  std::call_once(shutdown_once_, [this] {
    RequestStop();
    retiring_ = true;
    // Streams, leases and watchers see their context end; GET /v1/service keeps answering.
    cancel_();
    if (updates_) updates_->Close();
    if (config_watcher_.joinable()) config_watcher_.join();
    if (clipboard_watcher_.joinable()) clipboard_watcher_.join();
    if (session_watcher_.joinable()) session_watcher_.join();
    if (engine_) {
      std::lock_guard lock(observe_mu_);
      HoldOfferedLocked("", "");
    }
    // A close that ran out of time goes on in the background until the engine is destroyed.
    bool engine_finished = true;
    if (engine_) {
      auto [close_ctx, cancel] = base::WithTimeout(base::Context::Background(), kCloseTimeoutMs);
      shutdown_status_ = engine_->Close(close_ctx);
      engine_finished = shutdown_status_ || !close_ctx.Done();
      cancel();
    }
    // Only a service that opened its engine can have written the record.
    if (opts_.login && engine_) RemoveLoginRecord();
    if (server_) server_->Stop();
    if (telemetry_) telemetry_->Close(base::Context::Background());
    // Last: the profile may be opened again, here or in another process, once nothing of this
    // service touches it any more. An engine still closing keeps it until the service is
    // destroyed (the lock goes after the engine).
    if (engine_finished && profile_lock_.held()) {
      if (base::Status released = profile_lock_.Release(); !released) {
        LogError(opts_.logger, "release the profile's lock", released.error());
      }
    }
  });
  return shutdown_status_;
}

std::string Service::AddLease() {
  std::string lease = base::RandomHex(16);
  std::lock_guard lock(mu_);
  leases_[lease] = true;
  return lease;
}

bool Service::RemoveLease(std::string_view lease_id, bool* last) {
  std::lock_guard lock(mu_);
  bool found = leases_.erase(std::string(lease_id)) > 0;
  if (last != nullptr) *last = leases_.empty();
  return found;
}

int64_t Service::lease_count() const {
  std::lock_guard lock(mu_);
  return static_cast<int64_t>(leases_.size());
}

}  // namespace zuvi::daemon
