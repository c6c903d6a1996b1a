// A decoded picture of a history item, shared by pointer between the image queue, the detail
// loader and the views that paint it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zuvi::desktopui {

struct HistoryImage {
  int width = 0, height = 0;
  // The longest side the picture was produced for (0 for an original).
  int edge = 0;
  // Straight (not premultiplied) RGBA8, width * height * 4 bytes, rows top to bottom.
  std::vector<uint8_t> rgba;
  std::string mime;
};

using HistoryImagePtr = std::shared_ptr<const HistoryImage>;

}  // namespace zuvi::desktopui
