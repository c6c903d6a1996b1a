// The pointer's shape over a window, as a view asks for it each frame (Ui::SetPointerShape); hosts
// with a screen show it while the pointer is over the window.
#pragma once

#include <cstdint>

namespace zuvi::gui {

enum class PointerShape : uint8_t {
  kArrow,  // the default
  kHand,   // something that can be picked up or clicked
  kMove,   // something being dragged (four-way arrows)
};

}  // namespace zuvi::gui
