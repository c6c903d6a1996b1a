// The full form of the telemetry controller: levels and their timed overrides, the signal states,
// applying a configuration (starting and stopping generations) and closing.
#include <thread>

#include "base/json.h"
#include "internal/observability/analytics.h"
#include "internal/observability/controller.h"
#include "internal/observability/generation.h"
#include "internal/observability/handler.h"
#include "internal/observability/startup_journal.h"

namespace zuvi::base::json {

template <>
struct Fields<zuvi::observability::SignalState> {
  using R = zuvi::observability::SignalState;
  static constexpr auto kList = FieldList{
      Field("requested_enabled", &R::requested_enabled), Field("state", &R::state),
      Field("last_error_code", &R::last_error_code), Field("dropped_records", &R::dropped_records),
      Field("export_failures", &R::export_failures)};
};

template <>
struct Fields<zuvi::observability::AnalyticsState> {
  using R = zuvi::observability::AnalyticsState;
  static constexpr auto kList = FieldList{Field("requested_enabled", &R::requested_enabled),
                                          Field("state", &R::state),
                                          Field("last_error_code", &R::last_error_code),
                                          Field("dropped_records", &R::dropped_records),
                                          Field("export_failures", &R::export_failures),
                                          Field("pending_records", &R::pending_records)};
};

template <>
struct Fields<zuvi::observability::TelemetryState> {
  using R = zuvi::observability::TelemetryState;
  static constexpr auto kList = FieldList{Field("configured_enabled", &R::configured_enabled),
                                          Field("effective_enabled", &R::effective_enabled),
                                          Field("restart_required", &R::restart_required),
                                          Field("credential_configured", &R::credential_configured),
                                          Field("logs", &R::logs),
                                          Field("metrics", &R::metrics),
                                          Field("analytics", &R::analytics),
                                          Field("traces", &R::traces)};
};

template <>
struct Fields<zuvi::observability::LevelState> {
  using R = zuvi::observability::LevelState;
  static constexpr auto kList = FieldList{
      Field("configured_level", &R::configured_level),
      Field("effective_level", &R::effective_level), Field("source", &R::source),
      Field("expires_at_ms", &R::expires_at_ms), Field("dropped_records", &R::dropped_records)};
};

template <>
struct Fields<zuvi::observability::LogLevelState> {
  using R = zuvi::observability::LogLevelState;
  static constexpr auto kList = FieldList{Field("local", &R::local), Field("remote", &R::remote),
                                          Field("telemetry_enabled", &R::telemetry_enabled),
                                          Field("remote_logs_enabled", &R::remote_logs_enabled)};
};

}  // namespace zuvi::base::json

