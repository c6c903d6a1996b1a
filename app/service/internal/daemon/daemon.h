// The service: one profile's engine in full mode, its configuration manager and clipboard,
// served as the local HTTP API on the profile socket.
//
//   auto svc = daemon::Service::Open(ctx, std::move(options));   // kErrDataDirInUse: exit 75
//   svc->Wait(ctx);          // until POST /v1/service/stop, RequestStop or ctx's end
//   svc->Shutdown();         // answers "retiring" while the engine closes
//
// The service takes the profile's lock (zuvi.lock in the state directory) before it touches
// anything of the profile and hands it to its engine; a stale socket file is therefore replaced
// only by the instance that owns the profile.
//
// Thread safety: every public method may be called from any thread. The route handlers run on
// the server's connection threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/service/internal/daemon/clipboard.h"
#include "app/service/internal/daemon/cue_state.h"
#include "app/service/internal/daemon/desktop_updates.h"
#include "app/service/internal/daemon/engine_parts.h"
#include "app/service/internal/daemon/events.h"
#include "app/service/internal/daemon/panel_apply.h"
#include "app/service/internal/daemon/plugin_secrets.h"
#include "app/service/internal/httpd/server.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "engine/core/dir_lock.h"
#include "engine/engine.h"
#include "internal/httprouter/router.h"
#include "internal/localconfig/manager.h"
#include "internal/observability/controller.h"

namespace zuvi::daemon {

// Another instance holds the profile's data directory.
inline const base::ErrorKind kErrDataDirInUse{"the data directory is used by another instance"};

inline constexpr std::string_view kModeDesktop = "desktop";
inline constexpr std::string_view kModeStandalone = "standalone";
inline constexpr std::string_view kLoginInstanceFile = "vazez-login-instance";

struct ServiceOptions {
  std::string state_dir;    // the profile's state directory (engine data, config.toml)
  std::string directory;    // reported as Instance.directory: the state directory as given
  std::string socket_path;  // the API socket
  std::string mode = std::string(kModeStandalone);
  bool login = false;              // started by the login task: keeps vazez-login-instance
  base::Logger* logger = nullptr;  // optional; must outlive the service
  // Opens the clipboard once the service holds the profile's lock: the clipboard keeps the copies
  // waiting to be taken in beside the history, which only the profile's service may touch. Unset,
  // a nullptr or a failure (logged): no clipboard.
  std::function<base::Result<std::unique_ptr<ClipboardSource>>()> open_clipboard;
  httpd::Limits limits;
  // Plugin instances loaded beside the configured built-in ones (an embedder's own plugins).
  std::vector<engine::plugins::PluginInstance> plugins;
  // The directory of the local plugin catalogue (plugin_catalogue.h); empty: none.
  std::string plugin_catalogue;
  // Settings of the peer-to-peer plugin ("keepalive_ms", ...); empty: the plugin's defaults.
  plugin::Config p2p_settings;
  // Where desktop updates come from and the clock of the background checks.
  DesktopUpdateOptions updates;
  // Times the action cue; nullptr: the real clock. Must outlive the service.
  base::Clock* clock = nullptr;
};

class Service {
 public:
  // Opens the configuration, makes and starts the engine, binds the socket and starts serving.
  static base::Result<std::unique_ptr<Service>> Open(const base::Context& ctx,
                                                     ServiceOptions options);
  ~Service();  // shuts down
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // The engine's instance ID: the service generation.
  const std::string& id() const { return engine_->InstanceID(); }
  // Switches the ownership mode (the owner released the service).
  void SetMode(std::string_view mode);
  std::string mode() const;

  // Blocks until a stop was requested or ctx ends.
  void Wait(const base::Context& ctx);
  void RequestStop();
  // Answers "retiring" from now on, ends streams and leases, stops the clipboard watcher, closes
  // the engine, then stops serving. Idempotent; returns the engine's close outcome.
  base::Status Shutdown();

