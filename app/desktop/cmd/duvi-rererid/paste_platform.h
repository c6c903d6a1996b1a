// The paste platform of this desktop session, for the quick-panel role and the helper's target
// capture: the X11 platform where a display is reachable (the caret read through the accessibility
// bus for an opening placed at the caret), otherwise the platform that answers "unsupported".
//
// Thread safety: call from any thread; each call opens a platform of its own.
#pragma once

#include <memory>

#include "app/desktop/internal/quickpanel/platform.h"

namespace zuvi::desktopcli {

std::unique_ptr<quickpanel::Platform> OpenPastePlatform();

}  // namespace zuvi::desktopcli
