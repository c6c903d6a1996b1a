// Decides when a window paints: only when something changed. Input, a wake from any thread, a
// frame requested now or after a delay, or an animation's frame, drawn at the display's next
// refresh (animations ask for one every frame while they run, so they draw once per refresh
// however quickly frames are drawn, while input and wakes are still drawn at once).
// An idle window has no deadline, so its host blocks without using CPU.
//
// Thread safety: Wake may be called from any thread; everything else from the window's UI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "base/clock.h"

namespace zuvi::gui {

class FrameScheduler {
 public:
  // The refresh interval assumed until the host tells the display's (60 Hz).
  static constexpr int64_t kDefaultRefreshNs = 1'000'000'000 / 60;

  // The clock must outlive the scheduler.
  explicit FrameScheduler(base::Clock& clock)
      : clock_(clock), frame_start_ns_(clock.MonotonicNanos()) {}

  // Asks for a frame from any thread, and calls the wake hook so a blocked host loop returns.
  void Wake();
  // Installed by the host before other threads may call Wake; runs on the waking thread.
  void SetWakeHook(std::function<void()> hook);

  void RequestFrame();
  // A frame once at least delay_ms have passed (the earliest request wins).
  void RequestFrameAfter(int64_t delay_ms);
  // A frame at the display's next refresh after the current frame started: what moves with time
  // (tweens, springs, fades) asks for this. The refreshes of one animation follow each other at
  // the refresh interval from the frame that started it; a frame drawn earlier for something
  // else (input, a wake) does not move them.
  void RequestAnimationFrame();
  void NoteInput() { input_ = true; }
  void Invalidate() { RequestFrame(); }

  // The display's refresh rate in hertz; 0 or less when unknown (the default interval then).
  void SetRefreshRate(double hz);
  int64_t refresh_ns() const { return refresh_ns_; }

  // True when a frame is due now.
  bool NeedsFrame() const;
  // True when a frame is due now or asked for the next refresh (not one asked after a delay).
  bool FrameAsked() const { return NeedsFrame() || animation_; }
  // Milliseconds until the next frame is due: 0 when due now, nullopt when idle.
  std::optional<int64_t> TimeToNextFrame() const;
  // Called by the host as a frame starts: clears what this frame answers.
  void BeginFrame();

 private:
  base::Clock& clock_;
  std::atomic<bool> woken_{false};
  bool input_ = false;
  bool now_ = true;  // the first frame is always due
  std::optional<int64_t> due_ms_;
  // The animation frame asked, and its refresh deadline (monotonic nanoseconds).
  bool animation_ = false;
  int64_t animation_due_ns_ = 0;
  // The frame before this one asked for an animation frame: its refreshes go on from the
  // deadline it had, instead of starting again from this frame.
  bool animating_ = false;
  int64_t last_due_ns_ = 0;
  int64_t frame_start_ns_;
  int64_t refresh_ns_ = kDefaultRefreshNs;
  std::mutex hook_mu_;
  std::function<void()> hook_;
};

}  // namespace zuvi::gui