  // ---- for the route handlers ----
  engine::Engine& engine() { return *engine_; }
  // The plugin host (loaded plugins, live changes, Lua reloads) and sync dispatch (backends,
  // receive admission) of the engine.
  engine::plugins::Host& plugin_host() { return *parts_.plugins; }
  engine::sync::SyncService& sync() { return *parts_.sync; }
  // The plugin performance tracker: samples, call counts and the desktop roles' processes.
  engine::audittrail::PluginPerfTracker& perf_tracker() { return *parts_.perf; }
  config::Manager& config() { return *config_; }
  // Seals and opens the plugin secrets the configuration keeps.
  const PluginSecrets& secrets() const { return *secrets_; }
  // Seals the secrets the configuration file holds in the clear (one written before they were
  // sealed, or edited by hand) with one more save of the file. True when it saved; without a
  // key, or when another writer came first, the file stays as it is (failures are logged): its
  // clear values still reach their plugins.
  bool SealClearSecrets();
  ClipboardSource& clipboard() { return *clipboard_; }
  // The events the service adds to the event stream beside the engine's.
  EventFeed& events() { return events_; }
  // The current action cue.
  CueState& cues() { return *cues_; }
  // The grants of the desktop-side clipboard apply.
  PanelApplies& panel_applies() { return *panel_applies_; }
  // The profile's telemetry controller: log levels, telemetry state, the local log files.
  observability::Controller& telemetry() { return *telemetry_; }
  // The registered desktop build, its update preferences, checks and the held archive.
  DesktopUpdates& desktop_updates() { return *updates_; }
  const ServiceOptions& options() const { return opts_; }
  int64_t started_at_ms() const { return started_at_ms_; }
  bool retiring() const { return retiring_.load(); }
  // The context of background work; ends at shutdown.
  const base::Context& context() const { return ctx_; }

  // Writes history item history_id to the clipboard (text representations only when plain) and
  // returns the mark of the write. With sync, the restore is then handed to the sync rules and
  // *restored receives their outcome. Errors: kErrClipboardUnsupported; engine errors; a failed
  // write carries the failure word of the desktop's protocol in *failure.
  base::Result<std::string> ApplyHistory(const base::Context& ctx, std::string_view history_id,
                                         bool plain, bool user_restore, bool sync,
                                         engine::RestoreSyncResult* restored, std::string* failure);

  // The clipboard as the watcher last reported it (empty before its first report).
  struct ClipboardState {
    std::string summary;
    std::string text;  // the text/plain representation, when there is one
    std::vector<std::string> formats;
    std::vector<std::string> files;  // local paths
  };
  ClipboardState clipboard_state() const;

  // Usage leases bound to this generation.
  std::string AddLease();
  // True when the lease existed; *last tells whether none is left.
  bool RemoveLease(std::string_view lease_id, bool* last);
  int64_t lease_count() const;

  // The configuration changes seen so far (each one is reported as a "config" event).
  uint64_t config_changes() const { return config_changes_.load(); }

 private:
  explicit Service(ServiceOptions options) : opts_(std::move(options)) {}
  // Takes up the clipboard the options open, once the profile is ours; without one there is none.
  base::Status OpenClipboard(const base::Context& ctx);
  base::Status StartWatchers();
  ClipboardSource::Outcome ObserveSnapshot(clip::Snapshot snapshot);
  // Holds lease while the clipboard offers the write marked mark (none: nothing held), and gives
  // back what was held for the write before. REQUIRES: observe_mu_ held.
  void HoldOfferedLocked(std::string mark, std::string lease);
  // Whether the service is stopping, so that the copy it was taking in is dropped (logged).
  bool DroppedAtStop(const clip::Snapshot& snapshot);
  void RecordFailedCapture(const clip::Snapshot& snapshot, const base::Error& why);
  void WriteLoginRecord();
  void RemoveLoginRecord();

