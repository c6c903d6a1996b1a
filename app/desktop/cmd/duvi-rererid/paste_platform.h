// The paste platform of this desktop session, for the quick-panel role and the helper's target
// capture: the X11 platform where a display is reachable (the caret read through the accessibility
// bus when the panel is placed at the caret), otherwise the platform that answers "unsupported".
//
// Thread safety: call from any thread; each call opens a platform of its own.
#pragma once

#include <memory>

#include "app/desktop/internal/quickpanel/platform.h"
#include "internal/localconfig/manager.h"

namespace zuvi::desktopcli {

// manager may be null (then the panel's default placement is assumed).
std::unique_ptr<quickpanel::Platform> OpenPastePlatform(const config::Manager* manager);

}  // namespace zuvi::desktopcli
