#include "internal/observability/export_logs.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "internal/observability/controller.h"
#include "internal/observability/line.h"
#include "internal/observability/otlp/otlp.pb.h"

namespace zuvi::observability {

namespace {

constexpr int64_t kDefaultLogIntervalMs = 5000;

class LogsGeneration final : public Generation {
 public:
  LogsGeneration(Controller& c, GenerationSetup setup)
      : c_(c),
        setup_(std::move(setup)),
        wire_(setup_.http, setup_.resource),
        url_(setup_.base_url + "/v1/logs"),
        interval_ms_(c.options().log_interval_ms > 0 ? c.options().log_interval_ms
                                                     : kDefaultLogIntervalMs) {
    on_cancel_ = setup_.ctx.OnDone([this] {
      std::lock_guard<std::mutex> lock(mu_);
      cv_.notify_all();
    });
    ArmTick();
    task_ = std::thread([this] { Run(); });
  }

  ~LogsGeneration() override {
    setup_.cancel();
    if (task_.joinable()) task_.join();
    on_cancel_.Stop();
    std::lock_guard<std::mutex> lock(mu_);
    if (tick_timer_) tick_timer_->Stop();
  }

  bool credential() const override { return setup_.credential; }

  void OfferLog(const LogRecord& record) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!active_) return;
    if (records_.size() >= kRemoteQueueRecords) {
      c_.Drop(Signal::kRemoteLogs, DropReason::kQueueFull, 1);
      return;
    }
    records_.push_back(record);
    cv_.notify_all();
  }

  void Stop(bool flush, const base::Context& ctx) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      active_ = false;
    }
    if (flush) (void)ForceFlush(ctx);
    setup_.cancel();
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return done_; });
  }

 private:
  struct FlushRequest {
    base::Context ctx;
    bool accepted = false;
    bool done = false;
  };

  base::Status ForceFlush(const base::Context& ctx) {
    auto req = std::make_shared<FlushRequest>(FlushRequest{ctx});
    std::unique_lock<std::mutex> lock(mu_);
    if (done_ || setup_.ctx.Done()) return {};
    flushes_.push_back(req);
    cv_.notify_all();
    auto gone = [&] { return done_ || setup_.ctx.Done(); };
    ZUVI_RETURN_IF_ERROR(ctx.Wait(lock, cv_, [&] { return req->done || gone(); }));
    return {};
  }

  void ArmTick() {
    tick_timer_ = c_.options().clock->AfterFunc(interval_ms_, [this] {
      std::lock_guard<std::mutex> lock(mu_);
      tick_ = true;
      cv_.notify_all();
    });
  }

  // Moves what is queued into the batch, exporting whenever it holds 128. REQUIRES: lock held.
  void DrainLocked(std::unique_lock<std::mutex>& lock) {
    while (!records_.empty()) {
      batch_.push_back(std::move(records_.front()));
      records_.pop_front();
      if (batch_.size() >= kRemoteBatchRecords) {
        lock.unlock();
        Export(setup_.ctx);
        lock.lock();
      }
    }
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] {
        return setup_.ctx.Done() || tick_ || !flushes_.empty() || !records_.empty();
      });
      if (setup_.ctx.Done()) break;
      if (!flushes_.empty()) {
        std::shared_ptr<FlushRequest> req = flushes_.front();
        flushes_.pop_front();
        req->accepted = true;
        DrainLocked(lock);
        lock.unlock();
        Export(req->ctx);
        lock.lock();
        req->done = true;
        cv_.notify_all();
        continue;
      }
      if (tick_) {
        tick_ = false;
        DrainLocked(lock);
        lock.unlock();
        Export(setup_.ctx);
        lock.lock();
        if (!setup_.ctx.Done()) ArmTick();
        continue;
      }
      batch_.push_back(std::move(records_.front()));
      records_.pop_front();
      if (batch_.size() >= kRemoteBatchRecords) {
        lock.unlock();
        Export(setup_.ctx);
        lock.lock();
      }
    }
    uint64_t left = records_.size() + batch_.size();
    records_.clear();
    batch_.clear();
    if (tick_timer_) tick_timer_->Stop();
    lock.unlock();
    if (left > 0) c_.Drop(Signal::kRemoteLogs, DropReason::kDisabledDiscard, left);
    lock.lock();
    done_ = true;
    cv_.notify_all();
  }

  std::string Encode() const {
    otlp::ExportLogsServiceRequest req;
    otlp::ScopeLogs* scope = req.add_resource_logs()->add_scope_logs();
    scope->mutable_scope()->set_name("zuvi.observability");
    scope->mutable_scope()->set_version("1");
    for (const LogRecord& r : batch_) {
      otlp::LogRecord* out = scope->add_log_records();
      out->set_time_unix_nano(static_cast<uint64_t>(r.time_nanos));
      out->set_observed_time_unix_nano(static_cast<uint64_t>(r.time_nanos));
      out->set_severity_number(static_cast<otlp::SeverityNumber>(SeverityNumber(r.severity)));
      out->set_severity_text(LevelName(r.severity));
      out->mutable_body()->set_string_value(r.message);
      for (const auto& [k, v] : r.attrs) {
        otlp::KeyValue* kv = out->add_attributes();
        kv->set_key(k);
        kv->mutable_value()->set_string_value(v.substr(0, 256));
      }
    }
    std::string bytes;
    req.SerializeToString(&bytes);
    return bytes;
  }

  // One export step; runs on the task only (the batch is the task's).
  void Export(const base::Context& ctx) {
    if (ctx.Done() || batch_.empty()) return;
    // The request ends with the caller's context or with the generation's, whichever is first.
    auto [request_ctx, cancel] = base::WithCancel(ctx);
    auto hook = setup_.ctx.OnDone([cancel = cancel] { cancel(); });
    base::Status result;
    auto resp = wire_.Post(request_ctx, url_, Encode(), setup_.headers);
    hook.Stop();
    cancel();
    if (!resp) {
      result = base::Err(resp.error());
    } else if (resp->status < 200 || resp->status > 299) {
      result = base::Err("export answered with HTTP status " + std::to_string(resp->status));
    }
    if (!result) {
      DropReason reason =
          setup_.ctx.Done() ? DropReason::kDisabledDiscard : DropReason::kSinkFailed;
      c_.Drop(Signal::kRemoteLogs, reason, batch_.size());
    }
    batch_.clear();
    c_.Exported(Signal::kRemoteLogs, result, setup_.ctx, wire_.last_status());
  }

  Controller& c_;
  GenerationSetup setup_;
  PrivateTransport wire_;
  std::string url_;
  int64_t interval_ms_;
  base::CallbackHandle on_cancel_;

  std::mutex mu_;
  std::condition_variable cv_;
  bool active_ = true;
  bool done_ = false;
  bool tick_ = false;
  std::shared_ptr<base::Timer> tick_timer_;
  std::deque<LogRecord> records_;
  std::deque<std::shared_ptr<FlushRequest>> flushes_;
  std::vector<LogRecord> batch_;  // the task's
  std::thread task_;
};

}  // namespace

int SeverityNumber(int severity) { return 9 + severity; }

std::unique_ptr<Generation> NewLogsGeneration(Controller& c, GenerationSetup setup) {
  return std::make_unique<LogsGeneration>(c, std::move(setup));
}

}  // namespace zuvi::observability
