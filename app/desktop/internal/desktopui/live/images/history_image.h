// A decoded picture of a history item, shared by pointer between the image queue, the detail
// loader and the views that paint it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zuvi::desktopui {

struct HistoryImage {
  // The size of the pixels below (a thumbnail's reduced size).
  int width = 0, height = 0;
  // The size of the picture the content holds, before any reduction (0: not known).
  int source_width = 0, source_height = 0;
  // The staged decoder gave fewer pixels than the source has, even for a full-size read.
  bool reduced = false;
  // The longest side the picture was produced for (0 for an original).
  int edge = 0;
  // Straight (not premultiplied) RGBA8, width * height * 4 bytes, rows top to bottom.
  std::vector<uint8_t> rgba;
  std::string mime;
};

using HistoryImagePtr = std::shared_ptr<const HistoryImage>;

}  // namespace zuvi::desktopui
