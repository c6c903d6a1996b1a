// The main window's keyboard commands: workspace navigation and zoom on every page, and the
// history page's commands on the selected or hovered entry. Their keys come from the shortcut
// action table, overridden per action by desktop.shortcuts, plus five fixed keys of the history
// page; they are bound again every frame, so a saved change acts on the next frame.
//
//   keyboard::BindKeyboardCommands(ui, v, state, overrides, hooks);   // once per frame
//
// Thread safety: UI thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/desktop/internal/desktopui/keyboard/strokes.h"
#include "gui/ui.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::keyboard {

inline constexpr int kMinZoomStep = -3;
inline constexpr int kMaxZoomStep = 5;

// What the keyboard keeps between frames.
struct KeyboardState {
  ShortcutSequence sequence;
};

// What the commands do in other parts of the main window. An empty hook does nothing.
struct KeyboardHooks {
  // The shell's workspace switch ("history", "settings", "devices", "plugins", "audit") and its
  // way back from the settings to the page they were entered from; the shell is the only writer
  // of the page.
  std::function<void(std::string_view page)> switch_workspace;
  std::function<void()> return_from_settings;
  std::function<void(std::string_view id)> toggle_favorite;  // one entry
  std::function<void()> toggle_pin;                          // the list selection
  std::function<void(std::string_view id)> copy_entry;       // select it and copy it back
  std::function<void(std::string_view id)> request_delete;   // asks for the confirmation
  std::function<void(std::string_view id)> open_tag_editor;
  std::function<void()> focus_search;        // the history search takes the focus next frame
  std::function<void()> toggle_dock_picker;  // the action dock's device picker
  std::function<bool()> busy;                // the live model's busy mark
};

// Binds this frame's commands (skip it while a modal overlay is open or a shortcut is being
// recorded). Repeats are ignored; a plain or Shift stroke typed into a text field only clears the
// pending sequence.
void BindKeyboardCommands(gui::Ui& ui, ViewState& v, KeyboardState& state,
                          const desktopkeys::Overrides& overrides, const KeyboardHooks& hooks);

// Performs an action at once; an unknown ID does nothing.
void RunKeyboardAction(ViewState& v, const KeyboardHooks& hooks, std::string_view id);

}  // namespace zuvi::desktopui::keyboard
