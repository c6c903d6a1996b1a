// Shaping only the shown part of a long elided text (see gui/text_shortening.h).
#include "gui/text_shortening.h"

#include <algorithm>

namespace zuvi::gui::textlayout {

bool OfPlainScripts(std::string_view text) {
  for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char_validated(p, text.data() + text.size() - p);
    // A line break (LayoutText's) ends the shaping of what comes before it.
    const bool plain = (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF) || c == 0x2028 ||
                       (c >= 0x3000 && c <= 0x303F) || (c >= 0x3040 && c <= 0x30FF) ||
                       (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
                       (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xFF01 && c <= 0xFF60);
    // A character cut at the end of a shortened text is not looked at.
    if (!plain && c != gunichar(-2)) return false;
  }
  return true;
}

size_t ElisionMargin(std::string_view tail) {
  return OfPlainScripts(tail) ? kPlainElisionMargin : kElisionMargin;
}

size_t ShownBytesAtMost(std::string_view text, int lines, size_t per_line, bool breaks) {
  size_t at = 0;
  for (int l = 0; l < lines && at < text.size(); ++l) {
    const size_t end = breaks ? text.find_first_of("\n\r", at) : std::string_view::npos;
    if (end == std::string_view::npos || end - at > per_line) {
      at += per_line;  // the line is full; its paragraph runs on in the next
    } else {
      at = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
  }
  return std::min(at, text.size());
}

size_t CharBoundary(std::string_view text, size_t at) {
  at = std::min(at, text.size());
  while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

std::pair<int, int> ElidedBytes(PangoLayoutLine* line) {
  for (GSList* r = line->runs; r != nullptr; r = r->next) {
    const PangoItem* item = static_cast<const PangoGlyphItem*>(r->data)->item;
    if (item->analysis.flags & PANGO_ANALYSIS_FLAG_IS_ELLIPSIS) {
      return {item->offset, item->offset + item->length};
    }
  }
  return {0, 0};
}

size_t EndOfLineText(std::string_view text, PangoLayoutLine* line) {
  const size_t end = size_t(line->start_index + line->length);
  const size_t n = LayoutText::kLineBreak.size();
  if (end >= size_t(line->start_index) + n && end <= text.size() &&
      text.compare(end - n, n, LayoutText::kLineBreak) == 0) {
    return end - n;
  }
  return end;
}

bool HasStrongLetter(std::string_view text) {
  for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
        (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7) || (c >= 0x386 && c <= 0x3FF) ||
        (c >= 0x400 && c <= 0x482) || (c >= 0x48A && c <= 0x52F) || (c >= 0x5D0 && c <= 0x5EA) ||
        (c >= 0x620 && c <= 0x64A) || (c >= 0x3040 && c <= 0x30FF) ||
        (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7A3)) {
      return true;
    }
  }
  return false;
}

bool HidesTheRest(PangoLayout* layout, std::string_view shown, bool single) {
  if (!pango_layout_is_ellipsized(layout)) return false;
  const int lines = pango_layout_get_line_count(layout);
  if (lines <= 0) return false;
  const auto [from, to] = ElidedBytes(pango_layout_get_line_readonly(layout, lines - 1));
  if (to <= from || size_t(from) >= shown.size() ||
      size_t(from) + ElisionMargin(shown.substr(size_t(from))) > shown.size()) {
    return false;
  }
  size_t paragraph = 0;
  if (!single) {
    const size_t nl = shown.find_last_of("\n\r");
    paragraph = nl == std::string_view::npos ? 0 : nl + 1;
  }
  return HasStrongLetter(shown.substr(paragraph));
}

bool KeepsShownLines(PangoLayout* layout, std::string_view shown, int max_lines) {
  if (max_lines <= 0 || pango_layout_get_line_count(layout) <= max_lines) return false;
  const size_t last = shown.find_last_of("\n\r");
  if (last == std::string_view::npos) return false;
  return size_t(pango_layout_get_line_readonly(layout, max_lines - 1)->start_index) <= last;
}

std::optional<size_t> LineBreakShown(const LayoutText& laid, PangoLayout* layout,
                                     std::string_view shown, int max_lines) {
  if (laid.breaks.empty() || max_lines <= 0 || pango_layout_get_line_count(layout) < max_lines) {
    return std::nullopt;
  }
  PangoLayoutLine* line = pango_layout_get_line_readonly(layout, max_lines - 1);
  const size_t start = size_t(line->start_index);
  const size_t end = std::min(shown.size(), start + size_t(line->length));
  const auto [elided_from, elided_to] = ElidedBytes(line);
  const size_t visible = elided_to > elided_from ? size_t(elided_from) : end;
  const size_t at = shown.find(LayoutText::kLineBreak, start);
  if (at == std::string_view::npos || at + LayoutText::kLineBreak.size() >= visible) {
    return std::nullopt;
  }
  return at;
}

}  // namespace zuvi::gui::textlayout
