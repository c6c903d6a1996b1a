#include "engine/sync/held_items.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <utility>

#include "engine/core/error.h"

namespace zuvi::engine::sync {

HeldItems::~HeldItems() {
  alive_->store(false);
  if (timer_) timer_->Stop();
}

void HeldItems::RescheduleLocked() {
  if (timer_) {
    timer_->Stop();
    timer_.reset();
  }
  if (stopped_ || !attached_ || recv_.empty()) return;
  // A locked item past its expiry waits for its apply to end (which reschedules): arming for a
  // time already past would only fire again at once.
  const int64_t now = attached_->clock.Now();
  int64_t next = std::numeric_limits<int64_t>::max();
  for (const auto& item : recv_) {
    const int64_t at = item->received.expires_at_ms;
    if (item->locked && at <= now) continue;
    next = std::min(next, at);
  }
  if (next == std::numeric_limits<int64_t>::max()) return;
  timer_ = attached_->clock.AfterFunc(std::max<int64_t>(0, next - now), [this, alive = alive_] {
    if (alive->load()) Expire();
  });
}

void HeldItems::Expire() {
  std::vector<std::shared_ptr<HeldReceipt>> gone;
  {
    std::lock_guard lock(attached_->mu);
    const int64_t now = attached_->clock.Now();
    std::vector<std::shared_ptr<HeldReceipt>> kept;
    std::vector<std::string> ids;
    for (auto& item : recv_) {
      if (!item->locked && now >= item->received.expires_at_ms) {
        ids.push_back(item->received.receipt_id);
        gone.push_back(std::move(item));
      } else {
        kept.push_back(std::move(item));
      }
    }
    recv_ = std::move(kept);
    if (!ids.empty()) attached_->gate.ReceivedChangedLocked(ids);
    RescheduleLocked();
  }
  for (auto& item : gone) {
    if (item->c) attached_->content.Unref(*item->c);
  }
}

bool HeldItems::EvictOldest(bool only_unshared) {
  std::shared_ptr<HeldReceipt> gone;
  {
    std::lock_guard lock(attached_->mu);
    for (auto it = recv_.begin(); it != recv_.end(); ++it) {
      const HeldReceipt& item = **it;
      if (item.locked) continue;
      if (only_unshared && item.c) {
        std::lock_guard content_lock(attached_->content.mu());
        if (item.c->refs > 1) continue;
      }
      gone = std::move(*it);
      recv_.erase(it);
      break;
    }
    if (!gone) return false;
    attached_->gate.ReceivedChangedLocked({gone->received.receipt_id});
    RescheduleLocked();
  }
  if (gone->c) attached_->content.Unref(*gone->c);
  return true;
}

void HeldItems::StopTimerLocked() {
  stopped_ = true;
  if (timer_) {
    timer_->Stop();
    timer_.reset();
  }
}

std::vector<std::shared_ptr<ContentObj>> HeldItems::TakeAllLocked() {
  std::vector<std::shared_ptr<ContentObj>> out;
  for (auto& item : recv_) {
    if (item->c) out.push_back(std::move(item->c));
  }
  recv_.clear();
  return out;
}

base::Status HeldItems::Dismiss(std::string_view receipt_id) {
  std::shared_ptr<HeldReceipt> gone;
  {
    std::lock_guard lock(attached_->mu);
    auto it = std::find_if(recv_.begin(), recv_.end(), [&](const auto& item) {
      return item->received.receipt_id == receipt_id;
    });
    if (it == recv_.end()) return {};
    if ((*it)->locked) return Fail(codes::kInUse, "the content is being applied");
    gone = std::move(*it);
    recv_.erase(it);
    attached_->gate.ReceivedChangedLocked({gone->received.receipt_id});
    RescheduleLocked();
  }
  if (gone->c) attached_->content.Unref(*gone->c);
  return {};
}

bool HeldItems::ReserveSlot(const std::function<bool()>& allowed) {
  for (;;) {
    {
      std::lock_guard lock(attached_->mu);
      if (!allowed()) return false;
      if (static_cast<int64_t>(recv_.size()) + reserved_ < attached_->max_received) {
        ++reserved_;
        return true;
      }
    }
    if (!EvictOldest(false)) break;
  }
  attached_->gate.ResourceWarning();
  return false;
}

void HeldItems::ReleaseSlotLocked() {
  if (reserved_ > 0) --reserved_;
}

void HeldItems::AppendLocked(std::shared_ptr<HeldReceipt> item) {
  ReleaseSlotLocked();
  const std::string id = item->received.receipt_id;
  recv_.push_back(std::move(item));
  attached_->gate.ReceivedChangedLocked({id});
  RescheduleLocked();
}

}  // namespace zuvi::engine::sync
