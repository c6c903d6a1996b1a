#include "gui/text_edit.h"

#include <pango/pango.h>

#include <algorithm>

#include "base/text.h"

namespace zuvi::gui {
namespace {

// Valid UTF-8 with control characters (other than tab, and line breaks when breaks are kept)
// removed; invalid bytes become U+FFFD.
std::string Clean(std::string_view s, bool keep_breaks) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    base::DecodedRune r = base::DecodeRune(s);
    bool keep = r.rune == '\t' || !base::IsControl(r.rune) ||
                (keep_breaks && (r.rune == '\n' || r.rune == '\r'));
    if (keep) base::AppendRune(out, r.rune);
    s.remove_prefix(r.size);
  }
  return out;
}

// Break attributes of s (valid UTF-8) with the byte offset of every character position.
struct Breaks {
  std::vector<PangoLogAttr> attrs;  // one per character position, the end included
  std::vector<size_t> bytes;        // byte offset of each position
};

Breaks ComputeBreaks(std::string_view s) {
  Breaks b;
  for (size_t i = 0; i < s.size(); i += base::DecodeRune(s.substr(i)).size) b.bytes.push_back(i);
  b.bytes.push_back(s.size());
  b.attrs.resize(b.bytes.size());
  pango_get_log_attrs(s.data(), int(s.size()), -1, pango_language_from_string("zh-cn"),
                      b.attrs.data(), int(b.attrs.size()));
  return b;
}

size_t PositionOf(const Breaks& b, size_t byte) {
  return size_t(std::lower_bound(b.bytes.begin(), b.bytes.end(), byte) - b.bytes.begin());
}

}  // namespace

std::vector<size_t> GraphemeBoundaries(std::string_view s) {
  Breaks b = ComputeBreaks(s);
  std::vector<size_t> out;
  for (size_t i = 0; i < b.attrs.size(); ++i) {
    if (i == 0 || i + 1 == b.attrs.size() || b.attrs[i].is_cursor_position) {
      out.push_back(b.bytes[i]);
    }
  }
  return out;
}

void TextEdit::SetText(std::string_view text) {
  text_ = Clean(text, multiline_);
  if (max_length_ && base::RuneCount(text_) > max_length_) {
    text_.resize(SnapDown(ByteOfCodePoint(max_length_)));
  }
  caret_ = anchor_ = text_.size();
}

void TextEdit::SetMaxLength(size_t code_points) {
  max_length_ = code_points;
  if (max_length_ && base::RuneCount(text_) > max_length_) {
    text_.resize(SnapDown(ByteOfCodePoint(max_length_)));
    caret_ = std::min(caret_, text_.size());
    anchor_ = std::min(anchor_, text_.size());
  }
}

size_t TextEdit::CodePointsTo(size_t byte) const {
  return base::RuneCount(std::string_view(text_).substr(0, byte));
}

size_t TextEdit::ByteOfCodePoint(size_t cp) const {
  size_t i = 0;
  for (; cp > 0 && i < text_.size(); --cp)
    i += base::DecodeRune(std::string_view(text_).substr(i)).size;
  return i;
}

size_t TextEdit::SnapDown(size_t byte) const {
  std::vector<size_t> bounds = GraphemeBoundaries(text_);
  auto it = std::upper_bound(bounds.begin(), bounds.end(), byte);
  return *(it - 1);
}

size_t TextEdit::PrevBoundary(size_t byte) const {
  if (byte == 0) return 0;
  std::vector<size_t> bounds = GraphemeBoundaries(text_);
  auto it = std::lower_bound(bounds.begin(), bounds.end(), byte);
  return *(it - 1);
}

size_t TextEdit::NextBoundary(size_t byte) const {
  if (byte >= text_.size()) return text_.size();
  std::vector<size_t> bounds = GraphemeBoundaries(text_);
  return *std::upper_bound(bounds.begin(), bounds.end(), byte);
}

size_t TextEdit::PrevWordStart(size_t byte) const {
  Breaks b = ComputeBreaks(text_);
  size_t i = PositionOf(b, byte);
  while (i > 0) {
    --i;
    if (b.attrs[i].is_word_start) return b.bytes[i];
  }
  return 0;
}

size_t TextEdit::NextWordEnd(size_t byte) const {
  Breaks b = ComputeBreaks(text_);
  for (size_t i = PositionOf(b, byte) + 1; i < b.attrs.size(); ++i) {
    if (b.attrs[i].is_word_end) return b.bytes[i];
  }
  return text_.size();
}

std::string_view TextEdit::SelectedText() const {
  return std::string_view(text_).substr(selection_begin_byte(),
                                        selection_end_byte() - selection_begin_byte());
}

