// The tray image of a named style: "glyph" (the copy symbol in the platform's glyph colour, a
// template image) or one of the picture styles (not a template). Sizes and colour come from the
// platform's drawing settings.
//
//   base::Result<TrayImage> img = trayicon::Render("cat");
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <string>

#include "app/desktop/internal/trayicon/tray.h"
#include "base/error.h"
#include "gui/tray_picture.h"

namespace zuvi::trayicon {

inline const base::ErrorKind kErrInvalidStyle{"invalid tray icon style"};

struct PlatformDrawing {
  gui::TrayCanvas canvas;
  bool template_image = false;
};

// The drawing settings of a platform ("windows", "linux"). small_icon_width is the system's
// small-icon width where the platform has one (Windows; 0 when unavailable, then 16).
PlatformDrawing PlatformDrawingFor(const std::string& platform, int small_icon_width = 0);

// Renders with the drawing settings of this build's platform.
base::Result<TrayImage> Render(const std::string& style);
base::Result<TrayImage> RenderWith(const PlatformDrawing& drawing, const std::string& style);

}  // namespace zuvi::trayicon
