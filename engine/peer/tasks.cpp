#include "engine/peer/tasks.h"

#include <utility>

namespace zuvi::engine::peer {

void TaskGroup::ReapLocked(std::list<Task>& out) {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->done) {
      auto next = std::next(it);
      out.splice(out.end(), tasks_, it);
      it = next;
    } else {
      ++it;
    }
  }
}

void TaskGroup::Go(std::function<void()> fn) {
  std::list<Task> finished;
  {
    std::lock_guard lock(mu_);
    ReapLocked(finished);
    tasks_.emplace_back();
    Task* task = &tasks_.back();
    task->t = std::thread([this, task, fn = std::move(fn)] {
      fn();
      std::lock_guard l(mu_);
      task->done = true;
    });
  }
  for (Task& t : finished) t.t.join();
}

void TaskGroup::Join() {
  for (;;) {
    std::list<Task> all;
    {
      std::lock_guard lock(mu_);
      if (tasks_.empty()) return;
      all.splice(all.end(), tasks_);
    }
    for (Task& t : all) t.t.join();
  }
}

}  // namespace zuvi::engine::peer
