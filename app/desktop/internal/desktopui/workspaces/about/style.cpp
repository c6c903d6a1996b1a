#include "app/desktop/internal/desktopui/workspaces/about/style.h"

#include <algorithm>
#include <cmath>

#include "app/desktop/internal/desktopui/view_state.h"

namespace zuvi::desktopui::about {

gui::Color AlphaScaled(gui::Color c, double factor) {
  double a = std::round(c.a * factor);
  c.a = static_cast<uint8_t>(std::clamp(a, 0.0, 255.0));
  return c;
}

void OpenLink(ViewState& v, std::string_view url) {
  if (v.commands.Has<cmd::OpenExternalURL>()) (void)v.commands.Get<cmd::OpenExternalURL>()(url);
}

}  // namespace zuvi::desktopui::about