  ServiceOptions opts_;
  // The profile's lock, from the start of Open to the end of Shutdown; the engine uses it.
  // Declared before every part that touches the profile, so that it is dropped after them.
  engine::DirLock profile_lock_;
  int64_t started_at_ms_ = 0;
  std::unique_ptr<config::Manager> config_;
  std::unique_ptr<PluginSecrets> secrets_;
  // Reads config_ until closed.
  std::unique_ptr<DesktopUpdates> updates_;
  EventFeed events_;
  std::shared_ptr<CueState> cues_;  // outlives engine_, whose pipeline offers it matches
  EngineParts parts_;               // outlives engine_, which closes them
  std::unique_ptr<observability::Controller> telemetry_;
  // The engine's product events go to the telemetry controller once it exists; the engine may
  // report before that (and from its own threads), so it reads this rather than telemetry_.
  std::atomic<observability::Controller*> product_events_{nullptr};
  std::unique_ptr<engine::Engine> engine_;
  std::unique_ptr<PanelApplies> panel_applies_;  // uses engine_
  std::unique_ptr<ClipboardSource> clipboard_;
  httpd::Router router_;
  std::unique_ptr<httpd::Server> server_;
  base::Context ctx_ = base::Context::Background();
  base::CancelFunc cancel_;
  std::thread config_watcher_;
  std::thread clipboard_watcher_;
  std::thread session_watcher_;  // follows the cloud account's session for the relay
  // Orders the observations and apply reports this service gives the engine.
  std::mutex observe_mu_;
  uint64_t observe_sequence_ = 0;  // guarded by observe_mu_
  // The write in progress: the watcher reports a snapshot carrying this mark as the host's own
  // write of the ticket's token.
  std::string pending_mark_;   // guarded by observe_mu_
  std::string pending_token_;  // guarded by observe_mu_
  // The content whose folders the clipboard offers where the engine laid them out, which go with
  // it: held from the service's write marked offered_mark_ until the clipboard shows another copy.
  std::string offered_mark_;   // guarded by observe_mu_
  std::string offered_lease_;  // guarded by observe_mu_
  mutable std::mutex state_mu_;
  ClipboardState clipboard_state_;  // guarded by state_mu_
  std::atomic<uint64_t> config_changes_{0};
  std::atomic<bool> retiring_{false};

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string mode_;                    // guarded by mu_
  bool stop_requested_ = false;         // guarded by mu_
  std::map<std::string, bool> leases_;  // guarded by mu_
  std::once_flag shutdown_once_;
  base::Status shutdown_status_;
};

// The routes, by topic (routes_*.cpp); each registers its handlers on router.
void AddServiceRoutes(httpd::Router& router, Service& svc);
void AddEventRoutes(httpd::Router& router, Service& svc);
void AddHistoryRoutes(httpd::Router& router, Service& svc);
void AddSubmissionRoutes(httpd::Router& router, Service& svc);
void AddContentRoutes(httpd::Router& router, Service& svc);
void AddClipboardRoutes(httpd::Router& router, Service& svc);
void AddDeviceRoutes(httpd::Router& router, Service& svc);
void AddPairingRoutes(httpd::Router& router, Service& svc);
void AddChannelRoutes(httpd::Router& router, Service& svc);
void AddCandidateRoutes(httpd::Router& router, Service& svc);
void AddDiagnosticsRoutes(httpd::Router& router, Service& svc);
void AddExternalAPIRoutes(httpd::Router& router, Service& svc);
void AddReceivedRoutes(httpd::Router& router, Service& svc);
void AddAuditRoutes(httpd::Router& router, Service& svc);
void AddPerfRoutes(httpd::Router& router, Service& svc);
void AddPluginRoutes(httpd::Router& router, Service& svc);
void AddActionRoutes(httpd::Router& router, Service& svc);
void AddAnnotationRoutes(httpd::Router& router, Service& svc);
void AddNotificationRoutes(httpd::Router& router, Service& svc);
void AddUpdateRoutes(httpd::Router& router, Service& svc);
void AddCueRoutes(httpd::Router& router, Service& svc);
void AddPanelApplyRoutes(httpd::Router& router, Service& svc);
// The routes without an engine side yet: "unsupported" error replies.
void AddUnsupportedRoutes(httpd::Router& router, Service& svc);

}  // namespace zuvi::daemon
