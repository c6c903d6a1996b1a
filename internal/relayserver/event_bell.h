// Wakes the event streams: a generation that counts the events appended, here or (through the
// store) by another process sharing it, and whatever else a stream must look at again (a key
// revoked). A stream takes the generation before it reads, so that a ring after that read ends
// its wait even when the read missed the event.
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "base/context.h"

namespace zuvi::relay {

class EventBell {
 public:
  uint64_t generation() const;
  // Wakes every wait.
  void Ring();
  // Blocks until the generation is no longer seen (rung since it was taken): true, or until ctx
  // ends: false.
  bool Wait(const base::Context& ctx, uint64_t seen) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  uint64_t generation_ = 0;  // GUARDED_BY(mu_)
};

}  // namespace zuvi::relay
