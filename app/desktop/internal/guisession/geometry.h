// Placing the gui role's window when its content size changes: keep its centre, and keep the
// whole frame inside the work area of its display.
//
// Thread safety: pure functions.
#pragma once

#include <span>

namespace zuvi::guisession {

struct IntRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const IntRect&) const = default;
};

// The new content rectangle of a window whose frame and content are as given, for a content of
// new_w × new_h, centred on the old content and moved into work (when it has a size; the left and
// top edges win when the frame does not fit).
IntRect CenteredContentBounds(IntRect frame, IntRect content, int new_w, int new_h, IntRect work);

// The work area of the display matching r (the one holding its centre), when r and that work
// area have a size; else the primary display's (the first). Empty without displays.
struct Display {
  IntRect bounds;
  IntRect work;
};
IntRect DisplayWorkAreaFor(IntRect r, std::span<const Display> displays);

}  // namespace zuvi::guisession
