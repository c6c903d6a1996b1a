#include "internal/relayclient/sender_order.h"

namespace zuvi::relayclient {

base::Status SenderCallOrder::Run(const base::Context& ctx, const std::string& key,
                                  const std::function<base::Status()>& call) {
  std::unique_lock lock(mu_);
  Turns& t = keys_[key];  // a map's entries stay where they are
  const uint64_t seq = ++t.issued;
  t.waiting.insert(seq);
  const auto forget_idle = [&] {
    if (!t.busy && t.waiting.empty()) keys_.erase(key);
  };
  base::Status turn = ctx.Wait(
      lock, cv_, [&] { return t.answered >= seq || (!t.busy && *t.waiting.rbegin() == seq); });
  t.waiting.erase(seq);
  if (!turn) {
    cv_.notify_all();  // an older call may be the newest waiting now
    forget_idle();
    return turn;
  }
  if (t.answered >= seq) {
    base::Status answer = t.answer;
    forget_idle();
    return answer;
  }
  t.busy = true;
  lock.unlock();
  base::Status st = call();
  lock.lock();
  t.busy = false;
  t.answered = seq;
  t.answer = st;
  cv_.notify_all();
  forget_idle();
  return st;
}

size_t SenderCallOrder::Waiting(const std::string& key) {
  std::lock_guard lock(mu_);
  auto it = keys_.find(key);
  return it == keys_.end() ? 0 : it->second.waiting.size();
}

}  // namespace zuvi::relayclient
