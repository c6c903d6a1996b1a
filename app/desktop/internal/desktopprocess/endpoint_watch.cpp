#include "app/desktop/internal/desktopprocess/endpoint_watch.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "app/desktop/internal/desktopprocess/desktopprocess.h"

namespace zuvi::desktopprocess {

std::unique_ptr<EndpointWatch> EndpointWatch::Start(std::string_view state_dir,
                                                    std::string_view role) {
  base::Result<Info> self = Identity(state_dir, role);
  if (!self) return nullptr;
  base::Result<std::string> runtime = RuntimeDir(self->profile);
  if (!runtime) return nullptr;
  const std::filesystem::path endpoint(Endpoint(*runtime, role));
  base::Result<std::unique_ptr<platform::DirWatcher>> watcher =
      platform::DirWatcher::Open(endpoint.parent_path().string());
  if (!watcher) return nullptr;
  return std::unique_ptr<EndpointWatch>(
      new EndpointWatch(std::move(*watcher), endpoint.filename().string()));
}

EndpointWatch::EndpointWatch(std::unique_ptr<platform::DirWatcher> watcher, std::string name)
    : watcher_(std::move(watcher)), name_(std::move(name)), thread_([this] { Follow(); }) {}

EndpointWatch::~EndpointWatch() {
  stopping_ = true;
  watcher_->Wake();
  thread_.join();
  // Closing the watcher waits until the kernel has let go of its watch, often 10 ms or more: the
  // launcher that waited for the role would send the role its command that much later. It closes
  // on a thread of its own.
  std::thread([watcher = std::move(watcher_)] {}).detach();
}

void EndpointWatch::Follow() {
  while (!stopping_) {
    base::Result<std::vector<std::string>> names = watcher_->Next();
    if (!names) return;  // the wait has its ticks alone from here
    if (std::ranges::find(*names, name_) == names->end()) continue;
    int one = 1;
    (void)appeared_.TrySend(one);  // one pending wake-up is enough
  }
}

}  // namespace zuvi::desktopprocess
