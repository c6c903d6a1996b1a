// The task shared by the remote logs and trace generations: a bounded queue that producers offer
// to without waiting, a batch of up to 128 items kept by the task, and exports on every tick,
// whenever the batch fills and on a flush. What is left when the generation stops is counted as
// disabled_discard; a failed export counts its batch as sink_failed (disabled_discard once
// stopping) and is not retried.
//
// Thread safety: Offer may be called from any thread; Stop once, from the controller.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/observability/controller.h"
#include "internal/observability/export_logs.h"

namespace zuvi::observability {

// The lock and wake-ups of a generation's task, shared with its timers so that a timer that fires
// while the generation is being destroyed finds nothing to touch.
struct TaskSignal {
  std::mutex mu;
  std::condition_variable cv;
  bool tick = false;
  bool retry = false;
};

// A timer callback that sets one flag of the signal, if the task still exists.
inline std::function<void()> SetFlag(const std::shared_ptr<TaskSignal>& sig,
                                     bool TaskSignal::*flag) {
  return [weak = std::weak_ptr<TaskSignal>(sig), flag] {
    if (auto s = weak.lock()) {
      std::lock_guard<std::mutex> lock(s->mu);
      (*s).*flag = true;
      s->cv.notify_all();
    }
  };
}

// Posts one export body; the request ends with ctx or with the generation's context, whichever
// ends first. A transport failure or a non-2xx answer is the export's error.
inline base::Status PostExport(const base::Context& ctx, GenerationSetup& setup,
                               PrivateTransport& wire, const std::string& url,
                               const std::string& body) {
  auto [request_ctx, cancel] = base::WithCancel(ctx);
  auto hook = setup.ctx.OnDone([cancel = cancel] { cancel(); });
  auto resp = wire.Post(request_ctx, url, body, setup.headers);
  hook.Stop();
  cancel();
  if (!resp) return base::Err(resp.error());
  if (resp->status < 200 || resp->status > 299) {
    return base::Err("export answered with HTTP status " + std::to_string(resp->status));
  }
  return {};
}

// A flush asked of a generation's task: served in order, with the asker's context.
struct FlushRequest {
  base::Context ctx;
  bool done = false;
};
using FlushQueue = std::deque<std::shared_ptr<FlushRequest>>;

// Queues a flush and waits until the task served it, the task ended (done) or the generation's
// context or ctx ended. REQUIRES: lock holds the task's mutex, cv is the task's.
inline void AwaitFlush(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                       FlushQueue& flushes, const bool& done, const base::Context& generation,
                       const base::Context& ctx) {
  if (done || generation.Done()) return;
  auto req = std::make_shared<FlushRequest>(FlushRequest{ctx});
  flushes.push_back(req);
  cv.notify_all();
  (void)ctx.Wait(lock, cv, [&] { return req->done || done || generation.Done(); });
}

// The turn of an export task's loop for a flush request or a tick that is due: what is queued is
// drained into the batch and the batch exported (with the asker's context for a flush), then the
// asker is told or the next tick armed. False when neither was due. REQUIRES: lock holds the
// task's mutex; drain(lock) keeps it held when it returns.
template <typename Drain, typename ExportBatch, typename ArmTick>
bool ServeFlushOrTick(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                      FlushQueue& flushes, bool& tick, const base::Context& generation,
                      Drain&& drain, ExportBatch&& export_batch, ArmTick&& arm_tick) {
  if (!flushes.empty()) {
    std::shared_ptr<FlushRequest> req = flushes.front();
    flushes.pop_front();
    drain(lock);
    lock.unlock();
    export_batch(req->ctx);
    lock.lock();
    req->done = true;
    cv.notify_all();
    return true;
  }
  if (!tick) return false;
  tick = false;
  drain(lock);
  lock.unlock();
  export_batch(generation);
  lock.lock();
  if (!generation.Done()) arm_tick();
  return true;
}

// The end of an export task: what was left unexported counts as disabled_discard, the idle
// connections close, and whoever waits for the task is told. REQUIRES: lock holds its mutex.
inline void EndTask(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, bool& done,
                    Controller& c, GenerationSetup& setup, Signal signal, uint64_t left) {
  lock.unlock();
  if (left > 0) c.Drop(signal, DropReason::kDisabledDiscard, left);
  setup.http->CloseIdleConnections();
  lock.lock();
  done = true;
  cv.notify_all();
}

template <typename Item>
class BatchExport {
 public:
  struct Settings {
    Signal signal;
    std::string path;  // "/v1/logs", "/v1/traces"
    size_t queue = 1024;
    size_t batch = 128;
    int64_t interval_ms = 5000;
    // Encodes a batch into the OTLP request body.
    std::function<std::string(const std::vector<Item>&)> encode;
  };

