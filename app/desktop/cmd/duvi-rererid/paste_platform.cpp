#include "app/desktop/cmd/duvi-rererid/paste_platform.h"

#include <string>
#include <utility>

#include "app/desktop/internal/quickpanel/unsupported_platform.h"
#include "app/desktop/internal/quickpanel/x11_atspi.h"
#include "app/desktop/internal/quickpanel/x11_platform.h"

namespace zuvi::desktopcli {

std::unique_ptr<quickpanel::Platform> OpenPastePlatform() {
  quickpanel::X11PlatformOptions o;
  // Cheap until the first opening placed at the caret joins the accessibility bus.
  o.caret_source = quickpanel::NewAtspiCaretSource();
  auto x11 = quickpanel::X11Platform::Open(std::move(o));
  if (!x11) return quickpanel::NewUnsupportedPlatform();
  return std::move(*x11);
}

}  // namespace zuvi::desktopcli
