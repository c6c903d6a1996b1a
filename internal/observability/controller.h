// The per-process telemetry controller: the structured logger with its privacy gate (handler.h),
// the queue of local log lines and the one worker thread that writes them into the profile's
// `logs` segments (logs.h), the drop and export-failure counters per signal, the log levels of the
// local files and of the remote export with timed overrides, and the export generations that the
// service starts and stops by applying its configuration (generation.h).
//
// The desktop roles use the local form only: a controller that is never given a configuration
// with Apply writes local files and starts no generation.
//
// Producers never wait for the disk: a line is offered to a queue of 1024 lines, and what does not
// fit, or is longer than 8192 bytes, is counted as dropped. When `logs` cannot be prepared, every
// line is given to the output mirror (if any) and counted as `sink_failed`.
//
// Thread safety: every public method may be called from any thread. Lock order: control_ (held by
// Apply, SetLevel and Close, which may wait for generations to stop) before mu_; mu_ is never held
// while a generation is offered work or stopped, and never while the Changed callback runs. A
// generation's own lock may be held while mu_ is taken, never the reverse. The controller must
// outlive every handler made from it (Logger(), WithAttrs, WithGroup).
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "internal/observability/analytics_events.h"
#include "internal/observability/config.h"
#include "internal/observability/pipeline.h"
#include "internal/observability/resource.h"
#include "internal/observability/trace.h"
#include "internal/syncdiag/syncdiag.h"

namespace zuvi::observability {

enum class Signal { kLocalLogs = 0, kRemoteLogs, kMetrics, kAnalytics, kTraces };
enum class DropReason { kQueueFull = 0, kOversize, kInvalidRecord, kSinkFailed, kDisabledDiscard };

inline constexpr size_t kLocalQueueLines = 1024;
inline constexpr size_t kSignals = 5;
inline constexpr size_t kExportCodes = 7;

// The names of the tables' rows and columns, as the health metrics write them.
std::string_view SignalName(Signal signal);
std::string_view DropReasonName(DropReason reason);
// The export failure codes, in table order: dns, tls, timeout, rate_limited, unauthorized,
// unavailable, internal.
std::string_view ExportCodeName(size_t index);

class AnalyticsGeneration;
class Handler;
class Generation;
struct LogRecord;

// The registered source of sync diagnostics: given an epoch, the records it holds for it and
// whether more remain. Epoch 0 tells it that nothing is measured any more.
using SyncCollector = std::function<std::pair<std::vector<syncdiag::Record>, bool>(uint64_t)>;

// The state of one export signal (JSON keys in this order).
struct SignalState {
  bool requested_enabled = false;
  std::string state = "disabled";  // disabled, starting, active, degraded, stopping
  std::optional<std::string> last_error_code;
  uint64_t dropped_records = 0;
  uint64_t export_failures = 0;
};

struct AnalyticsState {
  bool requested_enabled = false;
  std::string state = "disabled";
  std::optional<std::string> last_error_code;
  uint64_t dropped_records = 0;
  uint64_t export_failures = 0;
  int64_t pending_records = 0;
};

// The answer of Telemetry (the service's GET of its telemetry diagnostics).
struct TelemetryState {
  bool configured_enabled = false;
  bool effective_enabled = false;
  std::vector<std::string> restart_required;
  bool credential_configured = false;
  SignalState logs;
  SignalState metrics;
  AnalyticsState analytics;
  SignalState traces;
};

// The level of one log target.
struct LevelState {
  std::string configured_level;
  std::string effective_level;
  std::string source = "config";  // config or override
  std::optional<int64_t> expires_at_ms;
  uint64_t dropped_records = 0;
};

// The answer of Levels and SetLevel.
struct LogLevelState {
  LevelState local;
  LevelState remote;
  bool telemetry_enabled = false;
  bool remote_logs_enabled = false;
};

// The compact JSON of the state records.
std::string ToJson(const TelemetryState& state);
std::string ToJson(const LogLevelState& state);

struct Options {
  // The profile directory; local logs live in its `logs`.
  std::string dir;
  // Receives a copy of every line the writer takes from the queue (before the file write).
  std::function<void(std::string_view)> local_output;
  // The initial configuration. Its telemetry endpoint is fixed for the controller's life. A level
  // word other than "debug", "info", "warn" and "error" (the empty one included) counts as "info".
  Config config = Unconfigured();
  // Wall clock in Unix nanoseconds for record times and segment names; when empty, the clock
  // below when one is given, else the system clock.
  std::function<int64_t()> now_nanos;
  // Clock of override deadlines and their timers; the real clock when null. Must outlive the
  // controller.
  base::Clock* clock = nullptr;
  // The process's service name ("zuvi-mobile" marks the mobile product) and program version,
  // reported in exported resources.
  std::string service_name;
  std::string version;
  // Called whenever observable state may have changed, never under the controller's lock. It
  // must not call Apply, SetLevel or Close.
  std::function<void()> changed;
  // The bearer credential of the export generations (an empty one adds no header).
  std::function<base::Result<std::string>(const base::Context&)> token;
  // Export periods in milliseconds; zero or negative means 5 s for logs and traces, 60 s for
  // metrics.
  int64_t log_interval_ms = 0;
  int64_t metrics_interval_ms = 0;
  int64_t trace_interval_ms = 0;
  // The analytics flush period (5 s when zero or negative), and the exception limits: one report
  // per fingerprint per cooldown (10 minutes when zero or negative) and at most the hourly cap
  // (20 when zero or negative).
  int64_t analytics_interval_ms = 0;
  int64_t exception_cooldown_ms = 0;
  int exception_hourly_cap = 0;
};

// The severity of a level word (any other word, the empty one included, counts as "info").
int LevelSeverity(std::string_view word);

class Controller {
 public:
  // Starts the local log worker.
  static std::unique_ptr<Controller> NewLocal(Options options);
  // Closes (waiting up to 2 s for the worker) and then stops the worker for good.
  ~Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // The structured logger over this controller's privacy gate. Lives as long as the controller.
  Handler& Logger();

