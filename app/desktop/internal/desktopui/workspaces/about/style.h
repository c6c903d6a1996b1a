// Small helpers the about page's cards share.
//
// Thread safety: UI thread only.
#pragma once

#include <string_view>

#include "gui/color.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::about {

// The colour with its own alpha multiplied by factor, rounded and kept within 0..255.
gui::Color AlphaScaled(gui::Color c, double factor);

// Opens an address in the browser through the window's opener; a failure is not reported.
void OpenLink(ViewState& v, std::string_view url);

}  // namespace zuvi::desktopui::about
