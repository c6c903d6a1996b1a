#include "plugin/rpc/worker_pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/wake_word.h"

namespace zuvi::plugin::rpc {

// One pool thread's mailbox while it waits idle. Shared with Run, which may still be waking it
// when the thread has already taken the task, finished it and ended. The thread sleeps on a
// parker, not on a condition variable: a woken thread then takes the pool's lock once, without a
// second system call to give it back.
struct WorkerPool::Idle {
  platform::Parker parker;
  Task task;  // guarded by State::mu; set by Run when it hands this thread a task
};

struct WorkerPool::State {
  State(size_t c, size_t k, std::function<void()> end)
      : cap(std::max<size_t>(c, 1)), keep_idle(std::max<size_t>(k, 1)), on_end(std::move(end)) {}
  const size_t cap;
  const size_t keep_idle;
  const std::function<void()> on_end;

  std::mutex mu;
  std::condition_variable ended;  // a thread ended
  std::deque<Task> queue;         // tasks given while cap threads were busy, in order
  // Threads waiting for a task, the one that went idle last at the back: it is handed the next
  // task, so that a steady stream of short tasks keeps reusing the same warm thread.
  std::vector<std::shared_ptr<Idle>> idle;
  size_t threads = 0;
  size_t peak = 0;
  bool stopping = false;
};

namespace {
// The pool whose thread this is, so Shutdown called from a task does not wait for itself.
thread_local const void* current_pool = nullptr;
}  // namespace

WorkerPool::WorkerPool(size_t cap, size_t keep_idle, std::function<void()> on_thread_end)
    : state_(std::make_shared<State>(cap, keep_idle, std::move(on_thread_end))) {}

WorkerPool::~WorkerPool() { Shutdown(); }

void WorkerPool::Run(Task task) {
  State& s = *state_;
  std::shared_ptr<Idle> handed;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.stopping) return;
    if (!s.idle.empty()) {
      handed = std::move(s.idle.back());
      s.idle.pop_back();
      handed->task = std::move(task);
    } else if (s.threads < s.cap) {
      ++s.threads;
      s.peak = std::max(s.peak, s.threads);
    } else {
      s.queue.push_back(std::move(task));
      return;
    }
  }
  if (handed) {
    handed->parker.Unpark();
    return;
  }
  try {
    std::thread([state = state_, first = std::move(task)]() mutable {
      Work(state, std::move(first));
    }).detach();
  } catch (...) {
    std::lock_guard<std::mutex> lock(s.mu);
    --s.threads;
    throw;
  }
}

void WorkerPool::Work(const std::shared_ptr<State>& state, Task task) {
  State& s = *state;
  current_pool = &s;
  std::shared_ptr<Idle> self;
  std::unique_lock<std::mutex> lock(s.mu, std::defer_lock);
  for (;;) {
    task();
    // What the task captured goes before the pool's lock is taken again: dropping it may end the
    // task's owner, which shuts this pool down.
    task = nullptr;
    lock.lock();
    if (s.stopping) break;
    if (!s.queue.empty()) {
      task = std::move(s.queue.front());
      s.queue.pop_front();
      lock.unlock();
      continue;
    }
    if (s.idle.size() >= s.keep_idle) break;
    if (!self) self = std::make_shared<Idle>();
    s.idle.push_back(self);
    // Run unparks this thread once it has handed it a task, Shutdown once the pool stops.
    while (self->task == nullptr && !s.stopping) {
      lock.unlock();
      self->parker.Park();
      lock.lock();
    }
    task = std::move(self->task);
    self->task = nullptr;
    const bool stopping = s.stopping;
    lock.unlock();
    if (stopping) {
      // Handed over just before the pool stopped: dropped without running, like a queued task,
      // and released before this thread counts as ended.
      task = nullptr;
      lock.lock();
      break;
    }
  }
  if (s.on_end) {
    lock.unlock();
    s.on_end();
    lock.lock();
  }
  --s.threads;
  current_pool = nullptr;
  lock.unlock();
  s.ended.notify_all();
}

void WorkerPool::Shutdown() {
  State& s = *state_;
  std::unique_lock<std::mutex> lock(s.mu);
  s.stopping = true;
  std::deque<Task> dropped = std::move(s.queue);
  s.queue.clear();
  // Idle threads hold no task (Run takes a thread off this list as it hands one over).
  std::vector<std::shared_ptr<Idle>> idle = std::move(s.idle);
  s.idle.clear();
  for (const auto& w : idle) w->parker.Unpark();
  const size_t own = current_pool == &s ? 1 : 0;
  s.ended.wait(lock, [&] { return s.threads <= own; });
  lock.unlock();
  // Dropped tasks release what they captured outside the lock.
  dropped.clear();
}

size_t WorkerPool::Threads() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->threads;
}

size_t WorkerPool::PeakThreads() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->peak;
}

}  // namespace zuvi::plugin::rpc