  BatchExport(Controller& c, GenerationSetup& setup, Settings settings)
      : c_(c),
        setup_(setup),
        s_(std::move(settings)),
        wire_(setup_.http, setup_.resource),
        url_(setup_.base_url + s_.path) {
    on_cancel_ = setup_.ctx.OnDone([this] {
      std::lock_guard<std::mutex> lock(mu_);
      cv_.notify_all();
    });
    std::lock_guard<std::mutex> lock(mu_);
    ArmTickLocked();
    task_ = std::thread([this] { Run(); });
  }

  ~BatchExport() {
    setup_.cancel();
    if (task_.joinable()) task_.join();
    on_cancel_.Stop();
  }

  // True until Stop began.
  bool active() {
    std::lock_guard<std::mutex> lock(mu_);
    return active_;
  }

  // Runs fn under the lock of the queue while active (nothing happens once stopping).
  template <typename F>
  bool WhileActive(F&& fn) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!active_) return false;
    fn();
    return true;
  }

  void Offer(Item item) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!active_) return;
    if (queue_.size() >= s_.queue) {
      c_.Drop(s_.signal, DropReason::kQueueFull, 1);
      return;
    }
    queue_.push_back(std::move(item));
    cv_.notify_all();
  }

  void Stop(bool flush, const base::Context& ctx) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      active_ = false;
    }
    if (flush) ForceFlush(ctx);
    setup_.cancel();
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return done_; });
  }

 private:
  void ForceFlush(const base::Context& ctx) {
    std::unique_lock<std::mutex> lock(mu_);
    AwaitFlush(lock, cv_, flushes_, done_, setup_.ctx, ctx);
  }

  void ArmTickLocked() {
    tick_timer_ = c_.options().clock->AfterFunc(s_.interval_ms, SetFlag(sig_, &TaskSignal::tick));
  }

  // Appends one item to the batch and exports a full batch. REQUIRES: lock held.
  void AppendLocked(std::unique_lock<std::mutex>& lock, Item item) {
    batch_.push_back(std::move(item));
    if (batch_.size() >= s_.batch) {
      lock.unlock();
      Export(setup_.ctx);
      lock.lock();
    }
  }

  void DrainLocked(std::unique_lock<std::mutex>& lock) {
    size_t waiting = queue_.size();
    for (size_t i = 0; i < waiting && !queue_.empty(); ++i) {
      Item item = std::move(queue_.front());
      queue_.pop_front();
      AppendLocked(lock, std::move(item));
    }
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock,
               [&] { return setup_.ctx.Done() || tick_ || !flushes_.empty() || !queue_.empty(); });
      if (setup_.ctx.Done()) break;
      if (!ServeFlushOrTick(
              lock, cv_, flushes_, tick_, setup_.ctx, [this](auto& l) { DrainLocked(l); },
              [this](const base::Context& ctx) { Export(ctx); }, [this] { ArmTickLocked(); })) {
        Item item = std::move(queue_.front());
        queue_.pop_front();
        AppendLocked(lock, std::move(item));
      }
    }
    uint64_t left = queue_.size() + batch_.size();
    queue_.clear();
    batch_.clear();
    if (tick_timer_) tick_timer_->Stop();
    EndTask(lock, cv_, done_, c_, setup_, s_.signal, left);
  }

  // One export step; runs on the task only (the batch is the task's).
  void Export(const base::Context& ctx) {
    if (ctx.Done() || batch_.empty()) return;
    base::Status result = PostExport(ctx, setup_, wire_, url_, s_.encode(batch_));
    if (!result) {
      DropReason reason =
          setup_.ctx.Done() ? DropReason::kDisabledDiscard : DropReason::kSinkFailed;
      c_.Drop(s_.signal, reason, batch_.size());
    }
    batch_.clear();
    c_.Exported(s_.signal, result, setup_.ctx, wire_.last_status());
  }

  Controller& c_;
  GenerationSetup& setup_;
  Settings s_;
  PrivateTransport wire_;
  std::string url_;
  base::CallbackHandle on_cancel_;

  std::shared_ptr<TaskSignal> sig_ = std::make_shared<TaskSignal>();
  std::mutex& mu_ = sig_->mu;
  std::condition_variable& cv_ = sig_->cv;
  bool& tick_ = sig_->tick;
  bool active_ = true;
  bool done_ = false;
  std::shared_ptr<base::Timer> tick_timer_;
  std::deque<Item> queue_;
  FlushQueue flushes_;
  std::vector<Item> batch_;  // the task's
  std::thread task_;
};

}  // namespace zuvi::observability
