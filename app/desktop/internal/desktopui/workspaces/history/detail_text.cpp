#include "app/desktop/internal/desktopui/workspaces/history/detail_text.h"

#include "app/desktop/internal/desktopkit/indicator.h"
#include "app/desktop/internal/desktopkit/list_common.h"
#include "app/desktop/vadorir/color_theme.h"

namespace zuvi::desktopui::history {

std::vector<gui::RichSpan> HighlightSpans(const desktopkit::Kit& kit, std::string_view text,
                                          std::span<const std::string> terms,
                                          const DetailTextStyle& style,
                                          std::vector<std::string>& storage) {
  desktopkit::HighlightRuns runs = desktopkit::HighlightRunsOf(text, terms);
  storage = std::move(runs.runs);
  auto [bg, fg] = desktopkit::SearchHighlightColors(kit, style.code);
  std::vector<gui::RichSpan> spans;
  spans.reserve(storage.size());
  for (size_t i = 0; i < storage.size(); ++i) {
    gui::SpanStyle s;
    s.color = style.color;
    if (runs.matched[i]) {
      s.color = fg;
      s.background = bg;
      s.background_radius = 3;
    }
    spans.push_back(gui::RichSpan{storage[i], s});
  }
  return spans;
}

std::vector<gui::RichSpan> RichSpans(const desktopkit::Kit& kit, const RichDocument& doc,
                                     bool* cut) {
  std::vector<gui::RichSpan> spans;
  spans.reserve(doc.runs.size());
  gui::Color link = kit.Color("accent-600");
  gui::Color code = vadorir::AlphaScaled(kit.Color("text-primary"), 0.08f);
  size_t room = kShownTextMax;
  if (cut != nullptr) *cut = false;
  for (const RichRun& r : doc.runs) {
    if (r.text.size() > room) {
      if (cut != nullptr) *cut = true;
      if (room == 0) break;
    }
    const std::string_view text = desktopkit::CutUtf8(r.text, room);
    room -= text.size();
    gui::SpanStyle s;
    if (r.bold) s.weight = 700;
    if (r.heading > 0) s.weight = 600;
    if (!r.link.empty()) s.color = link;
    if (r.monospace) {
      s.background = code;
      s.background_radius = 3;
    }
    spans.push_back(gui::RichSpan{text, s});
    if (text.size() < r.text.size()) break;
  }
  return spans;
}

std::string_view ShownText(std::string_view text) {
  return desktopkit::CutUtf8(text, kShownTextMax);
}

gui::El SelectableHighlightedText(const desktopkit::Kit& kit, gui::Ui& ui, std::string_view text,
                                  std::span<const std::string> terms, const DetailTextStyle& style,
                                  gui::Key key) {
  std::vector<std::string> storage;
  std::vector<gui::RichSpan> spans = HighlightSpans(kit, text, terms, style, storage);
  gui::El el = ui.SelectableText(spans, {}, key);
  el.TextColor(style.color).FontSize(style.size);
  if (style.code) el.FontFamily("monospace");
  return el;
}

}  // namespace zuvi::desktopui::history
