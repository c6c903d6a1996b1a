// Ui::SelectableText: a focusable box around one rich-text run list whose selection is kept in a
// read-only TextEdit and drawn as span backgrounds.
#include <algorithm>
#include <functional>

#include "gui/text_edit.h"
#include "gui/ui.h"

namespace zuvi::gui {
namespace {

constexpr std::string_view kSelectableEditKey = "gui.selectable.edit";
constexpr std::string_view kSelectableSourceKey = "gui.selectable.source";
constexpr std::string_view kSelectableTextKey = "gui.selectable.text";

struct SelectableSource {
  size_t hash = 0;
  bool set = false;
};

size_t HashOfSpans(std::span<const RichSpan> spans) {
  size_t h = spans.size();
  for (const RichSpan& s : spans) {
    h ^= std::hash<std::string_view>{}(s.text) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  }
  return h;
}

// The spans cut at the selection [from, to) (bytes of their joined text), the selected stretch on
// the selection colour.
std::vector<RichSpan> SpansWithSelection(std::span<const RichSpan> spans, size_t from, size_t to,
                                         Color color) {
  std::vector<RichSpan> out;
  out.reserve(spans.size() + 2);
  size_t at = 0;
  for (const RichSpan& s : spans) {
    size_t begin = at, end = at + s.text.size();
    at = end;
    size_t a = std::clamp(from, begin, end), b = std::clamp(to, begin, end);
    if (a == b) {
      out.push_back(s);
      continue;
    }
    if (a > begin) out.push_back(RichSpan{s.text.substr(0, a - begin), s.style});
    RichSpan sel{s.text.substr(a - begin, b - a), s.style};
    sel.style.background = color;
    sel.style.background_radius = 0;
    out.push_back(sel);
    if (b < end) out.push_back(RichSpan{s.text.substr(b - begin), s.style});
  }
  return out;
}

}  // namespace

El Ui::SelectableText(std::span<const RichSpan> spans, const SelectableTextOptions& options,
                      Key key) {
  El box = Make(NodeKind::kBox, key, gui::Direction::kColumn);
  box.node().flags |= kFlagFocusable;
  box.FocusRingOff().Role(Role::kStaticText).AccessibleState(kStateReadOnly, true);
  ElementId id = box.node().id;
  TextEdit& edit = states_.Get<TextEdit>(id, kSelectableEditKey);
  SelectableSource& source = states_.Get<SelectableSource>(id, kSelectableSourceKey);
  size_t hash = HashOfSpans(spans);
  if (!source.set || source.hash != hash) {
    std::string joined;
    for (const RichSpan& s : spans) joined.append(s.text);
    // Spans cut anew over the same text (a search marking other words) keep the model and its
    // selection; reading a text anew is what costs.
    if (!source.set || joined != edit.text()) {
      edit.SetMultiline(true);
      edit.SetText(joined);
      edit.Select(0, 0);
    }
    source = SelectableSource{hash, true};
  }
  // Invalid UTF-8 is stored repaired, so its offsets no longer match the spans: such a text is
  // drawn as the model holds it, without the spans' styles.
  size_t joined_size = 0;
  for (const RichSpan& s : spans) joined_size += s.text.size();
  std::vector<RichSpan> repaired;
  if (joined_size != edit.text().size()) {
    repaired.push_back(RichSpan{edit.text(), SpanStyle{}});
    spans = repaired;
  }

  bool focused = focus_.focused() == id;
  ElementId text_id = LiteralChild(id, kSelectableTextKey);
  bool press = router_.PressBegan(id);
  if (press || router_.HeldDown(id)) {
    const Node* text = LastNode(text_id);
    if (hit_tester_ && text) {
      Point p = router_.pointer();
      size_t byte = hit_tester_->IndexAt(LastTree(), *text,
                                         p.x - text->geo.screen.x - text->layout.padding.left,
                                         p.y - text->geo.screen.y - text->layout.padding.top);
      edit.PlaceCaret(byte, !press);
    }
  }
  for (const FocusInput& in : router_.focus_input()) {
    if (in.target != id || in.type != FocusInput::Type::kKey) continue;
    const KeyPress& k = in.key;
    if (ApplyCaretKey(edit, k)) continue;
    switch (k.key) {
      case KeyCode::kC:
        if (k.mods == kModCtrl && clipboard_ && edit.HasSelection()) {
          clipboard_->SetText(edit.SelectedText());
        }
        break;
      default:
        break;
    }
  }
  // A selection belongs to the text with the focus: elsewhere, Ctrl+C means something else.
  if (!focused && !press && edit.HasSelection()) edit.Select(edit.caret(), edit.caret());

  std::vector<RichSpan> drawn = SpansWithSelection(
      spans, edit.selection_begin_byte(), edit.selection_end_byte(), options.selection_color);
  Push(box.index_);
  RichText(drawn, kSelectableTextKey).PassThrough();
  Pop();
  return box;
}

}  // namespace zuvi::gui
