// Ui::TextArea: the multi-line field's editing (shared with the text input), its vertical caret
// movement on the wrapped layout of the last frame, and its drawing as one wrapped rich text with
// a caret placed over it, inside a clipped viewport that scrolls vertically.
#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "gui/edited_text.h"
#include "gui/text_edit.h"
#include "gui/ui.h"

namespace zuvi::gui {
namespace {

constexpr std::string_view kAreaEditKey = "gui.text_area";
constexpr std::string_view kAreaKey = "gui.text_area.state";
constexpr std::string_view kAreaBlinkKey = "gui.text_area.blink";
constexpr std::string_view kViewportKey = "gui.text_area.viewport";
constexpr std::string_view kContentKey = "gui.text_area.content";
constexpr std::string_view kTextKey = "gui.text_area.text";
constexpr float kAreaCaretWidth = 1;

struct AreaState {
  float scroll = 0;
  // The x a run of Up and Down keys aims at (the column of its first move); negative: none.
  float goal_x = -1;
  // The caret moved or the text changed: scroll it into view once the layout shows it.
  bool reveal = false;
  // The viewport is a scroll container (the text fills the most lines or more).
  bool scrolls = false;
};

// The caret moved by lines on the text as a plain run of paragraphs, for a key that arrives after
// an edit in the same frame (the last layout no longer shows the value): the same column in code
// points, clamped to the target line.
void MoveByParagraphs(TextEdit& edit, int lines, bool extend) {
  std::string_view text = edit.text();
  size_t caret = edit.caret_byte();
  size_t start = text.rfind('\n', caret == 0 ? std::string_view::npos : caret - 1);
  start = start == std::string_view::npos || caret == 0 ? 0 : start + 1;
  size_t column = base::RuneCount(text.substr(start, caret - start));
  size_t target = start;
  for (; lines < 0; ++lines) {
    if (target == 0) return edit.PlaceCaret(0, extend);
    size_t prev = text.rfind('\n', target >= 2 ? target - 2 : std::string_view::npos);
    target = target < 2 || prev == std::string_view::npos ? 0 : prev + 1;
  }
  for (; lines > 0; --lines) {
    size_t next = text.find('\n', target);
    if (next == std::string_view::npos) return edit.PlaceCaret(text.size(), extend);
    target = next + 1;
  }
  size_t end = text.find('\n', target);
  if (end == std::string_view::npos) end = text.size();
  size_t at = target;
  for (; column > 0 && at < end; --column) at += base::DecodeRune(text.substr(at)).size;
  edit.PlaceCaret(std::min(at, end), extend);
}

// The start or end of the caret's paragraph, for Home and End after an edit in the same frame.
void MoveToParagraphEdge(TextEdit& edit, bool end, bool extend) {
  std::string_view text = edit.text();
  size_t caret = edit.caret_byte();
  if (end) {
    size_t at = text.find('\n', caret);
    return edit.PlaceCaret(at == std::string_view::npos ? text.size() : at, extend);
  }
  size_t at = caret == 0 ? std::string_view::npos : text.rfind('\n', caret - 1);
  edit.PlaceCaret(at == std::string_view::npos ? 0 : at + 1, extend);
}

}  // namespace

El Ui::TextArea(std::string& value, const TextAreaOptions& options, Key key) {
  El field = Make(NodeKind::kBox, key, gui::Direction::kColumn);
  Node& fn = field.node();
  fn.flags |= kFlagFocusable | kFlagClip | kFlagTakesText;
  field.Role(gui::Role::kTextField).AccessibleState(kStateReadOnly, options.read_only);
  field.AccessibleValueText(value);
  ElementId id = fn.id;
  TextEdit& edit = states_.Get<TextEdit>(id, kAreaEditKey);
  AreaState& area = states_.Get<AreaState>(id, kAreaKey);
  if (!edit.multiline()) {
    edit.SetMultiline(true);
    edit.SetText(edit.text());
  }
  if (edit.max_length() != options.max_length) edit.SetMaxLength(options.max_length);
  bool changed = false;
  if (edit.text() != value) {
    edit.SetText(value);
    if (edit.text() != value) changed = true;
  }

  // The last frame's text node: where the pointer and the vertical keys are mapped.
  ElementId viewport_id = LiteralChild(id, kViewportKey);
  ElementId text_id = LiteralChild(LiteralChild(viewport_id, kContentKey), kTextKey);
  const Tree& last = LastTree();
  const Node* last_text = LastNode(text_id);
  const Node* last_viewport = LastNode(viewport_id);
  // Whether the last layout shows the value as it is now (false after an edit this frame).
  auto layout_current = [&] {
    return last_text && hit_tester_ && !edit.composing() &&
           last.Text(*last_text) == std::string_view(edit.text());
  };
  auto move_lines = [&](int lines, bool extend) {
    if (!layout_current()) {
      area.goal_x = -1;
      return MoveByParagraphs(edit, lines, extend);
    }
    Rect caret = hit_tester_->CaretAt(last, *last_text, edit.caret_byte());
    if (area.goal_x < 0) area.goal_x = caret.x;
    float y = caret.y + caret.h * (float(lines) + 0.5f);
    float content_h = last_text->geo.h - last_text->layout.padding.Vertical();
    size_t byte = y < 0            ? 0
                  : y >= content_h ? edit.text().size()
                                   : hit_tester_->IndexAt(last, *last_text, area.goal_x, y);
    edit.PlaceCaret(byte, extend);
  };
  // Home and End: the ends of the caret's line as wrapped.
  auto move_to_line_edge = [&](bool end, bool extend) {
    area.goal_x = -1;
    if (!layout_current()) return MoveToParagraphEdge(edit, end, extend);
    Rect caret = hit_tester_->CaretAt(last, *last_text, edit.caret_byte());
    float x = end ? last_text->geo.w + caret.h : 0;
    size_t byte = hit_tester_->IndexAt(last, *last_text, x, caret.y + caret.h / 2);
    // The far end of a wrapped line is the next line's start; stay before its break.
    if (end && byte > edit.caret_byte() && byte < edit.text().size() &&
        hit_tester_->CaretAt(last, *last_text, byte).y > caret.y) {
      std::vector<size_t> bounds = GraphemeBoundaries(edit.text());
      auto it = std::lower_bound(bounds.begin(), bounds.end(), byte);
      if (it != bounds.begin()) byte = *(it - 1);
    }
    edit.PlaceCaret(byte, extend);
  };

  bool focused = focus_.focused() == id;
  bool press = router_.PressBegan(id);
  if ((press || router_.HeldDown(id)) && !edit.composing() && last_text && hit_tester_) {
    Point p = router_.pointer();
    size_t byte = hit_tester_->IndexAt(
        last, *last_text, p.x - last_text->geo.screen.x - last_text->layout.padding.left,
        p.y - last_text->geo.screen.y - last_text->layout.padding.top);
    edit.PlaceCaret(byte, !press);
    area.goal_x = -1;
  }
  EditKeyOptions keys{.clipboard = clipboard_,
                      .read_only = options.read_only,
                      .multiline = true,
                      .paste_hook = &options.paste_hook};
  bool active = press;
  for (const FocusInput& in : router_.focus_input()) {
    if (in.target != id) continue;
    active = true;
    switch (in.type) {
      case FocusInput::Type::kComposition:
        if (!options.read_only) edit.SetComposition(in.text, size_t(std::max(0, in.edit_cursor)));
        break;
      case FocusInput::Type::kText:
        edit.ClearComposition();
        area.goal_x = -1;
        if (!options.read_only) changed |= edit.Insert(in.text);
        break;
      case FocusInput::Type::kKey: {
        const KeyPress& k = in.key;
        if (edit.composing()) break;
        const uint8_t plain = k.mods & ~kModShift;
        const bool shift = k.mods & kModShift;
        if ((k.key == KeyCode::kUp || k.key == KeyCode::kDown) && plain == kModNone) {
          move_lines(k.key == KeyCode::kUp ? -1 : 1, shift);
          break;
        }
        if ((k.key == KeyCode::kHome || k.key == KeyCode::kEnd) && plain == kModNone) {
          move_to_line_edge(k.key == KeyCode::kEnd, shift);
          break;
        }
        if ((k.key == KeyCode::kHome || k.key == KeyCode::kEnd) && plain == kModCtrl) {
          area.goal_x = -1;
          k.key == KeyCode::kHome ? edit.MoveHome(shift) : edit.MoveEnd(shift);
          break;
        }
        area.goal_x = -1;
        if (ApplyCaretKey(edit, k)) break;
        if (k.key == KeyCode::kEnter && plain == kModNone) {
          if (!options.read_only) changed |= edit.Insert("\n");
          break;
        }
        changed |= ApplyEditKey(edit, k, keys).changed;
        break;
      }
    }
  }
  if (!focused && edit.composing()) edit.ClearComposition();
  if (changed) {
    value = edit.text();
    changed_.push_back(id);
  }

  DrawnText drawn = MakeDrawnText(edit, false);
  const bool current = last_text && hit_tester_ && last.Text(*last_text) == drawn.text;
  // The caret on the last layout; after an edit it is placed next frame, on the new layout.
  Rect caret{};
  if (current) caret = hit_tester_->CaretAt(last, *last_text, drawn.caret);
  const float line_h = last_text && hit_tester_ ? hit_tester_->CaretAt(last, *last_text, 0).h : 0;
  if (!current || line_h <= 0) scheduler_.RequestFrame();
  bool caret_on = CaretShown(states_.Get<CaretBlink>(id, kAreaBlinkKey), focused, active, frame_ms_,
                             reduced_motion_, scheduler_) &&
                  current;

  // The viewport is as tall as the text, between the least and the most lines; past the most it
  // scrolls (only then does it take the wheel from a page around it).
  const int min_lines = std::max(1, options.min_lines);
  const int max_lines = std::max(min_lines, options.max_lines);
  const float text_h = last_text ? last_text->geo.h : 0;
  const float most_h = line_h * float(max_lines);
  // Without scrolling the viewport holds its text to the most lines, so a text that fills them
  // may be longer: it scrolls from then on, and its full height shows on the next layout.
  if (line_h > 0) area.scrolls = text_h >= most_h - 0.5f;
  const bool overflows = area.scrolls;
  const float view_h = overflows ? most_h : std::max(text_h, line_h * float(min_lines));
  const float max_scroll = overflows ? text_h - view_h : 0;
  float scroll = area.scroll;
  if (overflows) scroll += field.Wheel().y;
  if (active || router_.HeldDown(id)) area.reveal = true;
  if (area.reveal && current && caret.h > 0) {
    scroll = std::max(std::min(scroll, caret.y), caret.y + caret.h - view_h);
    area.reveal = false;
  }
  scroll = std::clamp(scroll, 0.0f, max_scroll);
  if (scroll != area.scroll) {
    area.scroll = scroll;
    scheduler_.RequestFrame();
  }

  const bool show_placeholder = drawn.text.empty() && !options.placeholder.empty();
  Push(field.index_);
  El viewport = Box(kViewportKey);
  viewport.Clip().PassThrough().MinHeight(line_h * float(min_lines)).Shrink(0);
  if (line_h > 0) viewport.MaxHeight(most_h);
  if (overflows) {
    viewport.Height(view_h);
    viewport.node().flags |= kFlagScrollY;
    viewport.node().scroll_y = area.scroll;
  }
  viewport.Children([&] {
    El content = Column(kContentKey);
    content.PassThrough().Width(gui::Pct(100));
    content.node().layout.shrink = 0;
    content.Children([&] {
      std::vector<RichSpan> runs = DrawnRuns(drawn, 0, drawn.text.size(), options.selection_color,
                                             options.composition_color);
      RichText(runs, kTextKey).PassThrough();
      if (show_placeholder) {
        Text(options.placeholder, "gui.text_area.placeholder")
            .PassThrough()
            .Absolute(0, 0, 0)
            .TextColor(options.placeholder_color);
      }
      El c = Box("gui.text_area.caret").PassThrough().Absolute(caret.x, caret.y);
      c.Size(focused ? kAreaCaretWidth : 0, caret.h);
      if (caret_on) c.Background(options.caret_color);
    });
  });
  Pop();

  if (focused && last_viewport) {
    const Rect& vr = last_viewport->geo.window;
    text_input_rect_ = Rect{vr.x + caret.x, vr.y + caret.y - area.scroll, kAreaCaretWidth,
                            caret.h > 0 ? caret.h : line_h};
  }
  return field;
}

}  // namespace zuvi::gui
