// Turns at the store shared between claimants (an access key and the kind of request it makes):
// at most `slots` calls run at once, of them at most three quarters for any one claimant (all but
// one of up to 7 slots: 3 of 4, 12 of 16), so that a call of another finds a slot free or one of
// the next to free. When one ends the next turn goes to
// the claimant after the last one served that has a call waiting (and room under its share), each
// claimant's own calls in the order they came. So a claimant with many calls waiting gets one
// turn in each round, and another's call waits for one slot to free, not behind all of them.
//
// Thread safety: Take may be called from many threads at once; a Turn is released by its holder.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "internal/relayserver/held_turn.h"

namespace zuvi::relay {

class StoreTurns {
  struct Claimant;
  using Claimants = std::map<std::string, Claimant, std::less<>>;

 public:
  explicit StoreTurns(size_t slots)
      : free_(slots), share_(slots > 1 ? slots - std::max<size_t>(1, slots / 4) : 1) {}
  StoreTurns(const StoreTurns&) = delete;
  StoreTurns& operator=(const StoreTurns&) = delete;

  // Held while its call runs; released when it goes.
  using Turn = HeldTurn<StoreTurns, Claimants::iterator>;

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
  struct Claimant {
    std::deque<Waiter*> waiting;  // oldest first
    size_t holding = 0;           // turns held
  };

  void Release(Claimants::iterator claimant);
  // REQUIRES: mu_ held. Gives the free slots to the claimants waiting, in their round.
  void GrantLocked();
  // REQUIRES: mu_ held. Forgets a claimant that neither holds nor waits.
  void ForgetIdleLocked(Claimants::iterator claimant);

  mutable std::mutex mu_;
  size_t free_;                           // GUARDED_BY(mu_): slots no call holds
  const size_t share_;                    // the turns one claimant may hold at once
  Claimants claimants_;                   // GUARDED_BY(mu_): those that hold or wait
  std::list<Claimants::iterator> round_;  // GUARDED_BY(mu_): claimants waiting, the next first
  size_t waiting_ = 0;                    // GUARDED_BY(mu_)
};

}  // namespace zuvi::relay
