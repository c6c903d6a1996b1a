#include "plugin/rpc/worker_pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace zuvi::plugin::rpc {

struct WorkerPool::State {
  explicit State(size_t c, size_t k)
      : cap(std::max<size_t>(c, 1)), keep_idle(std::max<size_t>(k, 1)) {}
  const size_t cap;
  const size_t keep_idle;

  std::mutex mu;
  std::condition_variable work;   // a task was queued, or the pool stops
  std::condition_variable ended;  // a thread ended
  std::deque<Task> queue;
  size_t threads = 0;
  size_t idle = 0;  // threads waiting on work
  size_t peak = 0;
  bool stopping = false;
};

namespace {
// The pool whose thread this is, so Shutdown called from a task does not wait for itself.
thread_local const void* current_pool = nullptr;
}  // namespace

WorkerPool::WorkerPool(size_t cap, size_t keep_idle)
    : state_(std::make_shared<State>(cap, keep_idle)) {}

WorkerPool::~WorkerPool() { Shutdown(); }

void WorkerPool::Run(Task task) {
  State& s = *state_;
  bool spawn = false;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.stopping) return;
    s.queue.push_back(std::move(task));
    if (s.queue.size() > s.idle && s.threads < s.cap) {
      spawn = true;
      ++s.threads;
      s.peak = std::max(s.peak, s.threads);
    }
  }
  if (spawn) {
    try {
      std::thread([state = state_] { Work(state); }).detach();
    } catch (...) {
      std::lock_guard<std::mutex> lock(s.mu);
      --s.threads;
      throw;
    }
  } else {
    s.work.notify_one();
  }
}

void WorkerPool::Work(const std::shared_ptr<State>& state) {
  State& s = *state;
  current_pool = &s;
  std::unique_lock<std::mutex> lock(s.mu);
  for (;;) {
    if (s.queue.empty() && !s.stopping) {
      if (s.idle >= s.keep_idle) break;
      ++s.idle;
      s.work.wait(lock, [&] { return !s.queue.empty() || s.stopping; });
      --s.idle;
    }
    if (s.stopping) break;
    Task task = std::move(s.queue.front());
    s.queue.pop_front();
    lock.unlock();
    task();
    // What the task captured goes before the pool's lock is taken again: dropping it may end the
    // task's owner, which shuts this pool down.
    task = nullptr;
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
  s.work.notify_all();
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