namespace zuvi::observability {

namespace {

constexpr std::array<std::string_view, kSignals> kSignalNames = {
    "local_logs", "remote_logs", "metrics", "analytics", "traces"};
constexpr std::array<std::string_view, 5> kDropNames = {
    "queue_full", "oversize", "invalid_record", "sink_failed", "disabled_discard"};
constexpr std::array<std::string_view, kExportCodes> kCodeNames = {
    "dns", "tls", "timeout", "rate_limited", "unauthorized", "unavailable", "internal"};

bool LevelWord(std::string_view v) {
  return v == "debug" || v == "info" || v == "warn" || v == "error";
}

std::string Encode(const auto& state) {
  auto out = base::json::Marshal(state);
  return out ? std::move(*out) : std::string("{}");
}

}  // namespace

std::string_view SignalName(Signal signal) { return kSignalNames[static_cast<size_t>(signal)]; }
std::string_view DropReasonName(DropReason reason) {
  return kDropNames[static_cast<size_t>(reason)];
}
std::string_view ExportCodeName(size_t index) {
  return index < kCodeNames.size() ? kCodeNames[index] : std::string_view();
}

std::string ToJson(const TelemetryState& state) { return Encode(state); }
std::string ToJson(const LogLevelState& state) { return Encode(state); }

void Controller::NotifyChanged() const {
  if (!options_.changed) return;
  try {
    options_.changed();
  } catch (...) {
    // A failing observer must not break the operation that reported the change.
  }
}

bool Controller::ExpireLocked(size_t target) {
  Override& o = overrides_[target];
  if (o.level.empty() || NowMs() < o.deadline_ms) return false;
  o.level.clear();
  o.deadline_ms = 0;
  if (o.timer) o.timer->Stop();
  o.timer.reset();
  return true;
}

bool Controller::ExpireLevelsLocked() {
  bool local = ExpireLocked(0);
  bool remote = ExpireLocked(1);
  return local || remote;
}

LevelState Controller::LevelLocked(size_t target) const {
  LevelState s;
  s.configured_level = target == 0 ? cfg_.logging.level : cfg_.telemetry.logs.level;
  const Override& o = overrides_[target];
  if (o.level.empty()) {
    s.effective_level = s.configured_level;
  } else {
    s.effective_level = o.level;
    s.source = "override";
    s.expires_at_ms = o.deadline_ms;
  }
  s.dropped_records = states_[target].dropped_records;
  return s;
}

LogLevelState Controller::LevelsLocked() const {
  LogLevelState s;
  s.local = LevelLocked(0);
  s.remote = LevelLocked(1);
  s.telemetry_enabled = effective_ && !closed_;
  s.remote_logs_enabled = logs_ != nullptr && !closed_;
  return s;
}

LogLevelState Controller::Levels() {
  bool expired;
  LogLevelState s;
  {
    std::lock_guard<std::mutex> lock(mu_);
    expired = ExpireLevelsLocked();
    s = LevelsLocked();
  }
  if (expired) NotifyChanged();
  return s;
}

Controller::ActiveLevels Controller::Severities() {
  bool expired;
  ActiveLevels out;
  {
    std::lock_guard<std::mutex> lock(mu_);
    expired = ExpireLevelsLocked();
    if (closed_) {
      out.local = out.remote = 1 << 20;  // nothing is enabled once closed
    } else {
      out.local = LevelSeverity(LevelLocked(0).effective_level);
      out.remote = LevelSeverity(LevelLocked(1).effective_level);
      out.remote_on = logs_ != nullptr;
    }
  }
  if (expired) NotifyChanged();
  return out;
}

bool Controller::LocalEnabled(int severity) { return severity >= Severities().local; }

bool Controller::Enabled(int severity) {
  ActiveLevels l = Severities();
  return severity >= l.local || (l.remote_on && severity >= l.remote);
}

void Controller::OfferRemote(int severity, const LogRecord& record, bool fits) {
  ActiveLevels l = Severities();
  if (!l.remote_on || severity < l.remote) return;
  if (!fits) {
    Drop(Signal::kRemoteLogs, DropReason::kOversize, 1);
    return;
  }
  // Offered without mu_ (the generation may take it to count a drop); an offer that races with a
  // stop is refused by the generation itself.
  std::shared_ptr<Generation> gen;
  {
    std::lock_guard<std::mutex> lock(mu_);
    gen = logs_;
  }
  if (gen) gen->OfferLog(record);
}

std::string Controller::LocalLevel() {
  std::string level = Levels().local.effective_level;
  return LevelWord(level) ? level : "info";
}

base::Result<LogLevelState> Controller::SetLevel(std::string_view target, std::string_view level,
                                                 int64_t duration_seconds, bool reset) {
  size_t index;
  if (target == "local") {
    index = 0;
  } else if (target == "remote") {
    index = 1;
  } else {
    return base::Err("invalid target");
  }
  if (!reset && (!LevelWord(level) || duration_seconds < 1 || duration_seconds > 3600)) {
    return base::Err("invalid level or duration");
  }
  {
    std::lock_guard<std::mutex> control(control_);
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (closed_) return base::Err("unavailable");
      Override& o = overrides_[index];
      if (o.timer) o.timer->Stop();
      o = Override{};
      if (!reset) {
        int64_t deadline = NowMs() + duration_seconds * 1000;
        o.level = std::string(level);
        o.deadline_ms = deadline;
        std::weak_ptr<TimerGate> gate = gate_;
        o.timer = options_.clock->AfterFunc(duration_seconds * 1000, [this, gate, index, deadline] {
          auto g = gate.lock();
          if (!g) return;
          std::lock_guard<std::mutex> open(g->mu);
          if (!g->open) return;
          bool expired = false;
          {
            std::lock_guard<std::mutex> lock(mu_);
            if (overrides_[index].deadline_ms == deadline) expired = ExpireLocked(index);
          }
          if (expired) NotifyChanged();
        });
      }
    }
    NotifyChanged();
    base::LogAttr attrs[] = {{"target", target}, {"source", "override"}};
    Logger().Log(base::LogLevel::kInfo, "diagnostics.changed", attrs);
  }
  return Levels();
}

