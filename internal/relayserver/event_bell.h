// Wakes the event streams of one mailbox: each mailbox a stream listens on has a generation that
// counts the events appended to it, here or (through the store) by another process sharing it,
// and RingAll moves every generation for whatever all streams must look at again (a key revoked,
// a store that may have missed announcements). A stream takes its generation before it reads, so
// that a ring after that read ends its wait even when the read missed the event; an event of
// another mailbox wakes none of its streams.
//
// Thread safety: every method may be called from any thread; a Listener belongs to one stream.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/context.h"

namespace zuvi::relay {

class EventBell {
 private:
  struct Mailbox;

 public:
  // One stream's ear on its mailbox, from Listen until it goes.
  class Listener {
   public:
    Listener(EventBell& bell, std::shared_ptr<Mailbox> mailbox);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    uint64_t generation() const;
    // Blocks until the generation is no longer seen (rung since it was taken): true, or until
    // ctx ends: false.
    bool Wait(const base::Context& ctx, uint64_t seen) const;

   private:
    EventBell& bell_;
    std::shared_ptr<Mailbox> mailbox_;
  };

  std::unique_ptr<Listener> Listen(std::string_view mailbox);
  // Wakes the listeners of mailbox.
  void Ring(std::string_view mailbox);
  // Wakes every listener.
  void RingAll();

 private:
  struct Mailbox {
    std::string id;
    uint64_t rings = 0;     // GUARDED_BY(EventBell::mu_)
    int64_t listeners = 0;  // GUARDED_BY(EventBell::mu_)
    std::condition_variable cv;
  };

  uint64_t GenerationLocked(const Mailbox& m) const { return m.rings + all_rings_; }

  mutable std::mutex mu_;
  // The mailboxes listened on, each while it has a listener.
  std::map<std::string, std::shared_ptr<Mailbox>, std::less<>> mailboxes_;  // GUARDED_BY(mu_)
  uint64_t all_rings_ = 0;                                                  // GUARDED_BY(mu_)
};

}  // namespace zuvi::relay
