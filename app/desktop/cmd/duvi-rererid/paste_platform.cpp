#include "app/desktop/cmd/duvi-rererid/paste_platform.h"

#include <string>
#include <utility>

#include "app/desktop/internal/quickpanel/unsupported_platform.h"
#include "app/desktop/internal/quickpanel/x11_atspi.h"
#include "app/desktop/internal/quickpanel/x11_platform.h"

namespace zuvi::desktopcli {

std::unique_ptr<quickpanel::Platform> OpenPastePlatform(const config::Manager* manager) {
  quickpanel::X11PlatformOptions o;
  o.placement_mode =
      manager != nullptr ? manager->Current().desktop.QuickPanelPositionOrDefault() : "center";
  if (o.placement_mode == "caret") o.caret_source = quickpanel::NewAtspiCaretSource();
  auto x11 = quickpanel::X11Platform::Open(std::move(o));
  if (!x11) return quickpanel::NewUnsupportedPlatform();
  return std::move(*x11);
}

}  // namespace zuvi::desktopcli
