// Flushes to stable storage shared by the requests that need them at the same time: a caller
// names the file or directory whose writes it needs durable and returns once a flush that began
// after its call has finished, so writers that wait together are served by one fsync per path
// instead of one each.
//
// Thread safety: Sync may be called from many threads at once.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zuvi::relay {

class SyncGroup {
 public:
  // flush: makes one path durable (the default opens it and calls fsync).
  using Flush = std::function<base::Status(const std::string& path)>;
  explicit SyncGroup(Flush flush = FlushPath);

  // Returns once everything written to path before the call is on stable storage, or the error
  // of the flush that should have made it so.
  base::Status Sync(std::string_view path);

  // fsync of a file or directory opened for reading. A missing path is an error.
  static base::Status FlushPath(const std::string& path);

 private:
  // The paths of the requests one round of flushes takes, and what came of it.
  struct Round {
    std::set<std::string> paths;
    bool done = false;
    base::Status status;
  };

  Flush flush_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool running_ = false;         // a round is under way
  std::shared_ptr<Round> next_;  // the round new requests join, taken by the next to start
};

}  // namespace zuvi::relay
