// The cue role's one window: a frameless, transparent, always-on-top panel at the bottom centre
// of the primary display that draws the pill from the controller, follows the service on its own,
// takes the role's signals, runs the user's actions and reports the visible cue.
//
// Thread safety: RunWindow runs on the process's main thread, which the GUI application takes;
// the visibility callback runs there too (or once more after the application ended).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/desktop/internal/cue/controller.h"
#include "app/desktop/internal/cue/role_commands.h"
#include "base/context.h"
#include "internal/localapi/localapi.h"
#include "internal/localconfig/model.h"

namespace zuvi::cue {

struct WindowArgs {
  base::Context ctx = base::Context::Background();
  const api::Client* client = nullptr;
  std::optional<api::CueSlot> slot;
  std::optional<ReceiveSnapshot> receive;
  std::shared_ptr<base::Chan<Signal>> signals;
  std::function<void(const std::string& cue_id)> on_visibility;
  // Sees the state of every pill the window draws, on the UI thread; may be empty.
  std::function<void(const PillState&)> on_frame;
  config::Desktop desktop;
};

// Runs the window until the presentation ends; the GUI application's error.
base::Status RunWindow(const WindowArgs& args);

}  // namespace zuvi::cue
