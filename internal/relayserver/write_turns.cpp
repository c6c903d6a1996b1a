#include "internal/relayserver/write_turns.h"

namespace zuvi::relay {

base::Result<WriteTurns::Turn> WriteTurns::Take(const base::Context& ctx) {
  std::unique_lock lock(mu_);
  const uint64_t ticket = next_++;
  base::Status st = ctx.Wait(lock, cv_, [&] { return serving_ == ticket; });
  if (st) return Turn(this);
  if (serving_ == ticket) {
    // The turn came with the context's end: passed on at once.
    AdvanceLocked();
    lock.unlock();
    cv_.notify_all();
  } else {
    left_.insert(ticket);
  }
  return base::Err(std::move(st).error());
}

void WriteTurns::Release(std::monostate) {
  {
    std::lock_guard lock(mu_);
    AdvanceLocked();
  }
  cv_.notify_all();
}

void WriteTurns::AdvanceLocked() {
  ++serving_;
  while (left_.erase(serving_) > 0) ++serving_;
}

}  // namespace zuvi::relay
