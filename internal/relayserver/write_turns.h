// Turns to write, given in the order they were asked for. SQLite's own wait for its write lock
// polls with growing sleeps, so a writer that asks again the moment it finishes (the sweeper) can
// win every time and leave the others waiting past their busy time-out; writers of one process
// that take a turn here first never meet at the lock and never wait behind one that came later.
//
// Thread safety: Take may be called from many threads at once; a Turn is released by its holder.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

#include "base/context.h"
#include "base/error.h"
#include "internal/relayserver/held_turn.h"

namespace zuvi::relay {

class WriteTurns {
 public:
  // Held while its writer writes; released when it goes.
  using Turn = HeldTurn<WriteTurns>;

  // Waits until every writer that asked before has had its turn; ctx's error when it ends first
  // (the place in the queue is given up).
  base::Result<Turn> Take(const base::Context& ctx);

 private:
  friend Turn;
  void Release(std::monostate);
  // REQUIRES: mu_ held. Moves on to the next ticket still waited for.
  void AdvanceLocked();

  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t next_ = 0;        // GUARDED_BY(mu_): the ticket the next caller gets
  uint64_t serving_ = 0;     // GUARDED_BY(mu_): the ticket whose turn it is
  std::set<uint64_t> left_;  // GUARDED_BY(mu_): tickets given up before their turn
};

}  // namespace zuvi::relay
