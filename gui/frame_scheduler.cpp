#include "gui/frame_scheduler.h"

#include <algorithm>
#include <cmath>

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

void FrameScheduler::RequestAnimationFrame() {
  if (animation_) return;
  animation_ = true;
  // The first refresh after this frame started, on the refreshes of the animation that runs, or
  // one interval after this frame when it starts one.
  const int64_t base = animating_ ? last_due_ns_ : frame_start_ns_;
  int64_t due = base;
  if (due <= frame_start_ns_) due += ((frame_start_ns_ - base) / refresh_ns_ + 1) * refresh_ns_;
  animation_due_ns_ = due;
}

void FrameScheduler::SetRefreshRate(double hz) {
  refresh_ns_ = hz > 0 ? std::max<int64_t>(1, std::llround(1e9 / hz)) : kDefaultRefreshNs;
}

bool FrameScheduler::NeedsFrame() const {
  auto t = TimeToNextFrame();
  return t && *t == 0;
}

std::optional<int64_t> FrameScheduler::TimeToNextFrame() const {
  if (now_ || input_ || woken_.load(std::memory_order_acquire)) return 0;
  std::optional<int64_t> wait;
  if (due_ms_) wait = std::max<int64_t>(0, *due_ms_ - clock_.Now());
  if (animation_) {
    // Whole milliseconds, rounded up: a host that waits this long never wakes before the refresh.
    const int64_t left = std::max<int64_t>(0, animation_due_ns_ - clock_.MonotonicNanos());
    const int64_t ms = (left + 999'999) / 1'000'000;
    wait = wait ? std::min(*wait, ms) : ms;
  }
  return wait;
}

void FrameScheduler::BeginFrame() {
  now_ = false;
  input_ = false;
  woken_.store(false, std::memory_order_release);
  if (due_ms_ && *due_ms_ <= clock_.Now()) due_ms_.reset();
  // Every frame draws what moves as it stands at its time: an animation that still moves asks
  // again while this frame is built.
  frame_start_ns_ = clock_.MonotonicNanos();
  animating_ = animation_;
  if (animation_) last_due_ns_ = animation_due_ns_;
  animation_ = false;
}

}  // namespace zuvi::gui
