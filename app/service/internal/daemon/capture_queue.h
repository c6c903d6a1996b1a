// The clipboard states waiting for the engine, with a bound on the bytes in flight: while the
// parts held in memory by the queue and by the state being taken in pass the bound, a thread of
// the queue's own moves the newest waiting states to the spool's files, so that a burst of large
// copies keeps its copies without holding them all. The memory bound holds whatever the disk
// does: a state the spool cannot take (full, or no room on the disk to spare) is refused and
// logged with the reason, the newest first, so that the older copies are the ones kept; and while
// the spooler still has to bring the bytes in memory back within the bound, the next state waits
// for it before it is queued (a burst waits for the disk rather than growing in memory).
//
// Thread safety: Push from one thread, Pop and Done from one other; the spooler is the queue's.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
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
  // Closes the queue.
  ~CaptureQueue();
  CaptureQueue(const CaptureQueue&) = delete;
  CaptureQueue& operator=(const CaptureQueue&) = delete;

  // Called, on the spooler's thread, for each state refused for lack of room on the spool's disk.
  void SetNoRoomHandler(std::function<void()> on_no_room);

  // Marks the state about to be read, so that a crash while it is read counts it; the next Push
  // takes the mark over, and a later call replaces it (the read came to nothing).
  void MarkReading();
  // The state being read came to nothing (the clipboard changed first): its mark goes.
  void ForgetReading();
  // Queues s in memory, once the spooler has caught up with the bound.
  void Push(platform::clipboard::Snapshot s);
  // The oldest state, its parts' bytes back in memory, once there is one (or the end of ctx). A
  // part that cannot be read back is left out as not delivered (in failed), and logged. It counts
  // in flight until Done.
  base::Result<platform::clipboard::Snapshot> Pop(const base::Context& ctx);
  void Done();
  // Stops the spooler and takes no more states: those never popped are logged as dropped and
  // their files removed, a later Push is dropped (logged) and Pop fails. Once is enough.
  void Close();

  // The parts' bytes the queue holds in memory now, and the states it holds (for tests).
  size_t HeldBytes() const;
  size_t Waiting() const;

 private:
  struct Entry {
    uint64_t seq = 0;
    std::string key;  // its mark in the spool (empty: none could be written)
    platform::clipboard::Snapshot snap;
    size_t bytes = 0;       // of its parts
    size_t held = 0;        // of them in memory
    bool spooling = false;  // its parts are being written out
    SpooledCopy spooled;    // the files of its parts
    bool on_disk = false;   // spooled holds them
  };
  void Spool();
  base::Result<std::string> MarkOne();
  // Whether the spooler has yet to bring the bytes in memory within the bound.
  bool BehindLocked();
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
  std::string in_flight_key_;
  std::string reading_key_;  // the mark of the state being read
  bool stopping_ = false;    // closed
  std::function<void()> on_no_room_;
  std::thread spooler_;
};

}  // namespace zuvi::daemon
