// Small lookups the tag editor and the tag manager share.
//
// Thread safety: UI thread only.
#pragma once

#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/view_state.h"

namespace zuvi::desktopui::tagging {

// A mutation is running: picks and saves are ignored.
inline bool Busy(const ViewState& v) { return v.live && v.live->busy; }
// The busy indicator shows: action controls are drawn disabled.
inline bool ShowsBusy(const ViewState& v) { return v.live && ShowBusy(*v.live); }

}  // namespace zuvi::desktopui::tagging
