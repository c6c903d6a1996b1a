// The history dock's own state: whether its device picker is open, the device it last sent to
// and the entry it shows copied. Only the sending folder names it; the history page and the
// window's keys reach it through the functions of history_dock.h.
//
// Thread safety: UI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "app/desktop/internal/desktopui/view_state.h"

namespace zuvi::desktopui::sending {

struct SendDockState {
  bool picker_open = false;
  std::string last_target;  // a device ID, never "all"
  // The entry last copied from the history and until when (Unix ms) the dock shows it copied.
  std::string copied_id;
  int64_t copied_until = 0;
};

inline SendDockState& SendDock(ViewState& v) { return v.states.Of<SendDockState>(); }

inline const SendDockState& SendDock(const ViewState& v) { return v.states.Read<SendDockState>(); }

}  // namespace zuvi::desktopui::sending
