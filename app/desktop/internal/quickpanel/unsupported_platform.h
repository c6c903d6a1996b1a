// The paste platform of a session that offers no way to capture or paste into another window:
// every capture, check, activation and keystroke fails with kErrUnsupportedSession, so the panel
// opens without a target and says that automatic paste is not available (copying still works).
//
// Thread safety: stateless; any thread.
#pragma once

#include <memory>

#include "app/desktop/internal/quickpanel/platform.h"

namespace zuvi::quickpanel {

std::unique_ptr<Platform> NewUnsupportedPlatform();

}  // namespace zuvi::quickpanel