TelemetryState Controller::Telemetry() {
  std::lock_guard<std::mutex> lock(mu_);
  TelemetryState t;
  t.configured_enabled = cfg_.telemetry.enabled;
  t.effective_enabled = effective_ && !closed_;
  if (cfg_.telemetry.endpoint != endpoint_) t.restart_required.push_back("telemetry.endpoint");
  const auto& st = states_;
  auto with = [](const std::shared_ptr<Generation>& g) { return g != nullptr && g->credential(); };
  t.credential_configured = (st[1].requested_enabled && with(logs_)) ||
                            (st[2].requested_enabled && with(metrics_)) || analytics_ != nullptr ||
                            with(traces_);
  t.logs = st[1];
  t.metrics = st[2];
  const SignalState& a = st[3];
  t.analytics = AnalyticsState{a.requested_enabled, a.state,
                               a.last_error_code,   a.dropped_records,
                               a.export_failures,   analytics_ ? analytics_->pending() : 0};
  t.traces = st[4];
  return t;
}

std::shared_ptr<Generation>* Controller::GenerationSlot(Signal signal) {
  switch (signal) {
    case Signal::kRemoteLogs:
      return &logs_;
    case Signal::kMetrics:
      return &metrics_;
    case Signal::kTraces:
      return &traces_;
    default:
      return nullptr;
  }
}

void Controller::Apply(const Config& config) {
  std::lock_guard<std::mutex> control(control_);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return;
    cfg_ = config;
    StateOf(Signal::kRemoteLogs).requested_enabled =
        config.telemetry.enabled && config.telemetry.logs.enabled;
    StateOf(Signal::kMetrics).requested_enabled =
        config.telemetry.enabled && config.telemetry.metrics.enabled;
  }
  const std::pair<Signal, bool> signals[] = {
      {Signal::kRemoteLogs, config.telemetry.logs.enabled},
      {Signal::kMetrics, config.telemetry.metrics.enabled},
      {Signal::kTraces, config.telemetry.traces.enabled},
  };
  for (const auto& [signal, on] : signals) {
    bool wanted = config.telemetry.enabled && on;
    std::shared_ptr<Generation> running;
    {
      std::lock_guard<std::mutex> lock(mu_);
      StateOf(signal).requested_enabled = wanted;
      running = *GenerationSlot(signal);
      if (!wanted && running) {
        GenerationSlot(signal)->reset();
        StateOf(signal).state = "stopping";
      }
    }
    if (!wanted) {
      if (running) running->Stop(false, base::Context::Background());
      if (signal == Signal::kMetrics && running) ReleaseSyncCollector();
      if (signal == Signal::kMetrics) {
        ClearStartupJournal(options_.dir,
                            options_.service_name == "zuvi-mobile" ? "mobile" : "desktop");
      }
      std::lock_guard<std::mutex> lock(mu_);
      StateOf(signal).state = "disabled";
      StateOf(signal).last_error_code.reset();
      continue;
    }
    if (running) continue;
    {
      std::lock_guard<std::mutex> lock(mu_);
      StateOf(signal).state = "starting";
    }
    base::Result<std::unique_ptr<Generation>> made =
        endpoint_.empty() ? base::Result<std::unique_ptr<Generation>>(base::Err("not_configured"))
                          : NewGeneration(*this, signal);
    std::lock_guard<std::mutex> lock(mu_);
    SignalState& state = StateOf(signal);
    if (!made) {
      state.state = "degraded";
      if (endpoint_.empty() && !config.telemetry.endpoint.empty()) {
        state.last_error_code = "restart_required";
      } else if (made.error().message() == "not_configured") {
        state.last_error_code = "not_configured";
      } else {
        state.last_error_code = "initialization_failed";
      }
    } else {
      *GenerationSlot(signal) = std::move(*made);
      state.state = "active";
      state.last_error_code.reset();
    }
  }
  ApplyAnalytics(config);
  WakeSync();
  {
    std::lock_guard<std::mutex> lock(mu_);
    effective_ = config.telemetry.enabled;
  }
  NotifyChanged();
}

void Controller::Exported(Signal signal, const base::Status& result, const base::Context& gen_ctx,
                          int http_status) {
  if (gen_ctx.Done()) return;
  bool changed;
  std::string code;
  {
    std::lock_guard<std::mutex> lock(mu_);
    SignalState& state = StateOf(signal);
    std::string before = state.state;
    if (!result) {
      code = ExportCode(result.error(), http_status);
      state.state = "degraded";
      state.last_error_code = code;
      state.export_failures += 1;
      for (size_t i = 0; i < kExportCodes; ++i) {
        if (kCodeNames[i] == code) failures_[static_cast<size_t>(signal)][i] += 1;
      }
    } else {
      state.state = "active";
      state.last_error_code.reset();
    }
    changed = before != state.state;
  }
  if (!changed) return;
  NotifyChanged();
  if (!code.empty()) LocalDegraded(code);
}

