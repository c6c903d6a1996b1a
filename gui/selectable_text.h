// Options of the framework's selectable static text (`Ui::SelectableText`): text that nothing
// edits but the user can select and copy. It keeps a read-only TextEdit (gui/text_edit.h) as its
// model, so the selection rests on grapheme boundaries as it does in a text field.
//
// Pointer: a press puts the selection's anchor under the pointer, dragging with the button held
// selects. Keys (while it has the focus): Left/Right (Ctrl: by word, Shift: extend), Home/End,
// Ctrl+A, Ctrl+C copies the selection through the window's clipboard. Focus leaving the text
// clears its selection.
//
// Thread safety: as Ui (UI thread, inside the view function).
#pragma once

#include "gui/color.h"

namespace zuvi::gui {

struct SelectableTextOptions {
  Color selection_color = Color::Rgba(0x2563eb40);
};

}  // namespace zuvi::gui
