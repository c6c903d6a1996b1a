// Options of the framework's multi-line text area (`Ui::TextArea`): a text field bound to a string
// whose lines wrap at its width, with a visible height between a least and a most number of lines
// (beyond it the text scrolls, by the wheel and to keep the caret in view), focus and change, a
// maximum length in code points, caret and selection by grapheme, copy, cut and paste through the
// window's clipboard (pasted line breaks are kept as line feeds), and input-method composition
// drawn in place.
//
// Keys: Left/Right (Ctrl: by word, Shift: extend), Up/Down (to the line above or below on the
// wrapped layout, keeping the column of the first move; past the first or last line, to the start
// or end), Home/End (the ends of the wrapped line; Ctrl: of the text), Backspace/Delete (Ctrl: by
// word), Ctrl+A, Ctrl+C, Ctrl+X, Ctrl+V; Enter starts a new line. Tab moves the focus on as in any
// form. While a composition is open, editing keys belong to the input method.
//
// Thread safety: as Ui (UI thread, inside the view function).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "gui/color.h"

namespace zuvi::gui {

struct TextAreaOptions {
  std::string_view placeholder;  // shown while the value and the composition are empty
  size_t max_length = 0;         // in code points; 0: none
  bool read_only = false;        // caret, selection and copy, but no edits
  int min_lines = 3;             // visible height, in lines of the area's text
  int max_lines = 8;             // at least min_lines
  // Sees pasted text before it is inserted; may rewrite it; false refuses the paste.
  std::function<bool(std::string& text)> paste_hook;
  Color placeholder_color = Color::Rgba(0x1f1f1f80);
  Color selection_color = Color::Rgba(0x2563eb40);
  Color composition_color = Color::Rgba(0x2563eb1a);
  Color caret_color = Color::Rgb(0x1f1f1f);
};

}  // namespace zuvi::gui
