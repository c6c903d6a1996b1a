// Small drawing helpers shared by the navigation and panel components: a text in a named type
// style and colour, and a round dot.
//
// Thread safety: UI thread of the window being built.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "app/desktop/internal/desktopkit/kit.h"

namespace zuvi::desktopkit {

inline gui::El StyledText(gui::Ui& ui, std::string_view text, std::string_view style,
                          gui::Color color, gui::Key key = {}) {
  gui::El t = ui.Text(text, key);
  vadorir::DressType(t, style);
  t.TextColor(color);
  return t;
}

inline gui::El Dot(gui::Ui& ui, gui::Key key, float d, gui::Color c) {
  gui::El el = ui.Box(key);
  el.Size(d, d).Radius(d / 2).Background(c).Shrink(0);
  return el;
}

// The text, or the fallback when it is empty.
inline std::string Or(std::string_view s, std::string_view fallback) {
  return std::string(s.empty() ? fallback : s);
}

inline std::string Num(int n) {
  char b[16];
  std::snprintf(b, sizeof b, "%d", n);
  return b;
}

// The fixed colour behind the activity rail and the toolbar of the rail layouts.
inline gui::Color RailChrome(bool dark) {
  return dark ? gui::Color::Rgb(0x101012) : gui::Color::Rgb(0xEFEFF2);
}

}  // namespace zuvi::desktopkit
