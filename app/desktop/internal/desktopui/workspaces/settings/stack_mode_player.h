// The animated preview of a floating-stack display mode: composites the frames of a decoded
// animation into a canvas, one frame per call while playing, and keeps one bitmap up to date for
// the card that shows it. Paused, it shows a fixed poster frame and asks for no redraws.
//
// Thread safety: every call takes the player's own mutex; the bitmap is drawn on the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopui/workspaces/settings/stack_mode_animation.h"
#include "gui/image.h"

namespace zuvi::desktopui::settings {

// How long a frame shows, in milliseconds: its stored delay times 10, or 50 when it stores none.
int64_t StackFrameDelayMs(const AnimationFrame& f);

class StackGifPlayer {
 public:
  // Finds the animation of a mode; nullptr when there is none.
  using Loader = std::function<const DecodedAnimation*(std::string_view mode)>;
  explicit StackGifPlayer(Loader loader = LoadStackModeAnimation);

  struct Shown {
    std::shared_ptr<const gui::Image> bitmap;  // nullptr without an animation
    int64_t redraw_after_ms = 0;               // 0: no redraw needed
  };
  // The picture of mode ("cue" when exactly "cue", else "cursor") at now_ms: playing from the
  // first frame when animate turns on, the poster frame otherwise. shown, when both sides are
  // given and smaller than the canvas, is the size in device pixels the card draws the picture
  // at: the bitmap is then the canvas reduced to it (averaged), so drawing it needs no scaling.
  Shown Frame(std::string_view mode, bool animate, int64_t now_ms, gui::Size shown = {});

  // The index of the last frame composited (-1 before any).
  int frame_index() const;
  // The canvas as straight-alpha RGBA rows (what the bitmap shows).
  std::vector<uint8_t> CanvasPixels() const;
  int canvas_width() const;
  int canvas_height() const;

 private:
  void InitCanvasLocked(std::string_view mode, const DecodedAnimation* anim);
  void SeekLocked(int index);
  void CompositeFrameLocked(int index);
  void UpdateBitmapLocked();
  void ClearLocked();

  mutable std::mutex mu_;
  Loader loader_;
  std::string mode_;
  const DecodedAnimation* anim_ = nullptr;
  int width_ = 0, height_ = 0;
  std::vector<uint8_t> canvas_, prev_snap_;  // straight-alpha RGBA, width_ x height_
  int shown_w_ = 0, shown_h_ = 0;            // 0: the bitmap has the canvas's size
  std::vector<uint8_t> reduced_;             // straight-alpha RGBA, shown_w_ x shown_h_
  std::shared_ptr<gui::Image> bitmap_;
  int frame_idx_ = -1;
  int64_t next_at_ = 0;  // 0: not set
  bool playing_ = false;
};

// The players of the two cards of the display-mode selector.
struct StackModePreviewPair {
  StackGifPlayer cursor;
  StackGifPlayer cue;
};

}  // namespace zuvi::desktopui::settings
