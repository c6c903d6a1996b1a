#include "app/desktop/cmd/duvi-rererid/role_tasks.h"

#include <utility>

namespace zuvi::desktopcli {

void Tasks::Run(std::function<void()> fn) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::thread> finished;
  {
    std::lock_guard lock(mu_);
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if (it->done->load()) {
        finished.push_back(std::move(it->thread));
        it = tasks_.erase(it);
      } else {
        ++it;
      }
    }
    tasks_.push_back({std::thread([fn = std::move(fn), done] {
                        fn();
                        done->store(true);
                      }),
                      done});
  }
  for (std::thread& t : finished) t.join();
}

void Tasks::Join() {
  std::vector<Task> tasks;
  {
    std::lock_guard lock(mu_);
    tasks.swap(tasks_);
  }
  for (Task& t : tasks) t.thread.join();
}

}  // namespace zuvi::desktopcli
