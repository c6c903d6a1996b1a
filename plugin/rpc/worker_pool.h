// A bounded set of threads that runs a connection's request tasks.
//
// Threads start on demand, up to the cap, and wait idle for the next task afterwards (at most
// keep_idle of them; any further thread ends when it finds nothing to do). A task starts at once
// whenever fewer than cap tasks are running, on the thread that went idle last (its stack and
// caches are still warm); beyond that it waits, in order, for the first thread to finish. Callers keep the number of tasks that can block below the cap, so a task never waits
// behind a blocked one.
//
//   WorkerPool pool(limits.max_requests + 1, 4);
//   pool.Run([self] { self->Serve(...); });
//   pool.Shutdown();  // before the objects the tasks use go away
//
// Thread safety: Run and Shutdown may be called from any thread, a pool thread included. A thread
// keeps only the pool's own shared state alive, never what its tasks captured once they returned.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace zuvi::plugin::rpc {

class WorkerPool {
 public:
  using Task = std::function<void()>;

  // cap and keep_idle below 1 count as 1. on_thread_end (may be empty) runs on each pool thread
  // as it ends, before the pool counts it as ended (so Shutdown waits for it too).
  WorkerPool(size_t cap, size_t keep_idle, std::function<void()> on_thread_end = {});
  ~WorkerPool();  // Shutdown
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs task on an idle thread, on a new one while fewer than cap exist, or else on the first
  // thread to finish its task. After Shutdown the task is dropped without running.
  void Run(Task task);

  // Stops taking tasks, drops those not yet started and waits until every thread but the
  // caller's own has ended. Tasks still running are waited for. A second call does nothing more.
  void Shutdown();

  // For tests: threads alive, and the most that were ever alive at once.
  size_t Threads() const;
  size_t PeakThreads() const;

 private:
  struct State;
  struct Idle;
  static void Work(const std::shared_ptr<State>& state, Task task);
  std::shared_ptr<State> state_;
};

}  // namespace zuvi::plugin::rpc
