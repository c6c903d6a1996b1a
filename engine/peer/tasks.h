// Background tasks of a peer-session backend: threads started beside the caller and joined when
// the group is closed. A task must not own the object that owns its group.
//
// Thread safety: Go and Join may be called from any thread; Join must not be called from a task.
#pragma once

#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace zuvi::engine::peer {

class TaskGroup {
 public:
  TaskGroup() = default;
  ~TaskGroup() { Join(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Runs fn on a new thread; threads that have ended are joined first.
  void Go(std::function<void()> fn);
  // Waits for every task, including tasks started meanwhile.
  void Join();

 private:
  struct Task {
    std::thread t;
    bool done = false;
  };
  void ReapLocked(std::list<Task>& out);

  std::mutex mu_;
  std::list<Task> tasks_;  // guarded by mu_
};

}  // namespace zuvi::engine::peer
