// The two requests the main window sends its host: restart the application and stop the
// background service and quit. Each runs at most once at a time; the host answers on a thread of
// its own and the answer comes back to the UI thread through the live model's results queue.
//
// Thread safety: UI thread only (the completion callbacks given to the host may run anywhere and
// only queue a closure).
#pragma once

#include "app/desktop/internal/desktopui/view_state.h"

namespace zuvi::desktopui::settings {

// force: restart the service too ("restart"); else only the window ("restart-gui").
void RequestRestart(ViewState& v, bool force);
void RequestStopServiceAndQuit(ViewState& v);

}  // namespace zuvi::desktopui::settings
