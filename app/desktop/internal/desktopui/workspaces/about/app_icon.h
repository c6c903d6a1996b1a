// The application icon shown on the about page: a PNG built into the program, decoded on first
// use and kept for the rest of the process.
//
// Thread safety: may be called from any thread.
#pragma once

#include <memory>

#include "gui/image.h"

namespace zuvi::desktopui::about {

// The decoded icon; null only when the embedded picture cannot be decoded.
std::shared_ptr<const gui::Image> AppIcon();

}  // namespace zuvi::desktopui::about
