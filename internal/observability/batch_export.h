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
inline std::function<void()> SetFlag(const std::shared_ptr<TaskSignal>& sig, bool TaskSignal::*flag) {
  return [weak = std::weak_ptr<TaskSignal>(sig), flag] {
    if (auto s = weak.lock()) {
      std::lock_guard<std::mutex> lock(s->mu);
      (*s).*flag = true;
      s->cv.notify_all();
    }
  };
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
  struct FlushRequest {
    base::Context ctx;
    bool done = false;
  };

  void ForceFlush(const base::Context& ctx) {
    auto req = std::make_shared<FlushRequest>(FlushRequest{ctx});
    std::unique_lock<std::mutex> lock(mu_);
    if (done_ || setup_.ctx.Done()) return;
    flushes_.push_back(req);
    cv_.notify_all();
    (void)ctx.Wait(lock, cv_, [&] { return req->done || done_ || setup_.ctx.Done(); });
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
      cv_.wait(lock, [&] {
        return setup_.ctx.Done() || tick_ || !flushes_.empty() || !queue_.empty();
      });
      if (setup_.ctx.Done()) break;
      if (!flushes_.empty()) {
        std::shared_ptr<FlushRequest> req = flushes_.front();
        flushes_.pop_front();
        DrainLocked(lock);
        lock.unlock();
        Export(req->ctx);
        lock.lock();
        req->done = true;
        cv_.notify_all();
      } else if (tick_) {
        tick_ = false;
        DrainLocked(lock);
        lock.unlock();
        Export(setup_.ctx);
        lock.lock();
        if (!setup_.ctx.Done()) ArmTickLocked();
      } else {
        Item item = std::move(queue_.front());
        queue_.pop_front();
        AppendLocked(lock, std::move(item));
      }
    }
    uint64_t left = queue_.size() + batch_.size();
    queue_.clear();
    batch_.clear();
    if (tick_timer_) tick_timer_->Stop();
    lock.unlock();
    if (left > 0) c_.Drop(s_.signal, DropReason::kDisabledDiscard, left);
    lock.lock();
    done_ = true;
    cv_.notify_all();
  }

  // One export step; runs on the task only (the batch is the task's).
  void Export(const base::Context& ctx) {
    if (ctx.Done() || batch_.empty()) return;
    // The request ends with the caller's context or with the generation's, whichever is first.
    auto [request_ctx, cancel] = base::WithCancel(ctx);
    auto hook = setup_.ctx.OnDone([cancel = cancel] { cancel(); });
    auto resp = wire_.Post(request_ctx, url_, s_.encode(batch_), setup_.headers);
    hook.Stop();
    cancel();
    base::Status result;
    if (!resp) {
      result = base::Err(resp.error());
    } else if (resp->status < 200 || resp->status > 299) {
      result = base::Err("export answered with HTTP status " + std::to_string(resp->status));
    }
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
  std::deque<std::shared_ptr<FlushRequest>> flushes_;
  std::vector<Item> batch_;  // the task's
  std::thread task_;
};

}  // namespace zuvi::observability
