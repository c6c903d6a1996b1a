// Text with the words of the current search marked.
#include "app/desktop/internal/desktopkit/indicator.h"
#include "app/desktop/internal/desktopkit/list_common.h"
#include "app/desktop/vadorir/color_theme.h"
#include "base/text.h"

namespace zuvi::desktopkit {
namespace {

// A single line shows no more of a text than this at any width the kit lays out (over 3,000 px of
// the narrowest letters); the rest would only be shaped, marks and all, at every measured width,
// which for a clip of many kilobytes costs milliseconds per row whenever the marks change.
constexpr size_t kSingleLineBytes = 1024;

// The text as one line, cut after kSingleLineBytes at a character boundary, with an ellipsis
// where it was cut. Only what is kept is copied: a row's excerpt may be many kilobytes.
std::string ShownLine(std::string_view text) {
  // Line breaks are blanks: trimmed before or after they are folded, the same text remains.
  const std::string_view trimmed = base::TrimSpace(text);
  if (trimmed.empty()) return SingleLineText(text);
  const std::string_view kept =
      trimmed.size() <= kSingleLineBytes ? trimmed : CutUtf8(trimmed, kSingleLineBytes);
  std::string t(kept);
  for (char& c : t) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  if (kept.size() < trimmed.size()) t += "\u2026";
  return t;
}

gui::El Draw(const Kit& kit, gui::Ui& ui, const std::string& text, const HighlightRuns& runs,
             const HighlightStyle& style, gui::Color color) {
  gui::El el;
  if (runs.runs.size() == 1 && !runs.matched[0]) {
    el = ui.Text(text);
  } else {
    auto [bg, fg] = SearchHighlightColors(kit, style.OnDark);
    std::vector<gui::RichSpan> spans;
    spans.reserve(runs.runs.size());
    bool kept = false;
    for (size_t i = 0; i < runs.runs.size(); ++i) {
      gui::SpanStyle s;
      s.color = color;
      if (runs.matched[i]) {
        s.color = fg;
        s.background = bg;
        s.background_radius = 3;
        // A line too narrow for the text still shows its first match.
        s.keep_shown = style.SingleLine && !kept;
        kept = true;
      }
      spans.push_back(gui::RichSpan{runs.runs[i], s});
    }
    el = ui.RichText(spans);
  }
  el.TextColor(color);
  if (style.Size > 0) el.FontSize(style.Size);
  if (style.Weight > 0) el.FontWeight(style.Weight);
  if (style.Mono) el.FontFamily("monospace");
  if (style.SingleLine) {
    el.SingleLine();
  } else if (style.MaxLines > 0) {
    el.MaxLines(style.MaxLines);
  }
  return el;
}

}  // namespace

std::pair<gui::Color, gui::Color> SearchHighlightColors(const Kit& kit, bool on_dark) {
  gui::Color accent = kit.Color("accent-500");
  if (on_dark) return {vadorir::AlphaScaled(accent, 0.32f), gui::Color::Rgb(0xBFDBFE)};
  if (kit.Dark) return {vadorir::AlphaScaled(accent, 0.24f), accent};
  return {vadorir::AlphaScaled(accent, 0.18f), kit.Color("accent-600")};
}

gui::El HighlightedText(const Kit& kit, gui::Ui& ui, std::string_view text,
                        std::span<const std::string> terms, HighlightStyle style) {
  std::string t = style.SingleLine ? ShownLine(text) : std::string(text);
  gui::Color color = style.Color == gui::Color{} ? kit.Color("text-primary") : style.Color;
  return Draw(kit, ui, t, HighlightRunsOf(t, terms), style, color);
}

gui::El HighlightedRanges(const Kit& kit, gui::Ui& ui, std::string_view text,
                          std::span<const std::pair<int, int>> ranges, HighlightStyle style) {
  // Line breaks become spaces without trimming, so that the ranges still fit the text.
  std::string t(text);
  if (style.SingleLine) {
    for (char& c : t) {
      if (c == '\n' || c == '\r') c = ' ';
    }
  }
  gui::Color color = style.Color == gui::Color{} ? kit.Color("text-primary") : style.Color;
  return Draw(kit, ui, t, HighlightRunsFromRanges(t, ranges), style, color);
}

}  // namespace zuvi::desktopkit
