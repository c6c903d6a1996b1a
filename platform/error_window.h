// A window that tells the user of the desktop session about an error when the program has none of
// its own to say it in (a start that failed before any window could open): zenity's error dialog,
// started with arguments only (never a shell) and left to outlive the caller.
//
// Thread safety: any thread.
#pragma once

#include <string>

#include "base/error.h"

namespace zuvi::platform {

// Opens the window with title and text (shown as plain text); fails when zenity is not on PATH or
// cannot be started. The caller does not wait for the window to be closed.
base::Status ShowErrorWindow(const std::string& title, const std::string& text);

}  // namespace zuvi::platform
