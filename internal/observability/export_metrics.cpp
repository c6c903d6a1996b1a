#include "internal/observability/export_metrics.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "internal/observability/batch_export.h"
#include "internal/observability/controller.h"
#include "internal/observability/meter.h"
#include "internal/observability/resource_metrics.h"

namespace zuvi::observability {

namespace {

constexpr int64_t kDefaultMetricsIntervalMs = 60'000;

const std::vector<double> kPipelineBounds = {0.001, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                             0.5,   1,     2.5,  5,     10,   30,  60};
const std::vector<double> kSyncBounds = {0.001, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1,
                                         2.5,   5,     10,   30,    60,   120, 300,  900, 3600};
const std::vector<double> kSizeBounds = {0,        1024,     65536,      1048576,
                                         16777216, 67108864, 1073741824, 4294967296};

double Seconds(int64_t nanos) {
  return static_cast<double>(nanos / 1'000'000'000) +
         static_cast<double>(nanos % 1'000'000'000) / 1e9;
}

// The instruments, registered in this order.
struct Instruments {
  size_t operations, duration, errors, dropped, export_failures;
  size_t connection_attempts, connection_errors, session_ends, recovery_ends, path_samples,
      path_transitions, transfer_bytes, remote_applications, observed_time;
  size_t connection_duration, session_duration, recovery_duration, recovery_pending,
      upgrade_duration, transfer_duration, transfer_size;
};

Instruments Register(Meter& m) {
  using K = Meter::Kind;
  Instruments i{};
  i.operations = m.Add("zuvi.pipeline.operations", "{operation}", K::kIntCounter);
  i.duration = m.Add("zuvi.pipeline.duration", "s", K::kHistogram, kPipelineBounds);
  i.errors = m.Add("zuvi.pipeline.errors", "{error}", K::kIntCounter);
  i.dropped = m.Add("zuvi.observability.dropped", "{record}", K::kIntCounter);
  i.export_failures = m.Add("zuvi.observability.export_failures", "{export}", K::kIntCounter);
  auto counter = [&](const char* key, const char* unit) {
    return m.Add(std::string("zuvi.sync.") + key, unit, K::kIntCounter);
  };
  i.connection_attempts = counter("connection.attempts", "{attempt}");
  i.connection_errors = counter("connection.errors", "{error}");
  i.session_ends = counter("session.ends", "{session}");
  i.recovery_ends = counter("recovery.ends", "{episode}");
  i.path_samples = counter("path.samples", "{sample}");
  i.path_transitions = counter("path.transitions", "{transition}");
  i.transfer_bytes = counter("transfer.bytes", "By");
  i.remote_applications = counter("remote_applications", "{application}");
  i.observed_time = m.Add("zuvi.sync.session.observed_time", "s", K::kFloatCounter);
  auto histogram = [&](const char* key) {
    return m.Add(std::string("zuvi.sync.") + key, "s", K::kHistogram, kSyncBounds);
  };
  i.connection_duration = histogram("connection.duration");
  i.session_duration = histogram("session.duration");
  i.recovery_duration = histogram("recovery.duration");
  i.recovery_pending = histogram("recovery.pending");
  i.upgrade_duration = histogram("path.upgrade_duration");
  i.transfer_duration = histogram("transfer.duration");
  i.transfer_size = m.Add("zuvi.sync.transfer.size", "By", K::kHistogram, kSizeBounds);
  return i;
}

class MetricsGeneration final : public Generation {
 public:
  MetricsGeneration(Controller& c, GenerationSetup setup)
      : c_(c),
        setup_(std::move(setup)),
        wire_(setup_.http, setup_.resource),
        url_(setup_.base_url + "/v1/metrics"),
        interval_ms_(c.options().metrics_interval_ms > 0 ? c.options().metrics_interval_ms
                                                         : kDefaultMetricsIntervalMs),
        meter_(AnalyticsIngestion(c.endpoint()), c.NowNanos()),
        inst_(Register(meter_)),
        resource_inst_(RegisterResourceMetrics(meter_)) {
    // Only what is dropped or fails from now on is exported by this generation.
    c_.Tables(&last_drops_, &last_failures_);
    epoch_ = c_.NextSyncEpoch();
    on_cancel_ = setup_.ctx.OnDone([this] {
      std::lock_guard<std::mutex> lock(mu_);
      cv_.notify_all();
    });
    std::lock_guard<std::mutex> lock(mu_);
    ArmTickLocked();
    task_ = std::thread([this] { Run(); });
  }

  ~MetricsGeneration() override {
    setup_.cancel();
    if (task_.joinable()) task_.join();
    on_cancel_.Stop();
  }

  bool credential() const override { return setup_.credential; }
  uint64_t epoch() const override { return epoch_; }

  void OfferMetric(MetricRecord record) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!active_) return;
    if (records_.size() >= kMetricQueueRecords) {
      c_.Drop(Signal::kMetrics, DropReason::kQueueFull, 1);
      return;
    }
    records_.push_back(std::move(record));
    cv_.notify_all();
  }

  void WakeSync() override {
    std::lock_guard<std::mutex> lock(mu_);
    sync_wake_ = true;
    cv_.notify_all();
  }

  void Stop(bool flush, const base::Context& ctx) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      active_ = false;
    }
    if (flush) {
      std::unique_lock<std::mutex> lock(mu_);
      AwaitFlush(lock, cv_, flushes_, done_, setup_.ctx, ctx);
    }
    setup_.cancel();
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return done_; });
  }

 private:
  void ArmTickLocked() {
    tick_timer_ = c_.options().clock->AfterFunc(interval_ms_, SetFlag(sig_, &TaskSignal::tick));
  }

  void ArmRetryLocked() {
    if (retry_timer_) retry_timer_->Stop();
    retry_armed_ = true;
    retry_timer_ = c_.options().clock->AfterFunc(kSyncRetryMs, SetFlag(sig_, &TaskSignal::retry));
  }

  void StopRetryLocked() {
    if (retry_timer_) retry_timer_->Stop();
    retry_timer_.reset();
    retry_armed_ = false;
    retry_fired_ = false;
  }

  // Records what is queued. REQUIRES: lock held; released while recording.
  void DrainLocked(std::unique_lock<std::mutex>& lock) {
    std::deque<MetricRecord> taken = std::move(records_);
    records_.clear();
    lock.unlock();
    for (MetricRecord& r : taken) Apply(r);
    lock.lock();
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] {
        return setup_.ctx.Done() || tick_ || !flushes_.empty() || retry_fired_ || sync_wake_ ||
               !records_.empty();
      });
      if (setup_.ctx.Done()) break;
      if (ServeFlushOrTick(
              lock, cv_, flushes_, tick_, setup_.ctx, [this](auto& l) { DrainLocked(l); },
              [this](const base::Context& ctx) { Export(ctx); }, [this] { ArmTickLocked(); })) {
        continue;
      }
      if (retry_fired_ || sync_wake_) {
        if (retry_fired_) {
          // A wake that came while the retry was pending is served by this collection.
          retry_fired_ = false;
          retry_armed_ = false;
          sync_wake_ = false;
        } else {
          sync_wake_ = false;
          // A wake while the retry is pending is absorbed by it.
          if (retry_armed_) continue;
        }
        lock.unlock();
        bool more = CollectSync();
        lock.lock();
        if (more) {
          ArmRetryLocked();
        } else {
          StopRetryLocked();
        }
      } else {
        MetricRecord r = std::move(records_.front());
        records_.pop_front();
        lock.unlock();
        Apply(r);
        lock.lock();
      }
    }
    uint64_t left = records_.size();
    records_.clear();
    if (tick_timer_) tick_timer_->Stop();
    StopRetryLocked();
    EndTask(lock, cv_, done_, c_, setup_, Signal::kMetrics, left);
  }

  bool CollectSync() {
    auto [records, more] = c_.CollectSync(epoch_);
    for (const syncdiag::Record& r : records) {
      if (r.epoch == epoch_ && syncdiag::Valid(r)) RecordSyncMetric(r);
    }
    return more;
  }

  void Apply(const MetricRecord& r) {
    if (r.remote_application) meter_.Count(inst_.remote_applications, {}, 1);
    if (r.pipeline) RecordPipeline(*r.pipeline);
    if (r.sync) RecordSyncMetric(*r.sync);
    if (r.resource) RecordResource(meter_, resource_inst_, *r.resource);
  }

  void RecordPipeline(const PipelineRecord& p) {
    meter_.Count(inst_.operations,
                 {{"stage", p.stage},
                  {"result", p.result},
                  {"backend", p.backend},
                  {"content_kind", p.content_kind}},
                 1);
    if (p.stage != "observe") {
      meter_.Record(inst_.duration,
                    {{"stage", p.stage}, {"result", p.result}, {"backend", p.backend}},
                    static_cast<double>(p.duration_nanos) / 1e9);
    }
    if (p.result == "failed" || p.result == "rejected") {
      meter_.Count(inst_.errors, {{"stage", p.stage}, {"backend", p.backend}, {"code", p.code}}, 1);
    }
  }

  void RecordSyncMetric(const syncdiag::Record& r) {
    const double seconds = Seconds(r.duration_nanos);
    const std::string expected = r.expected ? "true" : "false";
    if (r.kind == "path") {
      meter_.Count(inst_.path_samples, {{"direction", r.direction}, {"path", r.path}}, 1);
    } else if (r.kind == "pending") {
      meter_.Record(inst_.recovery_pending, {}, seconds);
    } else if (r.kind == "session") {
      meter_.Count(inst_.session_ends, {{"reason", r.reason}, {"expected", expected}}, 1);
      meter_.Record(inst_.session_duration, {{"expected", expected}}, seconds);
    } else if (r.kind == "upgrade") {
      meter_.Record(inst_.upgrade_duration, {}, seconds);
    } else if (r.kind == "exposure") {
      meter_.CountFloat(inst_.observed_time, {}, seconds);
    } else if (r.kind == "recovery") {
      meter_.Count(inst_.recovery_ends, {{"result", r.result}}, 1);
      if (r.result == "recovered") meter_.Record(inst_.recovery_duration, {}, seconds);
    } else if (r.kind == "transfer") {
      meter_.Count(inst_.transfer_bytes, {{"direction", r.direction}, {"result", r.result}},
                   r.bytes);
      meter_.Record(inst_.transfer_duration,
                    {{"direction", r.direction},
                     {"result", r.result},
                     {"start_path", r.path},
                     {"size_class", std::string(syncdiag::SizeClass(r.declared))}},
                    seconds);
    } else if (r.kind == "connection") {
      Attributes attrs = {{"phase", r.phase}, {"direction", r.direction}, {"result", r.result}};
      meter_.Count(inst_.connection_attempts, attrs, 1);
      meter_.Record(inst_.connection_duration, attrs, seconds);
      if (r.result == "failed") {
        meter_.Count(inst_.connection_errors, {{"phase", r.phase}, {"reason", r.reason}}, 1);
      }
    } else if (r.kind == "transition") {
      meter_.Count(inst_.path_transitions, {{"from", r.from}, {"to", r.to}}, 1);
    } else if (r.kind == "transfer_size") {
      meter_.Record(inst_.transfer_size,
                    {{"direction", r.direction}, {"content_kind", r.content_kind}},
                    static_cast<double>(r.declared));
    }
  }

  void CollectHealth() {
    std::array<std::array<uint64_t, 5>, kSignals> drops;
    std::array<std::array<uint64_t, kExportCodes>, kSignals> failures;
    c_.Tables(&drops, &failures);
    for (size_t s = 0; s < kSignals; ++s) {
      std::string signal(SignalName(static_cast<Signal>(s)));
      for (size_t r = 0; r < 5; ++r) {
        if (drops[s][r] != last_drops_[s][r]) {
          meter_.Count(inst_.dropped,
                       {{"signal", signal},
                        {"reason", std::string(DropReasonName(static_cast<DropReason>(r)))}},
                       static_cast<int64_t>(drops[s][r] - last_drops_[s][r]));
        }
        last_drops_[s][r] = drops[s][r];
      }
      for (size_t k = 0; k < kExportCodes; ++k) {
        if (failures[s][k] != last_failures_[s][k]) {
          meter_.Count(inst_.export_failures,
                       {{"signal", signal}, {"code", std::string(ExportCodeName(k))}},
                       static_cast<int64_t>(failures[s][k] - last_failures_[s][k]));
        }
        last_failures_[s][k] = failures[s][k];
      }
    }
  }

  // One export step; runs on the task only.
  void Export(const base::Context& ctx) {
    if (ctx.Done()) return;
    CollectHealth();
    base::Status result =
        PostExport(ctx, setup_, wire_, url_, meter_.Collect(setup_.resource, c_.NowNanos()));
    c_.Exported(Signal::kMetrics, result, setup_.ctx, wire_.last_status());
  }

  Controller& c_;
  GenerationSetup setup_;
  PrivateTransport wire_;
  std::string url_;
  int64_t interval_ms_;
  Meter meter_;  // the task's, like the last-seen tables
  Instruments inst_;
  ResourceInstruments resource_inst_;
  std::array<std::array<uint64_t, 5>, kSignals> last_drops_{};
  std::array<std::array<uint64_t, kExportCodes>, kSignals> last_failures_{};
  uint64_t epoch_ = 0;
  base::CallbackHandle on_cancel_;

  std::shared_ptr<TaskSignal> sig_ = std::make_shared<TaskSignal>();
  std::mutex& mu_ = sig_->mu;
  std::condition_variable& cv_ = sig_->cv;
  bool& tick_ = sig_->tick;
  bool& retry_fired_ = sig_->retry;
  bool active_ = true;
  bool done_ = false;
  bool sync_wake_ = false;
  bool retry_armed_ = false;
  std::shared_ptr<base::Timer> tick_timer_;
  std::shared_ptr<base::Timer> retry_timer_;
  std::deque<MetricRecord> records_;
  FlushQueue flushes_;
  std::thread task_;
};

}  // namespace

std::unique_ptr<Generation> NewMetricsGeneration(Controller& c, GenerationSetup setup) {
  return std::make_unique<MetricsGeneration>(c, std::move(setup));
}

}  // namespace zuvi::observability
