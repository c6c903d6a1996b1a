// The outline of what a transparent window paints, read from the alpha of its pixels: the device
// rectangles covering every pixel at least half opaque. A window cut to that outline (a bounding
// shape) shows nothing around its content where no compositing manager draws its transparent
// pixels: no black where it paints nothing, no dark band where its shadows fall. The kept pixels
// can also be made opaque (their colour taken out of premultiplication), since such a window
// shows a pixel's colour channels as they are.
//
// The outline is kept per row, so a frame that repainted a few rows reads only those again.
//
// Thread safety: a plain value; use it from one thread at a time.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "gui/window_desc.h"

namespace zuvi::gui {

class AlphaOutline {
 public:
  // Reads rows [y0, y1) of a w x h image of premultiplied ARGB32 pixels (Cairo's native-endian
  // layout, stride bytes a row). A new size reads every row. With flatten the kept pixels become
  // opaque. Returns whether the outline changed.
  bool Update(uint8_t* data, int stride, int w, int h, int y0, int y1, bool flatten);
  // The outline in device pixels: rows of equal runs merged, top to bottom, left to right. Empty
  // when nothing is half opaque.
  std::vector<RegionRect> Rects() const;
  // Forgets the outline; the next Update reads every row.
  void Reset();

 private:
  using Runs = std::vector<std::pair<int, int>>;  // [x0, x1) per run
  int w_ = 0, h_ = 0;
  std::vector<Runs> rows_;
};

}  // namespace zuvi::gui
