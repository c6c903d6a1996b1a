// What the framework's editable text controls (the single-line text input and the multi-line text
// area) share: the text as drawn (the value, masked for passwords, with the input method's preedit
// at the caret) cut into plain, selected and composing runs, and the editing keys (Backspace,
// Delete, cut, copy and paste) applied to their TextEdit.
//
// Thread safety: plain values and functions, used on the UI thread of the window being built.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "gui/clipboard.h"
#include "gui/color.h"
#include "gui/frame_scheduler.h"
#include "gui/input.h"
#include "gui/ui.h"

namespace zuvi::gui {

class TextEdit;

// The value as drawn and the marks the runs are cut at, as byte offsets into text.
struct DrawnText {
  std::string text;
  size_t caret = 0;
  size_t sel_begin = 0, sel_end = 0;
  size_t comp_begin = 0, comp_end = 0;
};

DrawnText MakeDrawnText(const TextEdit& edit, bool password);

// Rich spans of drawn.text[from, to): plain, selected and composing stretches. The spans point
// into drawn.text.
std::vector<RichSpan> DrawnRuns(const DrawnText& drawn, size_t from, size_t to, Color selection,
                                Color composition);

struct EditKeyOptions {
  TextClipboard* clipboard = nullptr;
  bool read_only = false;
  bool password = false;  // copy and cut refused
  // Line breaks in pasted text: kept as line feeds (\r\n and \r become \n), else each one becomes
  // a space.
  bool multiline = false;
  const std::function<bool(std::string& text)>* paste_hook = nullptr;
};

// Applies Backspace and Delete (Ctrl: by word), Ctrl+C, Ctrl+X and Ctrl+V. handled tells whether
// k was one of them; changed whether the value changed.
struct EditKeyResult {
  bool handled = false;
  bool changed = false;
};
EditKeyResult ApplyEditKey(TextEdit& edit, const KeyPress& k, const EditKeyOptions& options);

// The caret blinks (half a period on, half off) from the last edit or caret move, and stays on
// once the control has been left alone for a while, so an idle window paints nothing.
struct CaretBlink {
  int64_t since_ms = 0;
  bool had_focus = false;
};
// Whether the caret is drawn this frame; asks for the frame of the next flip. active: the user
// edited, typed or pressed in the control this frame (the blink restarts).
bool CaretShown(CaretBlink& blink, bool focused, bool active, int64_t now_ms, bool reduced_motion,
                FrameScheduler& scheduler);

}  // namespace zuvi::gui
