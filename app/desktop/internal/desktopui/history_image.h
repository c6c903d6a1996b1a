#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zuvi::desktopui {

struct HistoryImage {
  int width = 0, height = 0;
  int edge = 0;
  std::vector<uint8_t> rgba;
  std::string mime;
};

using HistoryImagePtr = std::shared_ptr<const HistoryImage>;

}  // namespace zuvi::desktopui
