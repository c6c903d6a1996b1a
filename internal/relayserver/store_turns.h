// Turns at the store shared between claimants (an access key and the kind of request it makes):
// at most `slots` calls run at once, and when one ends the next turn goes to the claimant after
// the last one served that has a call waiting, each claimant's own calls in the order they came.
// So a claimant with many calls waiting gets one turn in each round, and another's call waits
// for one slot to free, not behind all of them.
//
// Thread safety: Take may be called from many threads at once; a Turn is released by its holder.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "internal/relayserver/held_turn.h"

namespace zuvi::relay {

class StoreTurns {
 public:
  explicit StoreTurns(size_t slots) : free_(slots) {}
  StoreTurns(const StoreTurns&) = delete;
  StoreTurns& operator=(const StoreTurns&) = delete;

  // Held while its call runs; released when it goes.
  using Turn = HeldTurn<StoreTurns>;

  // Waits for claimant's turn; ctx's error when it ends first (the place is given up).
  base::Result<Turn> Take(const base::Context& ctx, std::string_view claimant);

  // Calls waiting for a turn now.
  size_t Waiting() const;

 private:
  friend Turn;
  struct Waiter {
    std::condition_variable cv;
    bool granted = false;
  };
  using Queues = std::map<std::string, std::deque<Waiter*>, std::less<>>;

  void Release();

  mutable std::mutex mu_;
  size_t free_;                         // GUARDED_BY(mu_): slots no call holds
  Queues queues_;                       // GUARDED_BY(mu_): each claimant's waiters, oldest first
  std::deque<Queues::iterator> round_;  // GUARDED_BY(mu_): claimants waiting, the next first
  size_t waiting_ = 0;                  // GUARDED_BY(mu_)
};

}  // namespace zuvi::relay
