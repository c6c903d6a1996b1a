#include "internal/relayserver/store_turns.h"

#include <algorithm>

namespace zuvi::relay {

base::Result<StoreTurns::Turn> StoreTurns::Take(const base::Context& ctx,
                                                std::string_view claimant) {
  std::unique_lock lock(mu_);
  if (free_ > 0 && round_.empty()) {
    --free_;
    return Turn(this);
  }
  ZUVI_RETURN_IF_ERROR(ctx.Err());
  Waiter me;
  auto queue = queues_.find(claimant);
  if (queue == queues_.end())
    queue = queues_.emplace(std::string(claimant), Queues::mapped_type{}).first;
  if (queue->second.empty()) round_.push_back(queue);
  queue->second.push_back(&me);
  ++waiting_;
  const base::Status waited = ctx.Wait(lock, me.cv, [&] { return me.granted; });
  if (me.granted) return Turn(this);
  // Gave up before its turn: out of its claimant's queue, and the claimant out of the round
  // once it has no other call waiting.
  --waiting_;
  auto& mine = queue->second;
  mine.erase(std::find(mine.begin(), mine.end(), &me));
  if (mine.empty()) {
    round_.erase(std::find(round_.begin(), round_.end(), queue));
    queues_.erase(queue);
  }
  return base::Err(waited.error());
}

size_t StoreTurns::Waiting() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

void StoreTurns::Release() {
  std::lock_guard lock(mu_);
  if (round_.empty()) {
    ++free_;
    return;
  }
  const Queues::iterator next = round_.front();
  round_.pop_front();
  Waiter* w = next->second.front();
  next->second.pop_front();
  if (next->second.empty()) {
    queues_.erase(next);
  } else {
    round_.push_back(next);
  }
  --waiting_;
  // The slot passes to the waiter as it is: it is never free in between for a newcomer.
  w->granted = true;
  w->cv.notify_one();
}

}  // namespace zuvi::relay
