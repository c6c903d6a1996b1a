// HTML clipboard content as rich-text runs and plain text.
//
// Thread safety: a pure function.
#pragma once

#include <string_view>

#include "app/desktop/internal/desktopui/live/entry.h"

namespace zuvi::desktopui {

// Parses HTML (any fragment or document) into runs of styled text; scripts, styles and comments
// are dropped, block elements and <br> end lines, white space collapses as a browser would.
RichDocument ParseHTML(std::string_view html);

}  // namespace zuvi::desktopui
