// Scroll containers (`Ui::Scroll`): the offset is element state kept across frames and clamped to
// the extent of the last layout; the wheel, the keyboard (Up/Down, PageUp/PageDown, Space,
// Home/End while the container has focus, or while nothing has focus and the pointer is over it),
// `El::ScrollTo` and `Ui::ScrollIntoView` move it; an overlay scrollbar thumb shows while the
// offset moves and fades out after it stops.
//
// Thread safety: as Ui (UI thread).
#pragma once

#include <cstdint>

namespace zuvi::gui {

struct ScrollMetrics {
  static constexpr float kLineStep = 40;        // Up / Down
  static constexpr float kPageOverlap = 40;     // a page keeps this much of the last view
  static constexpr int64_t kThumbShowMs = 800;  // fully shown after the last movement
  static constexpr int64_t kThumbFadeMs = 300;  // then fades out over this long
  static constexpr float kThumbWidth = 6;
  static constexpr float kThumbInset = 2;
  static constexpr float kThumbMinLength = 24;
};

}  // namespace zuvi::gui