  // The levels of both targets (overrides that ran out are expired first).
  LogLevelState Levels();
  // Sets (for 1 to 3600 s) or, with reset, clears the override of target "local" or "remote".
  // Errors: "invalid target", "invalid level or duration", "unavailable" (closed).
  base::Result<LogLevelState> SetLevel(std::string_view target, std::string_view level,
                                       int64_t duration_seconds, bool reset);
  TelemetryState Telemetry();
  // Applies a configuration: starts the generations of the signals it switches on and stops
  // those it switches off. The endpoint is never changed (it is fixed at construction). Does
  // nothing once closed.
  void Apply(const Config& config);
  // One pipeline diagnostic for the metrics generation: ignored without one, counted as a
  // metrics invalid_record drop when it fails ValidRecord.
  void Record(PipelineRecord record);
  // A desktop role's resource sample (AcceptDesktopResourceSample), offered to the metrics
  // generation when one runs. Errors (plain values): "unavailable" once closed;
  // "invalid_argument" for a sample the service does not accept, counted as a metrics
  // invalid_record drop. Metrics switched off record nothing and are no error.
  base::Status RecordDesktopResourceSample(ResourceSample sample);
  // One sync diagnostics record: ignored without a metrics generation or when of another epoch,
  // counted as a metrics invalid_record drop when syncdiag::Valid refuses it.
  void RecordSync(const syncdiag::Record& record);
  // The metrics generation's sync epoch, or 0 when none runs or the controller is closed.
  uint64_t SyncEpoch();
  // Asks the metrics generation to collect from the sync collector.
  void WakeSync();
  // Registers (or, with an empty function, removes) the sync collector, then wakes.
  void SetSyncCollector(SyncCollector collector);

