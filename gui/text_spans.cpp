// Rich spans in the text engine's layouts (see gui/text_spans.h).
#include "gui/text_spans.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zuvi::gui::textlayout {

bool ColoursInLayout(const TextProps& p, bool single, float max_width) {
  return max_width >= 0 && (single || p.max_lines > 0);
}

bool ShapingSpan(const Span& s, bool colours) {
  return s.style.weight != 0 || s.style.keep_shown ||
         (colours && !(s.style.color.Transparent() && s.style.background.Transparent()));
}

bool SameInLayout(const Span& a, const Span& b, bool colours) {
  return a.begin == b.begin && a.end == b.end && a.style.weight == b.style.weight &&
         a.style.keep_shown == b.style.keep_shown &&
         (!colours || (a.style.color == b.style.color && a.style.background == b.style.background));
}

uint64_t HashSpans(std::span<const Span> spans, bool colours) {
  uint64_t h = 0, n = 0;
  for (const Span& s : spans) {
    if (!ShapingSpan(s, colours)) continue;
    ++n;
    h = Mix(h, s.begin);
    h = Mix(h, s.end);
    h = Mix(h, uint64_t(s.style.weight) | (uint64_t(s.style.keep_shown) << 16));
    if (!colours) continue;
    uint32_t c, b;
    std::memcpy(&c, &s.style.color, 4);
    std::memcpy(&b, &s.style.background, 4);
    h = Mix(h, c);
    h = Mix(h, b);
  }
  return Mix(h, n);
}

void AddColourAttrs(PangoAttrList* attrs, std::span<const Span> spans, const LayoutText& laid) {
  for (const Span& s : spans) {
    if (s.style.color.Transparent()) continue;
    const guint begin = guint(laid.ToLayout(s.begin)), end = guint(laid.ToLayout(s.end));
    PangoAttribute* a =
        pango_attr_foreground_new(guint16(s.style.color.r * 257), guint16(s.style.color.g * 257),
                                  guint16(s.style.color.b * 257));
    a->start_index = begin;
    a->end_index = end;
    pango_attr_list_insert(attrs, a);
    if (s.style.color.a != 255) {
      PangoAttribute* al = pango_attr_foreground_alpha_new(guint16(s.style.color.a * 257));
      al->start_index = begin;
      al->end_index = end;
      pango_attr_list_insert(attrs, al);
    }
  }
}

void ShowLineColoured(cairo_t* cr, PangoLayoutLine* line, const char* text, PangoAttrList* attrs) {
  GSList* coloured = nullptr;
  for (GSList* r = line->runs; r != nullptr; r = r->next) {
    PangoGlyphItem* run = pango_glyph_item_copy(static_cast<PangoGlyphItem*>(r->data));
    coloured = g_slist_concat(coloured, pango_glyph_item_apply_attrs(run, text, attrs));
  }
  GSList* shaped = line->runs;
  line->runs = coloured;
  pango_cairo_show_layout_line(cr, line);
  line->runs = shaped;
  g_slist_free_full(coloured, reinterpret_cast<GDestroyNotify>(pango_glyph_item_free));
}

void SpanBoxes(cairo_t* cr, PangoLayoutLine* line, int from, int to, double radius, double x,
               double top, double h) {
  int* ranges = nullptr;
  int n_ranges = 0;
  pango_layout_line_get_x_ranges(line, from, to, &ranges, &n_ranges);
  for (int r = 0; r < n_ranges; ++r) {
    double x0 = x + double(ranges[2 * r]) / PANGO_SCALE - 1;
    double x1 = x + double(ranges[2 * r + 1]) / PANGO_SCALE + 1;
    double rad = std::min<double>(radius, std::min(h, x1 - x0) / 2);
    cairo_new_sub_path(cr);
    cairo_arc(cr, x1 - rad, top + rad, rad, -M_PI / 2, 0);
    cairo_arc(cr, x1 - rad, top + h - rad, rad, 0, M_PI / 2);
    cairo_arc(cr, x0 + rad, top + h - rad, rad, M_PI / 2, M_PI);
    cairo_arc(cr, x0 + rad, top + rad, rad, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
  }
  g_free(ranges);
}

}  // namespace zuvi::gui::textlayout
