// The clipboard states waiting for the engine, with a bound on the bytes in flight: while the
// parts held in memory by the queue and by the state being taken in pass the bound, a thread of
// the queue's own moves the newest waiting states to the spool's files, so that a burst of large
// copies keeps every one without holding them all and the watcher that pushes them never waits
// for the disk. A state that cannot be set aside stays in memory (logged): it is kept either way.
//
// Thread safety: Push from one thread, Pop and Done from one other; the spooler is the queue's.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/service/internal/daemon/capture_spool.h"
#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "platform/clipboard/types.h"

namespace zuvi::daemon {

class CaptureQueue {
 public:
  // logger must outlive the queue.
  CaptureQueue(CaptureSpool spool, base::Logger& logger, size_t bound);
  // Stops the spooler; the files of states never popped are removed.
  ~CaptureQueue();
  CaptureQueue(const CaptureQueue&) = delete;
  CaptureQueue& operator=(const CaptureQueue&) = delete;

  // Queues s at once, in memory.
  void Push(platform::clipboard::Snapshot s);
  // The oldest state, its parts' bytes back in memory, once there is one (or the end of ctx). A
  // part that cannot be read back is left out as not delivered (in failed), and logged. It counts
  // in flight until Done.
  base::Result<platform::clipboard::Snapshot> Pop(const base::Context& ctx);
  void Done();

  // The parts' bytes the queue holds in memory now (for tests).
  size_t HeldBytes() const;

 private:
  struct Entry {
    uint64_t seq = 0;
    platform::clipboard::Snapshot snap;
    size_t bytes = 0;                  // of its parts
    size_t held = 0;                   // of them in memory
    bool spooling = false;             // its parts are being written out
    bool stays = false;                // could not be set aside: kept in memory
    std::vector<std::string> spooled;  // the files of its parts, by part
  };
  void Spool();
  Entry* NewestToSpoolLocked();
  Entry* FindLocked(uint64_t seq);

  CaptureSpool spool_;
  base::Logger& logger_;
  const size_t bound_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Entry> queue_;  // guarded by mu_, as are the fields below
  uint64_t next_seq_ = 0;
  size_t held_ = 0;
  size_t in_flight_ = 0;
  bool stopping_ = false;
  std::thread spooler_;
};

}  // namespace zuvi::daemon
