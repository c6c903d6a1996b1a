// A watch on the directory of a role's pipe that tells a readiness wait the moment the pipe
// appears, so that the wait probes the role at once rather than at its next tick.
//
// Thread safety: appeared may be received from on any thread; the watch's own thread ends before
// the destructor returns, and the directory watcher is closed after it, on a thread of its own.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "base/sync.h"
#include "platform/file_watch.h"

namespace zuvi::desktopprocess {

class EndpointWatch {
 public:
  // The watch of role's pipe in the profile state_dir; nullptr where it cannot be watched (a wait
  // then has its ticks alone).
  static std::unique_ptr<EndpointWatch> Start(std::string_view state_dir, std::string_view role);
  ~EndpointWatch();
  EndpointWatch(const EndpointWatch&) = delete;
  EndpointWatch& operator=(const EndpointWatch&) = delete;

  // Holds a value once the pipe has been created (one at most, however often).
  base::Chan<int>& appeared() { return appeared_; }

 private:
  EndpointWatch(std::unique_ptr<platform::DirWatcher> watcher, std::string name);
  void Follow();

  std::unique_ptr<platform::DirWatcher> watcher_;
  const std::string name_;
  std::atomic<bool> stopping_{false};
  base::Chan<int> appeared_{1};
  std::thread thread_;  // last: starts once the rest is built
};

}  // namespace zuvi::desktopprocess