void Controller::Close(const base::Context& ctx) {
  std::lock_guard<std::mutex> control(control_);
  std::vector<std::shared_ptr<Generation>> taken;
  std::shared_ptr<AnalyticsGeneration> analytics;
  {
    std::unique_lock<std::mutex> lock(mu_);
    if (closed_) return;
    closed_ = true;
    for (auto* slot : {&logs_, &metrics_, &traces_}) {
      if (*slot) taken.push_back(std::move(*slot));
      slot->reset();
    }
    analytics = std::move(analytics_);
    analytics_.reset();
    for (Override& o : overrides_) {
      if (o.timer) o.timer->Stop();
      o.timer.reset();
    }
  }
  auto [limited, cancel] = base::WithTimeout(ctx, 2000);
  std::vector<std::thread> stops;
  stops.reserve(taken.size());
  for (auto& g : taken) {
    stops.emplace_back([g, limited = limited] { g->Stop(true, limited); });
  }
  if (analytics) {
    stops.emplace_back([analytics, limited = limited] { analytics->Stop(true, limited); });
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  for (auto& t : stops) t.join();
  {
    std::unique_lock<std::mutex> lock(mu_);
    (void)limited.Wait(lock, cv_, [&] { return done_; });
  }
  cancel();
}

}  // namespace zuvi::observability

namespace zuvi::observability {

namespace {

// A collector that throws yields nothing and reports nothing pending.
std::pair<std::vector<syncdiag::Record>, bool> SafeSyncCollect(const SyncCollector& collector,
                                                               uint64_t epoch) {
  try {
    return collector(epoch);
  } catch (...) {
    return {};
  }
}

}  // namespace

void Controller::Record(PipelineRecord record) {
  std::shared_ptr<Generation> gen;
  {
    std::lock_guard<std::mutex> lock(mu_);
    gen = metrics_;
  }
  if (!gen) return;
  if (!ValidRecord(&record)) {
    Drop(Signal::kMetrics, DropReason::kInvalidRecord, 1);
    return;
  }
  gen->OfferMetric(MetricRecord{false, std::move(record), std::nullopt, std::nullopt});
}

base::Status Controller::RecordDesktopResourceSample(ResourceSample sample) {
  const bool acceptable = AcceptDesktopResourceSample(&sample);
  std::shared_ptr<Generation> gen;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return base::Err("unavailable");
    gen = metrics_;
  }
  if (!acceptable) {
    Drop(Signal::kMetrics, DropReason::kInvalidRecord, 1);
    return base::Err("invalid_argument");
  }
  if (gen) gen->OfferMetric(MetricRecord{false, std::nullopt, std::nullopt, std::move(sample)});
  return {};
}

void Controller::RecordSync(const syncdiag::Record& record) {
  std::shared_ptr<Generation> gen;
  {
    std::lock_guard<std::mutex> lock(mu_);
    gen = metrics_;
  }
  if (!gen || record.epoch != gen->epoch()) return;
  if (!syncdiag::Valid(record)) {
    Drop(Signal::kMetrics, DropReason::kInvalidRecord, 1);
    return;
  }
  gen->OfferMetric(MetricRecord{false, std::nullopt, record, std::nullopt});
}

uint64_t Controller::SyncEpoch() {
  std::lock_guard<std::mutex> lock(mu_);
  return metrics_ && !closed_ ? metrics_->epoch() : 0;
}

void Controller::WakeSync() {
  std::shared_ptr<Generation> gen;
  {
    std::lock_guard<std::mutex> lock(mu_);
    gen = metrics_;
  }
  if (gen) gen->WakeSync();
}

void Controller::SetSyncCollector(SyncCollector collector) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    sync_collector_ = std::move(collector);
  }
  WakeSync();
}

uint64_t Controller::NextSyncEpoch() {
  std::lock_guard<std::mutex> lock(mu_);
  return ++sync_epoch_;
}

SyncCollector Controller::sync_collector() {
  std::lock_guard<std::mutex> lock(mu_);
  return sync_collector_;
}

void Controller::Tables(std::array<std::array<uint64_t, 5>, kSignals>* drops,
                        std::array<std::array<uint64_t, kExportCodes>, kSignals>* failures) {
  std::lock_guard<std::mutex> lock(mu_);
  *drops = drops_;
  *failures = failures_;
}

void Controller::ReleaseSyncCollector() {
  SyncCollector collector = sync_collector();
  if (collector) (void)SafeSyncCollect(collector, 0);
}

std::pair<std::vector<syncdiag::Record>, bool> Controller::CollectSync(uint64_t epoch) {
  SyncCollector collector = sync_collector();
  if (!collector) return {};
  return SafeSyncCollect(collector, epoch);
}

}  // namespace zuvi::observability
