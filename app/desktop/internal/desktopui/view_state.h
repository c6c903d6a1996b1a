// The main window's whole UI state: the fields of the frame itself, each workspace's sub-state in
// its own record, the toasts and the live model.
//
// Thread safety: UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopui/commands.h"
#include "app/desktop/internal/desktopui/live/live_state.h"
#include "app/desktop/internal/desktopui/toast_state.h"
#include "app/desktop/internal/desktopui/workspace_commands.h"
#include "app/desktop/internal/mainprompts/mainprompts.h"
#include "app/desktop/vadorir/toast.h"
#include "base/context.h"
#include "base/error.h"

namespace zuvi::desktopui {

struct ViewState {
  std::string page = "history";
  std::string prev_workspace;
  std::string theme = "system";
  int zoom_step = 0;
  bool compact = false, ultra_narrow = false, sidebar_hidden = false;
  // The pending confirmation and the lightweight-close dialog, drawn over every page.
  mainprompts::Confirmation confirm;
  mainprompts::LightweightClose lightweight_close;
  std::function<void(int)> pending_count_changed;
  int last_pending_count = 0;
  std::vector<std::string> preferred_languages;
  std::string language;
  bool window_hidden = false;
  // Whether the running window was created with the system's own frame; unknown without a
  // window of its own (the host tells it).
  std::optional<bool> window_frame;
  // This frame's page shows by itself whether the window reaches the service (the fresh history
  // page's pill), so the shell draws no connection status of its own. Cleared every frame.
  bool page_shows_connection = false;

  vadorir::ToastStore toasts;
  ToastMemory toast_memory;

  // Each workspace's own state (only its owner names the type) and the commands the workspaces
  // and the host register for each other.
  WorkspaceStates states;
  WorkspaceCommands commands;

  std::unique_ptr<LiveState> live;
};

// The apply function of a job a workspace started: it gets that workspace's state (and the view,
// for what the window shares: the live model, the toasts, the translations).
template <typename S>
using OwnedApply = std::function<void(S&, ViewState&)>;

template <typename S>
Apply ApplyTo(OwnedApply<S> fn) {
  return [fn = std::move(fn)](ViewState& v) { fn(v.states.Of<S>(), v); };
}

}  // namespace zuvi::desktopui
