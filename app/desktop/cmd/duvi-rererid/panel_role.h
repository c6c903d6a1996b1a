// The quick-panel role process and the --quick-panel command-line entries.
//
// RunPanel is the role's whole life: it owns the "quick-panel" role pipe, builds the panel on its
// main loop and then stays resident without a window between openings, taking its orders from the
// helper ("activate", "close", "focus", "favorites", "status", "quit"). Another process that
// already serves the role makes it return success at once.
//
// RunQuickPanelEntry checks from a shell that the profile exists, that its running service may
// serve a panel and that desktop integration is not paused, then opens the panel through the
// helper's opening path (action "open" or "favorites").
//
// Thread safety: both run on the process's main thread, once.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/desktop/internal/quickpanel/platform.h"
#include "base/error.h"
#include "internal/localconfig/manager.h"

namespace zuvi::desktopcli {

// The paste platform of this session; empty: one that reports the session as unsupported.
using PlatformFactory = std::function<std::unique_ptr<quickpanel::Platform>()>;

base::Status RunPanel(config::Manager& manager, PlatformFactory make_platform = nullptr);

base::Status RunQuickPanelEntry(const std::string& action, PlatformFactory make_platform = nullptr);

}  // namespace zuvi::desktopcli
