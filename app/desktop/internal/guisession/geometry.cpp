#include "app/desktop/internal/guisession/geometry.h"

#include <algorithm>

namespace zuvi::guisession {

IntRect CenteredContentBounds(IntRect frame, IntRect content, int new_w, int new_h, IntRect work) {
  int left = content.x - frame.x;
  int top = content.y - frame.y;
  int right = (frame.x + frame.w) - (content.x + content.w);
  int bottom = (frame.y + frame.h) - (content.y + content.h);
  if (frame.w < 1 || frame.h < 1 || left < 0 || top < 0 || right < 0 || bottom < 0) {
    left = top = right = bottom = 0;
  }
  // Integer division truncates toward zero, as the centre must.
  int x = content.x + (content.w - new_w) / 2;
  int y = content.y + (content.h - new_h) / 2;
  if (work.w > 0 && work.h > 0) {
    int frame_left = std::min(x - left, work.x + work.w - (left + new_w + right));
    frame_left = std::max(frame_left, work.x);
    x = frame_left + left;
    int frame_top = std::min(y - top, work.y + work.h - (top + new_h + bottom));
    frame_top = std::max(frame_top, work.y);
    y = frame_top + top;
  }
  return IntRect{x, y, new_w, new_h};
}

IntRect DisplayWorkAreaFor(IntRect r, std::span<const Display> displays) {
  if (displays.empty()) return {};
  if (r.w > 0 && r.h > 0) {
    const int cx = r.x + r.w / 2, cy = r.y + r.h / 2;
    for (const Display& d : displays) {
      const IntRect& b = d.bounds;
      if (cx >= b.x && cy >= b.y && cx < b.x + b.w && cy < b.y + b.h && d.work.w > 0 &&
          d.work.h > 0) {
        return d.work;
      }
    }
  }
  return displays.front().work;
}

}  // namespace zuvi::guisession
