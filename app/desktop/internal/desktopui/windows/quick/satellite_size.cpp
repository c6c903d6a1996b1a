#include "app/desktop/internal/desktopui/windows/quick/satellite_size.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/windows/quick/actions.h"
#include "app/desktop/internal/desktopui/windows/quick/filters.h"
#include "app/desktop/internal/desktopui/windows/quick/live_quick.h"
#include "app/desktop/internal/desktopui/windows/quick/multi.h"
#include "app/desktop/internal/desktopui/windows/quick/navigation.h"
#include "app/desktop/internal/desktopui/windows/quick/words.h"
#include "base/text.h"

namespace zuvi::desktopui::quickpanel {

namespace {

constexpr double kLineFactor = 1.45;
constexpr double kNarrowGlyph = 0.6;
constexpr double kFarWidth = 10'000;

// Rounds half away from zero.
int Round(double v) { return static_cast<int>(std::lround(v)); }
int Ceil(double v) { return static_cast<int>(std::ceil(v)); }

bool WideRune(char32_t r) {
  if (r <= 0x10FF) return false;
  return (r >= 0x1100 && r <= 0x11FF) ||  // Hangul Jamo
         (r >= 0x2E80 && r <= 0x2FDF) ||  // CJK radicals
         (r >= 0x3000 && r <= 0x303F) ||  // CJK symbols and punctuation
         (r >= 0x3040 && r <= 0x30FF) ||  // Hiragana, Katakana
         (r >= 0x3130 && r <= 0x318F) ||  // Hangul compatibility Jamo
         (r >= 0x31F0 && r <= 0x31FF) ||  // Katakana phonetic extensions
         (r >= 0x3400 && r <= 0x4DBF) ||  // CJK extension A
         (r >= 0x4E00 && r <= 0x9FFF) ||  // CJK unified ideographs
         (r >= 0xA960 && r <= 0xA97F) ||  // Hangul Jamo extended A
         (r >= 0xAC00 && r <= 0xD7FF) ||  // Hangul syllables, Jamo extended B
         (r >= 0xF900 && r <= 0xFAFF) ||  // CJK compatibility ideographs
         (r >= 0xFF00 && r <= 0xFFEF) ||  // half- and full-width forms
         (r >= 0x20000 && r <= 0x3FFFF);  // CJK extensions B and later
}

double GlyphWidthSum(std::string_view text, double size) {
  double sum = 0;
  for (auto [rune, offset, bytes] : base::Runes(text)) {
    (void)offset;
    (void)bytes;
    sum += WideRune(rune) ? size : kNarrowGlyph * size;
  }
  return sum;
}

bool InMultiView(const PanelState& s) { return s.multi_mode || !s.multi_ids.empty(); }

// The width a footer button needs for its label and key badge.
double FooterButtonWidth(const PanelState& s, std::string_view label, std::string_view key,
                         double gap, float t) {
  double label_width = 0;
  if (s.measure_text) {
    gui::TextMetrics m = s.measure_text(label, {.size = 12 * t, .weight = 500}, -1);
    label_width = m.width;
  }
  if (!(label_width > 0)) label_width = 1.06 * MeasureSingleLineWidth(s, label, 12 * t);
  double key_text = 0;
  if (s.measure_text) {
    key_text = s.measure_text(key, {.family = "monospace", .size = 10.5f}, -1).width;
  }
  if (!(key_text > 0)) key_text = MeasureSingleLineWidth(s, key, 10.5);
  return label_width + gap + std::max(18.0, 10 + key_text) + 20;
}

double HeaderHeight(const PanelState& s, const PanelEntry& e, double text_width, float t,
                    double hmax) {
  if (!e.source_app_name.empty()) {
    std::string line = e.source_app_name + " · " + Tr(s, e.kind) + " · " + e.age + " · " + e.source;
    double h = MeasureTextHeight(s, line, "", 600, std::max(text_width - 22, 1.0), 11.5 * t, hmax);
    return std::max(h, 16.0) + 20;
  }
  std::string line = Tr(s, e.kind) + " · " + e.age + Tr(s, " · 来自 ") + e.source;
  return MeasureTextHeight(s, line, "", 400, text_width, 11 * t, hmax) + 20;
}

double BodyHeight(const PanelState& s, const PanelEntry& e, double text_width, float t,
                  double hmax) {
  if (e.kind == "文件") {
    double total = 0;
    size_t start = 0;
    bool first = true;
    while (total < hmax) {
      size_t end = e.text.find('\n', start);
      std::string_view line = std::string_view(e.text).substr(
          start, end == std::string::npos ? std::string::npos : end - start);
      if (!first) total += 8;
      first = false;
      total += std::max(
          MeasureTextHeight(s, line, "", 400, std::max(text_width - 32, 1.0), 13 * t, hmax), 24.0);
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return total;
  }
  if (e.kind == "代码")
    return MeasureTextHeight(s, e.text, "monospace", 400, text_width, 12 * t, hmax);
  return MeasureTextHeight(s, e.text, "", 400, text_width, 14 * t, hmax);
}

}  // namespace

float WindowScale(const PanelState& s) { return 1.0f + static_cast<float>(s.window_zoom) / 10.0f; }
float TextScale(const PanelState& s) { return 1.0f + static_cast<float>(s.text_zoom) / 10.0f; }

double EstimateWrappedTextHeight(std::string_view text, double width, double size) {
  if (size <= 0) size = 14;
  const double divisor = width > 0 ? width : 1;
  int lines = 0;
  size_t start = 0;
  while (true) {
    size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    lines += line.empty() ? 1 : std::max(1, Ceil(GlyphWidthSum(line, size) / divisor));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return size * std::max(1, lines) * kLineFactor;
}

double MeasureTextHeight(const PanelState& s, std::string_view text, std::string_view family,
                         int weight, double width, double size, double fallback) {
  if (text.empty()) return 0;
  if (base::RuneCount(text) > kMeasureMaxChars ||
      std::ranges::count(text, '\n') >= kMeasureMaxLineBreaks) {
    return fallback;
  }
  if (s.measure_text) {
    gui::TextMetrics m =
        s.measure_text(text, {.family = family, .size = static_cast<float>(size), .weight = weight},
                       static_cast<float>(width));
    if (m.height > 0) return m.height;
  }
  return EstimateWrappedTextHeight(text, width, size);
}

double MeasureSingleLineWidth(const PanelState& s, std::string_view text, double size) {
  if (text.empty()) return 0;
  if (size <= 0) size = 15;
  if (s.measure_text) {
    gui::TextMetrics m =
        s.measure_text(text, {.size = static_cast<float>(size)}, static_cast<float>(kFarWidth));
    if (m.width > 0) return m.width;
  }
  return GlyphWidthSum(text, size);
}

int MeasureSeparatorChipRows(const PanelState& s, double max_row_width, float t) {
  int rows = 1;
  double x = 0;
  bool row_empty = true;
  for (const MergeSeparator& sep : MergeSeparators()) {
    double w = 16 + MeasureSingleLineWidth(s, Tr(s, sep.label), 11 * t);
    if (!row_empty && x + 4 + w > max_row_width) {
      ++rows;
      x = w;
      continue;
    }
    x += (row_empty ? 0 : 4) + w;
    row_empty = false;
  }
  return rows;
}

std::string MultiPasteLabel(const PanelState& s, int count) {
  if (count < 1) return Tr(s, "合并粘贴");
  if (!s.live) return "合并粘贴 (" + std::to_string(count) + ")";
  return TrFormat(s.live->view(), "合并粘贴 (%d)", std::to_string(count));
}

int MultiFooterActionRows(const PanelState& s, int count, double available, float t) {
  const double a = std::max(1.0, available);
  const double wp = FooterButtonWidth(s, MultiPasteLabel(s, count), "⏎", 6, t);
  const double wc = FooterButtonWidth(s, Tr(s, "合并复制"), CommandLabel(s) + "C", 6, t);
  const double ws = FooterButtonWidth(s, Tr(s, "悬浮"), "⇧⏎", 4, t);
  if (a >= wp + wc + ws + 12) return 1;
  if (a >= wc + ws + 6) return 2;
  return 3;
}

std::pair<int, int> SuggestionFlyoutSize(PanelState& s) {
  if (!s.menu.empty()) return {0, 0};
  const size_t n = Suggestions(s).size();
  if (n == 0) return {0, 0};
  const float scale = WindowScale(s);
  const double t = std::max(TextScale(s), 1.0f);
  const int g = static_cast<int>(std::min<size_t>(n, 5));
  const double extra = n > 5 ? 22 * t + 2 : 1;
  const int width = std::max(1, Round(248 * scale));
  const int height = std::max(1, Ceil(14 + 22 * t + 30 * t * g + std::max(g - 1, 0) + extra));
  return {width, height};
}

PanelRect SuggestionAnchorBounds(const PanelState& s, int panel_width, int flyout_width) {
  const float scale = WindowScale(s);
  double left = s.search_input_bounds.w > 0 ? s.search_input_bounds.x : 37 * scale;
  if (std::optional<PanelWord> word = ActivePrefixWord(s); word && word->start > 0) {
    left += MeasureSingleLineWidth(
        s, std::string_view(s.query).substr(0, RuneOffset(s.query, word->start)),
        15 * TextScale(s));
  }
  const int x = std::clamp(Round(left) - 8, 0, std::max(panel_width - flyout_width, 0));
  return {x, 0, flyout_width, std::max(1, Round(48 * scale))};
}

PanelRect SatelliteAnchorBounds(const PanelState& s, int panel_width, int panel_height) {
  if (s.stable_satellite || (s.menu.empty() && InMultiView(s))) {
    return {0, 0, panel_width, std::max(1, panel_height)};
  }
  double y = 54, h = 30;
  if (s.anchor.h > 0) {
    y = s.anchor.y;
    h = s.anchor.h;
  }
  if (s.list_viewport.h > 0) {
    const double vy = s.list_viewport.y, vh = s.list_viewport.h;
    h = std::min(h, vh);
    y = std::max(vy, std::min(y, vy + vh - h));
  }
  const int hh = std::max(1, std::min(panel_height, Round(h)));
  const int yy = std::max(0, std::min(std::max(panel_height - hh, 0), Round(y)));
  return {0, yy, panel_width, hh};
}

SatelliteSizeKey SatelliteSizeKeyOf(const PanelState& s) {
  SatelliteSizeKey k;
  k.window_zoom = s.window_zoom;
  k.text_zoom = s.text_zoom;
  if (s.live) k.language = s.live->view().language;
  k.stable_satellite = s.stable_satellite;
  k.menu = s.menu;
  if (!s.menu.empty()) {
    k.action_rows = static_cast<int>(Actions(s).size());
    return k;
  }
  if (InMultiView(s)) {
    k.multi = true;
    k.multi_count = static_cast<int>(s.multi_ids.size());
    if (k.multi_count > 0) {
      k.multi_reason = MergeEligibility(s);
      k.multi_can_merge = k.multi_reason.empty();
      if (k.multi_can_merge) k.multi_preview = MergedPreviewText(s);
    }
    return k;
  }
  if (const PanelEntry* e = PreviewEntry(s)) {
    k.entry_id = e->id;
    k.entry_kind = e->kind;
    k.entry_age = e->age;
    k.entry_src = e->source;
    k.entry_app_name = e->source_app_name;
    k.entry_has_app_icon = e->source_app_icon != nullptr;
    k.entry_title = e->title;
    k.entry_text = e->text;
    k.has_image = HasImagePreview(s, *e);
  }
  return k;
}

int MultiSatelliteHeight(const PanelState& s, int width, int hmin, int hmax, float t) {
  const int d = static_cast<int>(s.multi_ids.size());
  const double inner = width - 2;
  const int g = MultiFooterActionRows(s, d, std::max(inner - 22, 1.0), t);
  const double footer = 16 + std::max(18.0 * t, 20.0) + 6 + 28 + 34.0 * std::max(g - 1, 0);
  const double head = 2 + std::max(18 + 20.0 * t, 38.0);
  double height = 0;
  if (d == 0) {
    height = 172 + head + footer;
  } else {
    const int r = MeasureSeparatorChipRows(s, std::max(inner - 28, 1.0), t);
    const double tw = std::max(inner - 50, 1.0);
    double preview = 0;
    const std::string reason = MergeEligibility(s);
    if (reason.empty()) {
      const double cap = 4 * std::max(1.45 * 12 * t, 17.0);
      preview = std::min(MeasureTextHeight(s, MergedPreviewText(s), "", 400, tw, 12 * t, cap), cap);
    } else {
      preview = MeasureTextHeight(s, Tr(s, reason), "", 400, tw, 12 * t, hmax);
    }
    height = 20 + d * std::max(12 + 20.0 * t, 32.0) + 4.0 * std::max(d - 1, 0) + head +
             r * std::max(24.0 * t, 24.0) + 4.0 * std::max(r - 1, 0) +
             (23 + std::max(18.0 * t, 18.0) + 7) + 7 + preview + 18 + footer;
  }
  return std::max(hmin, std::min(Ceil(height), hmax));
}

std::pair<int, int> ComputeSatelliteSize(const PanelState& s, int hmin, int hmax, float scale) {
  const float t = TextScale(s);
  auto clamp = [&](double h) { return std::max(hmin, std::min(Ceil(h), hmax)); };
  const int wide = std::max(1, Round(400 * scale));
  if (!s.menu.empty()) {
    const int width = std::max(1, Round(380 * scale));
    const int n = static_cast<int>(Actions(s).size());
    const double text_width = std::max(width - 26, 1);
    const double title = MeasureTextHeight(s, Tr(s, "操作"), "", 400, text_width, 11 * t, hmax);
    const double hint = MeasureTextHeight(s, Tr(s, "↑↓ 选择 · ⏎ 执行 · esc 返回"), "", 400,
                                          text_width, 11 * t, hmax);
    const double list = 30.0 * n + 2.0 * std::max(n - 1, 0) + 12;
    return {width, clamp(24 + title + 2 + list + 20 + hint)};
  }
  if (InMultiView(s)) return {wide, MultiSatelliteHeight(s, wide, hmin, hmax, t)};
  const PanelEntry* e = PreviewEntry(s);
  if (e == nullptr) return {wide, clamp(Round(240 * scale))};
  if (HasImagePreview(s, *e)) return {wide, clamp(Round(310 * scale))};
  const double text_width = std::max(wide - 34, 1);
  const double header = HeaderHeight(s, *e, text_width, t, hmax);
  const double body = BodyHeight(s, *e, text_width, t, hmax);
  return {wide, clamp(header + 2 + 20 + body)};
}

std::pair<int, int> SatelliteSize(PanelState& s) {
  const float scale = WindowScale(s);
  const int hmin = std::max(1, Ceil(104 * scale));
  const int hmax = std::max(hmin, Ceil(480 * scale));
  if (s.menu.empty() && s.stable_satellite) {
    const int width = std::max(1, Round(400 * scale));
    if (InMultiView(s)) return {width, hmax};
    return {width, std::max(hmin, std::min(hmax, Round(366 * scale)))};
  }
  SatelliteSizeKey key = SatelliteSizeKeyOf(s);
  if (!s.measure_text && s.satellite_measured_ok && key == s.satellite_measured_key) {
    return {s.satellite_measured_w, s.satellite_measured_h};
  }
  std::pair<int, int> size = ComputeSatelliteSize(s, hmin, hmax, scale);
  // Only a size measured while drawing is kept; an estimate is used once.
  if (s.measure_text) {
    s.satellite_measured_key = std::move(key);
    s.satellite_measured_w = size.first;
    s.satellite_measured_h = size.second;
    s.satellite_measured_ok = true;
  }
  return size;
}

}  // namespace zuvi::desktopui::quickpanel