  // The local debug lines "sync.connection" and "sync.transfer" of a sync diagnostics record,
  // written only while the effective local level is "debug" and never exported; a record that
  // fails ValidConnectionLog or ValidTransferLog is ignored.
  void LogSyncConnection(const syncdiag::Record& record);
  void LogSyncTransfer(const syncdiag::Record& record);

  // Starts a span of one of the seven span names under the running trace generation (or the one
  // of the caller's span); any other name, or no running trace generation, gives back ctx and an
  // end function that does nothing. "zuvi.submission" always starts a new trace;
  // "zuvi.sync.receive" with a valid remote trace parent continues that trace. kind is "client",
  // "server", "producer" or "consumer" (anything else: internal).
  std::pair<base::Context, SpanEnd> StartSpan(const base::Context& ctx, std::string_view name,
                                              std::string_view kind, std::string_view remote_parent,
                                              std::string_view backend,
                                              std::string_view content_kind);
  std::pair<base::Context, SubmissionEnd> StartSubmission(const base::Context& ctx);
  // target with the span of source (when it carries one).
  base::Context InheritTrace(const base::Context& target, const base::Context& source);
  // The trace-parent text of ctx's span when it is sampled and its generation runs, else "".
  std::string TraceParent(const base::Context& ctx);

  // Marks the process's product ("cli", "desktop" or "mobile"; another word is "cli") as started,
  // once, and starts analytics when the configuration wants it; StartProduct also sends
  // "app_started" the first time. A second start changes nothing.
  void EnableProduct(std::string_view product);
  void StartProduct(std::string_view product);
  // One product event from any thread; never waits. Ignored without analytics (a successful
  // remote application still counts in the metrics); counted as analytics invalid_record when it
  // falls outside the vocabulary. "daily_active" and "remote_content_applied" are sent at most
  // once per UTC day.
  void ProductEvent(const base::Context& ctx, const observability::ProductEvent& event);
  // Records one exception report (built here or received from another process) within the rate
  // limit. "unavailable" once closed; success, recording nothing, without analytics.
  base::Status RecordException(const ExceptionReport& report);
  // Reports a caught exception (nothing when e is null); it is not thrown again.
  void RecoverAndReport(std::string_view product, std::string_view role,
                        const std::exception_ptr& e);
  // Waits until the analytics daily worker has handled every offer so far (tests).
  void SettleAnalytics();

  // For the metrics generation: the next sync epoch, the collector, the counter tables.
  uint64_t NextSyncEpoch();
  SyncCollector sync_collector();
  // Calls the collector with epoch (a throwing collector yields nothing, nothing pending).
  std::pair<std::vector<syncdiag::Record>, bool> CollectSync(uint64_t epoch);
  void Tables(std::array<std::array<uint64_t, 5>, kSignals>* drops,
              std::array<std::array<uint64_t, kExportCodes>, kSignals>* failures);

  // The outcome of one export attempt of a generation (ignored once gen_ctx is done).
  void Exported(Signal signal, const base::Status& result, const base::Context& gen_ctx,
                int http_status);

  // Hands a finished line (with its line feed) to the local queue without waiting: over 8192 bytes
  // counts local_logs/oversize, a full queue local_logs/queue_full, a closed controller nothing.
  // check_size false skips the length limit (the degraded notice).
  void OfferLocal(std::string line, bool check_size = true);

  // The local notice that an export signal turned degraded ("telemetry.degraded" with the code), at
  // most once per 60 s and only while the local level is "warn" or lower.
  void LocalDegraded(std::string_view code);

  // True when a record of this severity goes to the local files.
  bool LocalEnabled(int severity);
  // True when a record of this severity goes to the local files or the remote log export.
  bool Enabled(int severity);
  // Hands a record to the running logs generation when the remote level admits it; a record
  // whose local line would not fit counts remote_logs/oversize instead.
  void OfferRemote(int severity, const LogRecord& record, bool fits);
  // The effective local level word.
  std::string LocalLevel();
  bool closed() const;

