// The main window's keyboard commands, given their effects in the shell and the history page.
//
// Thread safety: UI thread only.
#pragma once

#include "app/desktop/internal/desktopui/keyboard/commands.h"
#include "app/desktop/internal/desktopui/shell/shell.h"

namespace zuvi::desktopui::mainwindow {

// What the commands do: switching through the shell, the history entry's commands through the
// live model and the window's confirmation.
keyboard::KeyboardHooks WindowKeyHooks(shell::Shell& shell, ViewState& v);

// Binds the commands into the shell's frame, with the keys of the configuration in force.
void BindWindowKeys(shell::Shell& shell, ViewState& v, keyboard::KeyboardState& state);

}  // namespace zuvi::desktopui::mainwindow