void TextEdit::Select(size_t anchor, size_t caret) {
  anchor_ = SnapDown(ByteOfCodePoint(anchor));
  caret_ = SnapDown(ByteOfCodePoint(caret));
}

void TextEdit::PlaceCaret(size_t byte, bool extend) {
  caret_ = SnapDown(std::min(byte, text_.size()));
  if (!extend) anchor_ = caret_;
}

void TextEdit::SelectAll() {
  anchor_ = 0;
  caret_ = text_.size();
}

void TextEdit::EraseSelection() {
  size_t b = selection_begin_byte(), e = selection_end_byte();
  text_.erase(b, e - b);
  caret_ = anchor_ = b;
}

bool TextEdit::Insert(std::string_view s) {
  std::string add = Clean(s, multiline_);
  bool had_selection = HasSelection();
  if (max_length_) {
    size_t kept = base::RuneCount(text_) - base::RuneCount(SelectedText());
    size_t room = kept >= max_length_ ? 0 : max_length_ - kept;
    if (base::RuneCount(add) > room) {
      // Whole graphemes only: a flag or a family emoji is never half inserted.
      std::vector<size_t> bounds = GraphemeBoundaries(add);
      size_t cut = 0;
      for (size_t b : bounds) {
        if (base::RuneCount(std::string_view(add).substr(0, b)) > room) break;
        cut = b;
      }
      add.resize(cut);
    }
  }
  if (add.empty() && !had_selection) return false;
  EraseSelection();
  text_.insert(caret_, add);
  caret_ += add.size();
  // Text joining the caret's neighbours (a combining mark, a ZWJ tail) can merge graphemes: keep
  // the caret on a boundary of the new value.
  caret_ = anchor_ = SnapDown(caret_);
  return true;
}

bool TextEdit::DeleteBackward(bool word) {
  if (HasSelection()) {
    EraseSelection();
    return true;
  }
  if (caret_ == 0) return false;
  size_t from = word ? PrevWordStart(caret_) : PrevBoundary(caret_);
  text_.erase(from, caret_ - from);
  caret_ = anchor_ = from;
  return true;
}

bool TextEdit::DeleteForward(bool word) {
  if (HasSelection()) {
    EraseSelection();
    return true;
  }
  if (caret_ >= text_.size()) return false;
  size_t to = word ? NextWordEnd(caret_) : NextBoundary(caret_);
  text_.erase(caret_, to - caret_);
  anchor_ = caret_;
  return true;
}

void TextEdit::MoveLeft(bool extend, bool word) {
  if (!extend && HasSelection() && !word) {
    caret_ = anchor_ = selection_begin_byte();
    return;
  }
  caret_ = word ? PrevWordStart(caret_) : PrevBoundary(caret_);
  if (!extend) anchor_ = caret_;
}

void TextEdit::MoveRight(bool extend, bool word) {
  if (!extend && HasSelection() && !word) {
    caret_ = anchor_ = selection_end_byte();
    return;
  }
  caret_ = word ? NextWordEnd(caret_) : NextBoundary(caret_);
  if (!extend) anchor_ = caret_;
}

void TextEdit::MoveHome(bool extend) {
  caret_ = 0;
  if (!extend) anchor_ = caret_;
}

void TextEdit::MoveEnd(bool extend) {
  caret_ = text_.size();
  if (!extend) anchor_ = caret_;
}

void TextEdit::SetComposition(std::string_view preedit, size_t cursor) {
  composition_ = Clean(preedit, false);
  size_t i = 0;
  for (; cursor > 0 && i < composition_.size(); --cursor) {
    i += base::DecodeRune(std::string_view(composition_).substr(i)).size;
  }
  composition_cursor_ = i;
}

bool ApplyCaretKey(TextEdit& edit, const KeyPress& k) {
  const bool shift = k.mods & kModShift;
  const bool word = k.mods & kModCtrl;
  const uint8_t plain = k.mods & ~kModShift;
  switch (k.key) {
    case KeyCode::kLeft:
      if (plain == kModNone || plain == kModCtrl) edit.MoveLeft(shift, word);
      return true;
    case KeyCode::kRight:
      if (plain == kModNone || plain == kModCtrl) edit.MoveRight(shift, word);
      return true;
    case KeyCode::kHome:
      if (plain == kModNone) edit.MoveHome(shift);
      return true;
    case KeyCode::kEnd:
      if (plain == kModNone) edit.MoveEnd(shift);
      return true;
    case KeyCode::kA:
      if (k.mods != kModCtrl) return false;
      edit.SelectAll();
      return true;
    default:
      return false;
  }
}

}  // namespace zuvi::gui
