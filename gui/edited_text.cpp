#include "gui/edited_text.h"

#include <algorithm>
#include <array>
#include <span>

#include "gui/text_edit.h"
#include "gui/text_input.h"

namespace zuvi::gui {
namespace {

constexpr int64_t kBlinkHalfMs = 500;
constexpr int64_t kBlinkIdleMs = 10'000;

// Masks every grapheme of s; offsets (on grapheme boundaries of s) are mapped in place.
std::string Mask(std::string_view s, std::span<size_t*> offsets) {
  std::vector<size_t> bounds = GraphemeBoundaries(s);
  for (size_t* o : offsets) {
    size_t n = size_t(std::lower_bound(bounds.begin(), bounds.end(), *o) - bounds.begin());
    *o = n * kPasswordMask.size();
  }
  std::string out;
  out.reserve((bounds.size() - 1) * kPasswordMask.size());
  for (size_t i = 1; i < bounds.size(); ++i) out += kPasswordMask;
  return out;
}

// Pasted line breaks in the form the control keeps.
void NormaliseBreaks(std::string& text, bool multiline) {
  if (!multiline) {
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return;
  }
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out.push_back(text[i]);
    } else if (i + 1 >= text.size() || text[i + 1] != '\n') {
      out.push_back('\n');
    }
  }
  text = std::move(out);
}

}  // namespace

DrawnText MakeDrawnText(const TextEdit& edit, bool password) {
  std::string value = edit.text();
  size_t caret = edit.caret_byte();
  size_t sb = edit.selection_begin_byte(), se = edit.selection_end_byte();
  std::string comp = edit.composition();
  size_t comp_cursor = edit.composition_cursor_byte();
  if (password) {
    std::array<size_t*, 3> marks{&caret, &sb, &se};
    value = Mask(value, marks);
    std::array<size_t*, 1> cmarks{&comp_cursor};
    comp = Mask(comp, cmarks);
  }
  DrawnText line;
  line.text.reserve(value.size() + comp.size());
  line.text.append(value, 0, caret).append(comp).append(value, caret);
  auto shift = [&](size_t o) { return o < caret ? o : o + comp.size(); };
  line.sel_begin = shift(sb);
  line.sel_end = se == caret && sb < caret ? caret : shift(se);
  line.comp_begin = caret;
  line.comp_end = caret + comp.size();
  line.caret = caret + comp_cursor;
  return line;
}

std::vector<RichSpan> DrawnRuns(const DrawnText& drawn, size_t from, size_t to, Color selection,
                                Color composition) {
  std::vector<size_t> cuts{from, to};
  for (size_t m : {drawn.sel_begin, drawn.sel_end, drawn.comp_begin, drawn.comp_end}) {
    if (m > from && m < to) cuts.push_back(m);
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  std::vector<RichSpan> runs;
  std::string_view text = drawn.text;
  for (size_t i = 0; i + 1 < cuts.size(); ++i) {
    size_t a = cuts[i], b = cuts[i + 1];
    SpanStyle style;
    style.background_radius = 0;
    if (a >= drawn.comp_begin && b <= drawn.comp_end && drawn.comp_begin != drawn.comp_end) {
      style.background = composition;
    } else if (a >= drawn.sel_begin && b <= drawn.sel_end) {
      style.background = selection;
    }
    runs.push_back(RichSpan{text.substr(a, b - a), style});
  }
  return runs;
}

EditKeyResult ApplyEditKey(TextEdit& edit, const KeyPress& k, const EditKeyOptions& o) {
  const bool word = k.mods & kModCtrl;
  const uint8_t plain = k.mods & ~kModShift;
  EditKeyResult r;
  switch (k.key) {
    case KeyCode::kBackspace:
      r.handled = true;
      if (!o.read_only && (plain == kModNone || plain == kModCtrl))
        r.changed = edit.DeleteBackward(word);
      break;
    case KeyCode::kDelete:
      r.handled = true;
      if (!o.read_only && (plain == kModNone || plain == kModCtrl))
        r.changed = edit.DeleteForward(word);
      break;
    case KeyCode::kC:
    case KeyCode::kX:
      if (k.mods != kModCtrl) break;
      r.handled = true;
      // A password never leaves the field through the clipboard.
      if (o.clipboard && edit.HasSelection() && !o.password) {
        o.clipboard->SetText(edit.SelectedText());
        if (k.key == KeyCode::kX && !o.read_only) r.changed = edit.DeleteBackward();
      }
      break;
    case KeyCode::kV: {
      if (k.mods != kModCtrl) break;
      r.handled = true;
      if (!o.clipboard || o.read_only) break;
      std::optional<std::string> text = o.clipboard->Text();
      if (!text) break;
      if (o.paste_hook && *o.paste_hook && !(*o.paste_hook)(*text)) break;
      NormaliseBreaks(*text, o.multiline);
      r.changed = edit.Insert(*text);
      break;
    }
    default:
      break;
  }
  return r;
}

bool CaretShown(CaretBlink& blink, bool focused, bool active, int64_t now_ms, bool reduced_motion,
                FrameScheduler& scheduler) {
  bool on = focused;
  if (focused) {
    if (!blink.had_focus || active) blink.since_ms = now_ms;
    int64_t age = now_ms - blink.since_ms;
    if (!reduced_motion && age < kBlinkIdleMs) {
      on = (age / kBlinkHalfMs) % 2 == 0;
      scheduler.RequestFrameAfter(kBlinkHalfMs - age % kBlinkHalfMs);
    }
  }
  blink.had_focus = focused;
  return on;
}

}  // namespace zuvi::gui
