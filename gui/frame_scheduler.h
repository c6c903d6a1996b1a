// Decides when a window paints: only when something changed. Input, a wake from any thread, a
// frame requested now or after a delay (animations request one every frame while they run).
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
  // The clock must outlive the scheduler.
  explicit FrameScheduler(base::Clock& clock) : clock_(clock) {}

  // Asks for a frame from any thread, and calls the wake hook so a blocked host loop returns.
  void Wake();
  // Installed by the host before other threads may call Wake; runs on the waking thread.
  void SetWakeHook(std::function<void()> hook);

  void RequestFrame();
  // A frame once at least delay_ms have passed (the earliest request wins).
  void RequestFrameAfter(int64_t delay_ms);
  void NoteInput() { input_ = true; }
  void Invalidate() { RequestFrame(); }

  // True when a frame is due now.
  bool NeedsFrame() const;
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
  std::mutex hook_mu_;
  std::function<void()> hook_;
};

}  // namespace zuvi::gui
