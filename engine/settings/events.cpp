#include "engine/settings/events.h"

#include <algorithm>
#include <utility>

#include "engine/core/error.h"

namespace zuvi::engine {

Subscription::Subscription(std::weak_ptr<EventHub> hub, State snapshot, size_t capacity)
    : hub_(std::move(hub)), snapshot_(std::move(snapshot)), capacity_(capacity) {}

void Subscription::Deliver(const EventPtr& event) {
  {
    std::lock_guard lock(mu_);
    if (closed_ || resync_) return;
    if (queue_.size() >= capacity_) {
      queue_.clear();
      resync_ = true;
    } else {
      queue_.push_back(event);
    }
  }
  cv_.notify_all();
}

void Subscription::Finish() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

void Subscription::Unsubscribe() {
  if (auto hub = hub_.lock()) hub->Unsubscribe(this);
}

void Subscription::Close() {
  Finish();
  Unsubscribe();
}

base::Result<EventPtr> Subscription::Next(const base::Context& ctx) {
  if (busy_.exchange(true)) {
    return Fail(codes::kInUse, "another Next is waiting on this subscription");
  }
  struct ClearBusy {
    std::atomic<bool>& b;
    ~ClearBusy() { b.store(false); }
  } clear{busy_};

  std::unique_lock lock(mu_);
  base::Status waited =
      ctx.Wait(lock, cv_, [this] { return closed_ || resync_ || !queue_.empty(); });
  if (closed_) return base::Err(base::kErrEOF);
  if (resync_) {
    closed_ = true;
    resync_ = false;
    queue_.clear();
    lock.unlock();
    Unsubscribe();
    return Fail(codes::kResyncRequired, "events were lost; subscribe again");
  }
  if (!queue_.empty()) {
    EventPtr out = std::move(queue_.front());
    queue_.pop_front();
    return out;
  }
  return base::Err(CtxErr(waited.error()));
}

EventHub::EventHub(std::string instance_id, base::Clock& clock, size_t max_subscriptions,
                   size_t event_buffer)
    : instance_id_(std::move(instance_id)),
      clock_(clock),
      max_subscriptions_(max_subscriptions),
      event_buffer_(event_buffer) {}

void EventHub::PublishLocked(std::initializer_list<std::string_view> kinds,
                             const std::vector<ObjectRef>& objects) {
  for (std::string_view kind : kinds) {
    auto event = std::make_shared<const Event>(
        Event{instance_id_, ++rev_, clock_.Now(), std::string(kind), objects});
    for (const auto& sub : subs_) sub->Deliver(event);
  }
}

void EventHub::Publish(std::initializer_list<std::string_view> kinds) {
  std::lock_guard lock(mu_);
  PublishLocked(kinds);
}

base::Result<std::shared_ptr<Subscription>> EventHub::SubscribeLocked(State snapshot) {
  if (subs_.size() >= max_subscriptions_) {
    return Fail(codes::kResourceExhausted, "too many subscriptions");
  }
  auto sub = std::make_shared<Subscription>(weak_from_this(), std::move(snapshot), event_buffer_);
  subs_.push_back(sub);
  return sub;
}

std::vector<std::shared_ptr<Subscription>> EventHub::TakeAllLocked() {
  return std::exchange(subs_, {});
}

void EventHub::FinishAll(const std::vector<std::shared_ptr<Subscription>>& subs) {
  for (const auto& sub : subs) sub->Finish();
}

void EventHub::Unsubscribe(const Subscription* sub) {
  std::lock_guard lock(mu_);
  std::erase_if(subs_, [sub](const auto& s) { return s.get() == sub; });
}

}  // namespace zuvi::engine
