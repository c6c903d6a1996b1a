// The role commands the gui role serves: "quit", "close", "status", "activate" and
// "raise-update-window". Each waits for the window to be ready; what touches the window runs on
// the UI thread; "quit" and "close" act only after their reply was written.
//
// Thread safety: HandleGuiCommand runs on the role pipe's connection threads; the host must
// outlive every reply it returned (their after-steps use it).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/desktop/internal/desktopprocess/desktopprocess.h"
#include "base/context.h"
#include "base/error.h"

namespace zuvi::guisession {

inline const base::ErrorKind kErrUnknownGuiCommand{"unknown GUI command"};

struct GuiCommandHost {
  // Returns once the window exists and shows its first screen, or with the context's error.
  std::function<base::Status(const base::Context& ctx)> wait_ready;
  // Runs fn on the UI thread and returns once it ran.
  std::function<void(const std::function<void()>& fn)> run_on_ui;
  // UI thread: whether the window has the keyboard focus.
  std::function<bool()> focused;
  // UI thread: routes the action, shows and focuses the window; whether the loaded main window
  // shows.
  std::function<bool(std::string_view action)> activate;
  // UI thread: ends the window process (helper_quit: the helper asked, so it is not told).
  std::function<void(bool helper_quit)> end;
  // The reply to "status" for the focus answer; an error when the setup state cannot be read.
  std::function<base::Result<std::string>(bool focused)> status_json;
  // Keeps the update window above the main window (the payload is its native handle).
  std::function<base::Status(const base::Context& ctx, const std::string& payload)> raise_update;
  std::string startup_token;  // empty: not launched by a tracked start
};

base::Result<desktopprocess::Reply> HandleGuiCommand(const base::Context& ctx,
                                                     const GuiCommandHost& host,
                                                     const std::string& command,
                                                     const std::string& payload);

}  // namespace zuvi::guisession
