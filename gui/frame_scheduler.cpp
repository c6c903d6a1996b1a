#include "gui/frame_scheduler.h"

#include <algorithm>

namespace zuvi::gui {

void FrameScheduler::Wake() {
  woken_.store(true, std::memory_order_release);
  std::function<void()> hook;
  {
    std::lock_guard lock(hook_mu_);
    hook = hook_;
  }
  if (hook) hook();
}

void FrameScheduler::SetWakeHook(std::function<void()> hook) {
  std::lock_guard lock(hook_mu_);
  hook_ = std::move(hook);
}

void FrameScheduler::RequestFrame() { now_ = true; }

void FrameScheduler::RequestFrameAfter(int64_t delay_ms) {
  if (delay_ms <= 0) {
    now_ = true;
    return;
  }
  int64_t due = clock_.Now() + delay_ms;
  due_ms_ = due_ms_ ? std::min(*due_ms_, due) : due;
}

bool FrameScheduler::NeedsFrame() const {
  auto t = TimeToNextFrame();
  return t && *t == 0;
}

std::optional<int64_t> FrameScheduler::TimeToNextFrame() const {
  if (now_ || input_ || woken_.load(std::memory_order_acquire)) return 0;
  if (!due_ms_) return std::nullopt;
  return std::max<int64_t>(0, *due_ms_ - clock_.Now());
}

void FrameScheduler::BeginFrame() {
  now_ = false;
  input_ = false;
  woken_.store(false, std::memory_order_release);
  if (due_ms_ && *due_ms_ <= clock_.Now()) due_ms_.reset();
}

}  // namespace zuvi::gui
