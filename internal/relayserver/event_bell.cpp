#include "internal/relayserver/event_bell.h"

namespace zuvi::relay {

EventBell::Listener::Listener(EventBell& bell, std::shared_ptr<Mailbox> mailbox)
    : bell_(bell), mailbox_(std::move(mailbox)) {}

EventBell::Listener::~Listener() {
  std::lock_guard lock(bell_.mu_);
  if (--mailbox_->listeners == 0) bell_.mailboxes_.erase(mailbox_->id);
}

uint64_t EventBell::Listener::generation() const {
  std::lock_guard lock(bell_.mu_);
  return bell_.GenerationLocked(*mailbox_);
}

bool EventBell::Listener::Wait(const base::Context& ctx, uint64_t seen) const {
  std::unique_lock lock(bell_.mu_);
  return ctx.Wait(lock, mailbox_->cv, [&] { return bell_.GenerationLocked(*mailbox_) != seen; })
      .has_value();
}

std::unique_ptr<EventBell::Listener> EventBell::Listen(std::string_view mailbox) {
  std::lock_guard lock(mu_);
  auto it = mailboxes_.find(mailbox);
  if (it == mailboxes_.end()) {
    auto m = std::make_shared<Mailbox>();
    m->id = std::string(mailbox);
    it = mailboxes_.emplace(m->id, std::move(m)).first;
  }
  ++it->second->listeners;
  return std::make_unique<Listener>(*this, it->second);
}

void EventBell::Ring(std::string_view mailbox) {
  std::lock_guard lock(mu_);
  auto it = mailboxes_.find(mailbox);
  if (it == mailboxes_.end()) return;
  ++it->second->rings;
  it->second->cv.notify_all();
}

void EventBell::RingAll() {
  std::lock_guard lock(mu_);
  ++all_rings_;
  for (auto& [id, m] : mailboxes_) m->cv.notify_all();
}

}  // namespace zuvi::relay
