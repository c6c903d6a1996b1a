// Ui::TextInput: the field's editing, clipboard and composition handling, and its drawing as two
// rich-text runs around a caret inside a clipped, horizontally scrolled line.
#include <algorithm>
#include <array>

#include "gui/text_edit.h"
#include "gui/ui.h"

namespace zuvi::gui {
namespace {

constexpr std::string_view kEditKey = "gui.text_input";
constexpr std::string_view kScrollKey = "gui.text_input.scroll";
constexpr float kCaretWidth = 1;
constexpr std::string_view kLineKey = "gui.text_input.line";
constexpr std::string_view kBeforeKey = "gui.text_input.before";
constexpr std::string_view kAfterKey = "gui.text_input.after";
constexpr std::string_view kBlinkKey = "gui.text_input.blink";
// The caret blinks (half a period on, half off) from the last edit or caret move, and stays on
// once the field has been left alone for a while, so an idle window paints nothing.
constexpr int64_t kBlinkHalfMs = 500;
constexpr int64_t kBlinkIdleMs = 10'000;

// When the blink restarted, and whether the field had focus last frame.
struct Blink {
  int64_t since_ms = 0;
  bool had_focus = false;
};

// The line as drawn: the value (masked for passwords) with the preedit inserted at the caret, and
// the marks the runs are cut at, as byte offsets into it.
struct DrawnLine {
  std::string text;
  size_t caret = 0;
  size_t sel_begin = 0, sel_end = 0;
  size_t comp_begin = 0, comp_end = 0;
};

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

DrawnLine MakeLine(const TextEdit& edit, bool password) {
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
  DrawnLine line;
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

// Rich spans of line.text[from, to): plain, selected and composing stretches.
std::vector<RichSpan> Runs(const DrawnLine& line, size_t from, size_t to,
                           const TextInputOptions& o) {
  std::vector<size_t> cuts{from, to};
  for (size_t m : {line.sel_begin, line.sel_end, line.comp_begin, line.comp_end}) {
    if (m > from && m < to) cuts.push_back(m);
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  std::vector<RichSpan> runs;
  std::string_view text = line.text;
  for (size_t i = 0; i + 1 < cuts.size(); ++i) {
    size_t a = cuts[i], b = cuts[i + 1];
    SpanStyle style;
    style.background_radius = 0;
    if (a >= line.comp_begin && b <= line.comp_end && line.comp_begin != line.comp_end) {
      style.background = o.composition_color;
    } else if (a >= line.sel_begin && b <= line.sel_end) {
      style.background = o.selection_color;
    }
    runs.push_back(RichSpan{text.substr(a, b - a), style});
  }
  return runs;
}

}  // namespace

std::optional<size_t> Ui::TextInputPointerByte(ElementId field, const TextEdit& edit,
                                               bool password) const {
  if (!hit_tester_) return std::nullopt;
  ElementId line = LiteralChild(field, kLineKey);
  const Node* before = LastNode(LiteralChild(line, kBeforeKey));
  const Node* after = LastNode(LiteralChild(line, kAfterKey));
  const Tree& last = LastTree();
  float px = router_.pointer().x;
  size_t at;
  if (after && px >= after->geo.screen.x) {
    at = (before ? before->text_len : 0) +
         hit_tester_->IndexAtX(last, *after, px - after->geo.screen.x - after->layout.padding.left);
  } else if (before) {
    at = hit_tester_->IndexAtX(last, *before,
                               px - before->geo.screen.x - before->layout.padding.left);
  } else {
    return std::nullopt;
  }
  if (!password) return at;
  // The drawn line is one mask per grapheme.
  std::vector<size_t> bounds = GraphemeBoundaries(edit.text());
  return bounds[std::min(at / kPasswordMask.size(), bounds.size() - 1)];
}

El Ui::TextInput(std::string& value, const TextInputOptions& options, Key key) {
  El field = Make(NodeKind::kBox, key, gui::Direction::kRow);
  Node& fn = field.node();
  fn.flags |= kFlagFocusable | kFlagClip | kFlagTakesText;
  if (options.key_hook && options.hook_tab) fn.flags |= kFlagClaimsTab;
  fn.layout.align_items = Align::kCenter;
  field.Role(gui::Role::kTextField).AccessibleState(kStateReadOnly, options.read_only);
  // A password's value is never exposed.
  if (!options.password) field.AccessibleValueText(value);
  ElementId id = field.node().id;
  TextEdit& edit = states_.Get<TextEdit>(id, kEditKey);
  float& scroll = states_.Get<float>(id, kScrollKey, 0.0f);
  if (edit.max_length() != options.max_length) edit.SetMaxLength(options.max_length);
  // The view may change the bound value itself (cleared after submit, filled from a model).
  bool changed = false, submitted = false;
  if (edit.text() != value) {
    edit.SetText(value);
    // A value over the limit (or with control characters) is written back as the field holds it.
    if (edit.text() != value) changed = true;
  }

  bool focused = focus_.focused() == id;
  // A press puts the caret under the pointer; dragging with the button held selects.
  bool press = router_.PressBegan(id);
  if ((press || router_.HeldDown(id)) && !edit.composing()) {
    if (auto byte = TextInputPointerByte(id, edit, options.password)) {
      edit.PlaceCaret(*byte, !press);
    }
  }
  // What was typed here this frame, also when a Tab later in the same batch moved the focus on.
  {
    for (const FocusInput& in : router_.focus_input()) {
      if (in.target != id) continue;
      switch (in.type) {
        case FocusInput::Type::kComposition:
          if (!options.read_only) edit.SetComposition(in.text, size_t(std::max(0, in.edit_cursor)));
          break;
        case FocusInput::Type::kText:
          edit.ClearComposition();
          if (!options.read_only) changed |= edit.Insert(in.text);
          break;
        case FocusInput::Type::kKey: {
          const KeyPress& k = in.key;
          if (options.key_hook && options.key_hook(k)) break;
          if (k.key == KeyCode::kTab) {
            // Only a claimed Tab arrives here; unconsumed, it moves the focus after all.
            if ((k.mods & ~kModShift) == 0) MoveFocus((k.mods & kModShift) == 0);
            break;
          }
          if (edit.composing()) break;
          const bool ro = options.read_only;
          if (ApplyCaretKey(edit, k)) break;
          const bool word = k.mods & kModCtrl;
          const uint8_t plain = k.mods & ~kModShift;
          switch (k.key) {
            case KeyCode::kBackspace:
              if (!ro && (plain == kModNone || plain == kModCtrl))
                changed |= edit.DeleteBackward(word);
              break;
            case KeyCode::kDelete:
              if (!ro && (plain == kModNone || plain == kModCtrl))
                changed |= edit.DeleteForward(word);
              break;
            case KeyCode::kEnter:
              if (k.mods == kModNone && !k.repeat) submitted = true;
              break;
            case KeyCode::kC:
            case KeyCode::kX:
              // A password never leaves the field through the clipboard.
              if (k.mods == kModCtrl && clipboard_ && edit.HasSelection() && !options.password) {
                clipboard_->SetText(edit.SelectedText());
                if (k.key == KeyCode::kX && !ro) changed |= edit.DeleteBackward();
              }
              break;
            case KeyCode::kV:
              if (k.mods == kModCtrl && clipboard_ && !ro) {
                std::optional<std::string> text = clipboard_->Text();
                if (!text) break;
                if (options.paste_hook && !options.paste_hook(*text)) break;
                // A single-line field takes a multi-line paste as one line.
                std::replace_if(
                    text->begin(), text->end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
                changed |= edit.Insert(*text);
              }
              break;
            default:
              break;
          }
          break;
        }
      }
    }
  }
  if (!focused && edit.composing()) {
    edit.ClearComposition();  // focus left mid-composition: the preedit is abandoned
  }
  if (changed) {
    value = edit.text();
    changed_.push_back(id);
  }
  if (submitted) submitted_.push_back(id);

  // Caret blink: frames asked for at each flip; no blinking under reduced motion.
  Blink& blink = states_.Get<Blink>(id, kBlinkKey);
  bool caret_on = focused;
  if (focused) {
    if (!blink.had_focus || press || !router_.focus_input().empty()) blink.since_ms = frame_ms_;
    int64_t age = frame_ms_ - blink.since_ms;
    if (!reduced_motion_ && age < kBlinkIdleMs) {
      caret_on = (age / kBlinkHalfMs) % 2 == 0;
      scheduler_.RequestFrameAfter(kBlinkHalfMs - age % kBlinkHalfMs);
    }
  }
  blink.had_focus = focused;

  DrawnLine line = MakeLine(edit, options.password);
  bool show_placeholder = line.text.empty() && !options.placeholder.empty();
  Push(field.index_);
  El row = Row(kLineKey);
  row.node().flags |= kFlagPassThrough;
  row.node().layout.shrink = 0;
  ElementId caret_id;
  row.Children([&] {
    std::vector<RichSpan> before = Runs(line, 0, line.caret, options);
    std::vector<RichSpan> after = Runs(line, line.caret, line.text.size(), options);
    RichText(before, kBeforeKey).SingleLine().PassThrough();
    El caret =
        Box("gui.text_input.caret").Width(focused ? kCaretWidth : 0).AlignSelf(Align::kStretch);
    caret.PassThrough();
    if (caret_on) caret.Background(options.caret_color);
    caret_id = caret.Id();
    if (show_placeholder) {
      Text(options.placeholder, "gui.text_input.placeholder")
          .SingleLine()
          .PassThrough()
          .TextColor(options.placeholder_color);
    } else {
      RichText(after, kAfterKey).SingleLine().PassThrough();
    }
  });
  Pop();

  // Keep the caret inside the visible part of the line, measured on the last layout.
  const Node* last_field = LastNode(id);
  const Node* last_caret = LastNode(caret_id);
  if (last_field && last_caret) {
    const Insets& pad = last_field->layout.padding;
    float visible = std::max(0.0f, last_field->geo.w - pad.left - pad.right - kCaretWidth);
    float x = last_caret->geo.x;  // within the line, before its scroll
    float want = std::clamp(scroll, std::max(0.0f, x - visible), x);
    if (want != scroll) {
      scroll = want;
      scheduler_.RequestFrame();
    }
    if (focused) {
      text_input_rect_ = Rect{last_field->geo.window.x + pad.left + x - scroll,
                              last_field->geo.window.y, kCaretWidth, last_field->geo.h};
    }
  } else if (focused) {
    scheduler_.RequestFrame();  // the candidate window needs a laid-out caret
  }
  row.Translate(-scroll, 0);
  // One more frame settles the scroll and the candidate window on the new caret.
  if (focused && !router_.focus_input().empty()) scheduler_.RequestFrame();
  return field;
}

}  // namespace zuvi::gui
