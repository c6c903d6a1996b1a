// The editing model under a text input: the value, the caret and the selection anchor, an optional
// limit in code points, and the input method's uncommitted composition. The caret only ever rests
// on a grapheme boundary, so no edit splits a UTF-8 sequence, a combining sequence or an emoji
// sequence. Offsets at this API are code points; bytes are offered for drawing.
//
// Thread safety: a plain value, used from one thread at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "gui/input.h"

namespace zuvi::gui {

class TextEdit {
 public:
  TextEdit() = default;
  // Replaces the value (invalid UTF-8 becomes U+FFFD, cut to the limit); caret at the end.
  explicit TextEdit(std::string_view text) { SetText(text); }

  const std::string& text() const { return text_; }
  void SetText(std::string_view text);

  // Keeps line feeds and carriage returns in the value (set before SetText); a single-line
  // field drops them with the other control characters.
  void SetMultiline(bool on) { multiline_ = on; }
  bool multiline() const { return multiline_; }

  // 0: no limit. Lowering the limit cuts the value at a grapheme boundary.
  void SetMaxLength(size_t code_points);
  size_t max_length() const { return max_length_; }

  // Caret and anchor in code points; the selection lies between them.
  size_t caret() const { return CodePointsTo(caret_); }
  size_t anchor() const { return CodePointsTo(anchor_); }
  // Byte offsets of the same, for drawing.
  size_t caret_byte() const { return caret_; }
  size_t selection_begin_byte() const { return caret_ < anchor_ ? caret_ : anchor_; }
  size_t selection_end_byte() const { return caret_ < anchor_ ? anchor_ : caret_; }
  bool HasSelection() const { return caret_ != anchor_; }
  // The selected text; valid until the next edit.
  std::string_view SelectedText() const;

  // Selects from anchor to caret (code points, clamped, moved to the nearest grapheme boundary at
  // or before each).
  void Select(size_t anchor, size_t caret);
  void SelectAll();
  // Puts the caret at a byte offset (moved to the grapheme boundary at or before it); extend keeps
  // the anchor.
  void PlaceCaret(size_t byte, bool extend);

  // Replaces the selection with s (invalid UTF-8 becomes U+FFFD; control characters other than
  // tab are dropped). Under a limit only whole graphemes that fit are taken. Returns whether the
  // value changed.
  bool Insert(std::string_view s);
  // Deletes the selection, else the grapheme (word: up to the word start) before the caret.
  bool DeleteBackward(bool word = false);
  // Deletes the selection, else the grapheme (word: up to the word end) after the caret.
  bool DeleteForward(bool word = false);

  // Caret movement; extend keeps the anchor (Shift). Without extend, a selection collapses to its
  // near end first.
  void MoveLeft(bool extend = false, bool word = false);
  void MoveRight(bool extend = false, bool word = false);
  void MoveHome(bool extend = false);
  void MoveEnd(bool extend = false);

  // The input method's preedit, drawn at the caret and not part of the value until committed
  // (committed text arrives through Insert). cursor is in code points inside the preedit.
  void SetComposition(std::string_view preedit, size_t cursor);
  void ClearComposition() { composition_.clear(), composition_cursor_ = 0; }
  const std::string& composition() const { return composition_; }
  // The preedit cursor as a byte offset inside composition().
  size_t composition_cursor_byte() const { return composition_cursor_; }
  bool composing() const { return !composition_.empty(); }

 private:
  size_t CodePointsTo(size_t byte) const;
  size_t ByteOfCodePoint(size_t cp) const;
  // Grapheme boundaries around a byte offset (the offset itself excluded).
  size_t PrevBoundary(size_t byte) const;
  size_t NextBoundary(size_t byte) const;
  size_t PrevWordStart(size_t byte) const;
  size_t NextWordEnd(size_t byte) const;
  size_t SnapDown(size_t byte) const;
  void EraseSelection();

  std::string text_;
  size_t caret_ = 0;   // bytes, on a grapheme boundary
  size_t anchor_ = 0;  // bytes, on a grapheme boundary
  size_t max_length_ = 0;
  bool multiline_ = false;
  std::string composition_;
  size_t composition_cursor_ = 0;
};

// The caret keys every text with a caret shares: Left and Right (by word with Ctrl), Home and End
// (Shift extends the selection) and Ctrl+A. True when k is one of them, whether or not it moved.
bool ApplyCaretKey(TextEdit& edit, const KeyPress& k);

// Grapheme boundaries of s as byte offsets, 0 and s.size() included (used by the model and by
// views that draw text per grapheme, such as a password mask).
std::vector<size_t> GraphemeBoundaries(std::string_view s);

}  // namespace zuvi::gui