  // Writes what is queued and forces the open segment to disk. False only when ctx ends first.
  bool FlushLocal(const base::Context& ctx);
  // Marks the controller closed, stops every generation (flushing) and the local worker, and
  // waits for them within 2 s of ctx's clock (and at most until ctx ends). Safe to call more than
  // once.
  void Close(const base::Context& ctx);

  void Drop(Signal signal, DropReason reason, uint64_t count = 1);
  uint64_t Dropped(Signal signal, DropReason reason) const;
  uint64_t DroppedTotal(Signal signal) const;
  uint64_t Failures(Signal signal, size_t code) const;

  int64_t NowNanos() const { return options_.now_nanos(); }
  const Options& options() const { return options_; }
  // The endpoint fixed at construction.
  const std::string& endpoint() const { return endpoint_; }

 private:
  struct Flush {
    bool answered = false;
  };
  struct Override {
    std::string level;  // empty: none
    int64_t deadline_ms = 0;
    std::shared_ptr<base::Timer> timer;
  };
  struct ActiveLevels {
    int local = 0;
    int remote = 0;
    bool remote_on = false;
  };

  explicit Controller(Options options);
  int64_t NowMs() const { return options_.clock->Now(); }
  void ReleaseSyncCollector();
  void NotifyChanged() const;
  bool ExpireLocked(size_t target);
  bool ExpireLevelsLocked();
  LevelState LevelLocked(size_t target) const;
  LogLevelState LevelsLocked() const;
  ActiveLevels Severities();
  std::shared_ptr<Generation>* GenerationSlot(Signal signal);
  SignalState& StateOf(Signal signal) { return states_[static_cast<size_t>(signal)]; }
  void Run();
  void RunWithDirectory();
  void DrainOnly();
  void Mirror(std::string_view line);
  void DropLocked(Signal signal, DropReason reason, uint64_t count);
  // The hand-over of OfferLocal; true when the line was queued. REQUIRES: mu_ held.
  bool OfferLocalLocked(std::string line, bool check_size);
  // Writes a sync debug line while the effective local level is "debug".
  void LogSyncLine(const std::string& line);
  void StartProduct(std::string_view product, bool emit);
  // Starts or stops the analytics generation. REQUIRES: control_ held, mu_ not held.
  void ApplyAnalytics(const Config& config);

  Options options_;
  std::string endpoint_;
  std::unique_ptr<Handler> handler_;

  std::mutex control_;  // serialises Apply, SetLevel and Close
  mutable std::mutex mu_;
  std::condition_variable cv_;  // queue, flush requests, stop, done
  bool closed_ = false;
  bool stop_ = false;
  bool done_ = false;
  bool degraded_noted_ = false;
  int64_t last_degraded_nanos_ = 0;
  std::deque<std::string> queue_;
  std::vector<std::shared_ptr<Flush>> flushes_;
  std::array<std::array<uint64_t, 5>, kSignals> drops_{};
  std::array<std::array<uint64_t, kExportCodes>, kSignals> failures_{};
  std::array<SignalState, kSignals> states_{};
  Config cfg_;
  bool effective_ = false;
  uint64_t sync_epoch_ = 0;
  SyncCollector sync_collector_;
  std::array<Override, 2> overrides_{};  // 0: local, 1: remote
  // Closed by the destructor; an override timer that fires runs only while it is open.
  struct TimerGate {
    std::mutex mu;
    bool open = true;
  };
  std::shared_ptr<TimerGate> gate_ = std::make_shared<TimerGate>();
  // Shared so that a record offered to a generation keeps it alive while Apply or Close stops it.
  std::shared_ptr<Generation> logs_;
  std::shared_ptr<Generation> metrics_;
  std::shared_ptr<Generation> traces_;
  std::shared_ptr<AnalyticsGeneration> analytics_;
  bool analytics_ready_ = false;  // a product was started
  std::string analytics_product_;
  bool identity_reset_ = false;  // the identity must be cleared before the next start

  base::Context worker_ctx_ = base::Context::Background();
  std::function<void()> cancel_worker_;
  std::thread worker_;
};

}  // namespace zuvi::observability
