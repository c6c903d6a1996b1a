// Background tasks of a role process, each on a thread of its own. Finished tasks are joined when
// the next one starts; the rest when the role ends (Join, or the destructor).
//
// Thread safety: Run and Join may be called from any thread, but not from a task itself.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zuvi::desktopcli {

class Tasks {
 public:
  Tasks() = default;
  ~Tasks() { Join(); }
  Tasks(const Tasks&) = delete;
  Tasks& operator=(const Tasks&) = delete;

  void Run(std::function<void()> fn);
  void Join();

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mu_;
  std::vector<Task> tasks_;
};

}  // namespace zuvi::desktopcli
