// Options of the framework's text input (`Ui::TextInput`): a single-line field bound to a string,
// with focus, change and submit (Enter), a key hook that may consume a key before the field sees
// it, a paste hook, password mode, a maximum length in code points, caret and selection by
// grapheme, copy, cut and paste through the window's clipboard, and input-method composition drawn
// in place (the host places the candidate window at `Ui::TextInputRect()`).
//
// Keys: Left/Right (Ctrl: by word, Shift: extend), Home/End, Backspace/Delete (Ctrl: by word),
// Ctrl+A, Ctrl+C, Ctrl+X, Ctrl+V, Enter submits. While a composition is open, editing keys belong
// to the input method.
//
// Thread safety: as Ui (UI thread, inside the view function).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "gui/color.h"
#include "gui/input.h"

namespace zuvi::gui {

struct TextInputOptions {
  std::string_view placeholder;  // shown while the value and the composition are empty
  bool password = false;         // drawn masked; copy and cut are refused
  size_t max_length = 0;         // in code points; 0: none
  bool read_only = false;        // caret, selection and copy, but no edits (typing, paste, cut)
  // Sees each key before the field; true consumes it. Called during the view function.
  std::function<bool(const KeyPress&)> key_hook;
  // Tab and Shift+Tab reach key_hook too (the field claims them while focused); one the hook does
  // not consume moves the focus on as it would have.
  bool hook_tab = false;
  // Sees pasted text before it is inserted; may rewrite it; false refuses the paste.
  std::function<bool(std::string& text)> paste_hook;
  Color placeholder_color = Color::Rgba(0x1f1f1f80);
  Color selection_color = Color::Rgba(0x2563eb40);
  Color composition_color = Color::Rgba(0x2563eb1a);
  Color caret_color = Color::Rgb(0x1f1f1f);
};

// The mask drawn for each grapheme of a password.
inline constexpr std::string_view kPasswordMask = "\u2022";

}  // namespace zuvi::gui
