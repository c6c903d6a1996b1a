#include "engine/pipeline/observers.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "base/context.h"

namespace zuvi::engine::pipeline {

const std::vector<std::string>& ObserverEvents() {
  static const std::vector<std::string> kEvents = {
      "clipboard.committed", "clipboard.updated", "clipboard.deleted", "clipboard.expired",
      "clipboard.pasted",    "app.started",       "app.shutdown"};
  return kEvents;
}

struct PipelineObserver::State {
  std::string id;
  std::vector<std::string> events;
  std::shared_ptr<plugin::Observer> plugin;
  base::Clock* clock;
  int64_t close_wait_ms;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<plugin::Event> queue;  // guarded by mu
  bool stop = false;                // guarded by mu
  bool done = false;                // guarded by mu

  void Call(const base::Context& ctx, const plugin::Event& ev) {
    try {
      (void)plugin->OnEvent(ctx, ev);
    } catch (...) {
      // A failing observer only misses this event.
    }
  }

  void Run() {
    const base::Context root = base::Context::Background(*clock);
    for (;;) {
      plugin::Event ev;
      {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return stop || !queue.empty(); });
        if (stop) break;
        ev = std::move(queue.front());
        queue.pop_front();
      }
      auto [ctx, cancel] = base::WithTimeout(root, kObserverCallMs);
      Call(ctx, ev);
      cancel();
    }
    const int64_t drain_end = clock->Now() + kObserverDrainMs;
    while (clock->Now() < drain_end) {
      plugin::Event ev;
      {
        std::lock_guard lock(mu);
        if (queue.empty()) break;
        ev = std::move(queue.front());
        queue.pop_front();
      }
      auto [ctx, cancel] =
          base::WithDeadline(root, std::min(drain_end, clock->Now() + kObserverCallMs));
      Call(ctx, ev);
      cancel();
    }
    {
      std::lock_guard lock(mu);
      queue.clear();
      done = true;
    }
    cv.notify_all();
  }
};

PipelineObserver::PipelineObserver(std::string id, std::vector<std::string> events,
                                   std::shared_ptr<plugin::Observer> plugin, base::Clock& clock,
                                   int64_t close_wait_ms)
    : state_(std::make_shared<State>()) {
  state_->id = std::move(id);
  state_->events = std::move(events);
  state_->plugin = std::move(plugin);
  state_->clock = &clock;
  state_->close_wait_ms = close_wait_ms;
  std::thread([s = state_] { s->Run(); }).detach();
}

PipelineObserver::~PipelineObserver() { Close(); }

const std::string& PipelineObserver::id() const { return state_->id; }

bool PipelineObserver::Subscribed(std::string_view kind) const {
  return std::find(state_->events.begin(), state_->events.end(), kind) != state_->events.end();
}

bool PipelineObserver::Offer(const plugin::Event& event) {
  {
    std::lock_guard lock(state_->mu);
    if (state_->stop || state_->queue.size() >= kObserverQueue) return false;
    state_->queue.push_back(event);
  }
  state_->cv.notify_all();
  return true;
}

void PipelineObserver::Close() {
  std::unique_lock lock(state_->mu);
  state_->stop = true;
  state_->cv.notify_all();
  state_->cv.wait_for(lock, std::chrono::milliseconds(state_->close_wait_ms),
                      [&] { return state_->done; });
}

}  // namespace zuvi::engine::pipeline
