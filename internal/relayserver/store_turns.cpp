#include "internal/relayserver/store_turns.h"

#include <algorithm>

namespace zuvi::relay {

base::Result<StoreTurns::Turn> StoreTurns::Take(const base::Context& ctx,
                                                std::string_view claimant) {
  std::unique_lock lock(mu_);
  auto mine = claimants_.find(claimant);
  if (mine == claimants_.end()) mine = claimants_.emplace(std::string(claimant), Claimant{}).first;
  // A free slot means every claimant waiting holds its share already.
  if (free_ > 0 && mine->second.waiting.empty() && mine->second.holding < share_) {
    --free_;
    ++mine->second.holding;
    return Turn(this, mine);
  }
  if (base::Status done = ctx.Err(); !done) {
    ForgetIdleLocked(mine);
    return base::Err(std::move(done).error());
  }
  Waiter me;
  if (mine->second.waiting.empty()) round_.push_back(mine);
  mine->second.waiting.push_back(&me);
  ++waiting_;
  const base::Status waited = ctx.Wait(lock, me.cv, [&] { return me.granted; });
  if (me.granted) return Turn(this, mine);
  // Gave up before its turn: out of its claimant's queue, and the claimant out of the round once
  // it has no other call waiting.
  --waiting_;
  auto& queue = mine->second.waiting;
  queue.erase(std::find(queue.begin(), queue.end(), &me));
  if (queue.empty()) round_.erase(std::find(round_.begin(), round_.end(), mine));
  ForgetIdleLocked(mine);
  return base::Err(waited.error());
}

size_t StoreTurns::Waiting() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

void StoreTurns::Release(Claimants::iterator claimant) {
  std::lock_guard lock(mu_);
  --claimant->second.holding;
  ++free_;
  GrantLocked();
  ForgetIdleLocked(claimant);
}

void StoreTurns::GrantLocked() {
  for (auto next = round_.begin(); free_ > 0 && next != round_.end();) {
    const Claimants::iterator c = *next;
    if (c->second.holding >= share_) {
      ++next;
      continue;
    }
    next = round_.erase(next);
    Waiter* w = c->second.waiting.front();
    c->second.waiting.pop_front();
    if (!c->second.waiting.empty()) round_.push_back(c);
    --waiting_;
    --free_;
    ++c->second.holding;
    // The slot passes to the waiter as it is: it is never free in between for a newcomer.
    w->granted = true;
    w->cv.notify_one();
  }
}

void StoreTurns::ForgetIdleLocked(Claimants::iterator claimant) {
  if (claimant->second.holding == 0 && claimant->second.waiting.empty()) {
    claimants_.erase(claimant);
  }
}

}  // namespace zuvi::relay
