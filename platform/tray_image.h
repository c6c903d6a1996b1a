// What every tray of the desktop session shows: the icon as straight-alpha RGBA pixels and the
// entries of its menu. The status-notifier item (status_notifier.h) and the X11 system tray icon
// (x11/system_tray.h) take the same records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zuvi::platform {

struct TrayPixmap {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // straight alpha, row after row
};

struct TrayMenuEntry {
  std::string label;
  bool separator = false;

  bool operator==(const TrayMenuEntry&) const = default;
};

}  // namespace zuvi::platform
