// Ui::TextInput: the field's editing, clipboard and composition handling, and its drawing as two
// rich-text runs around a caret inside a clipped, horizontally scrolled line.
#include <algorithm>

#include "gui/edited_text.h"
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
          if (ApplyCaretKey(edit, k)) break;
          EditKeyOptions keys{.clipboard = clipboard_,
                              .read_only = options.read_only,
                              .password = options.password,
                              .paste_hook = &options.paste_hook};
          EditKeyResult r = ApplyEditKey(edit, k, keys);
          changed |= r.changed;
          if (!r.handled && k.key == KeyCode::kEnter && k.mods == kModNone && !k.repeat) {
            submitted = true;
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

  bool caret_on =
      CaretShown(states_.Get<CaretBlink>(id, kBlinkKey), focused,
                 press || !router_.focus_input().empty(), frame_ms_, reduced_motion_, scheduler_);

  DrawnText line = MakeDrawnText(edit, options.password);
  bool show_placeholder = line.text.empty() && !options.placeholder.empty();
  Push(field.index_);
  El row = Row(kLineKey);
  row.node().flags |= kFlagPassThrough;
  row.node().layout.shrink = 0;
  ElementId caret_id;
  row.Children([&] {
    std::vector<RichSpan> before =
        DrawnRuns(line, 0, line.caret, options.selection_color, options.composition_color);
    std::vector<RichSpan> after = DrawnRuns(line, line.caret, line.text.size(),
                                            options.selection_color, options.composition_color);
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

void Ui::SelectAllText(ElementId field) {
  states_.Get<TextEdit>(field, kEditKey).SelectAll();
  scheduler_.RequestFrame();
}

}  // namespace zuvi::gui
