// Rich spans in the text engine's layouts: which of them a layout is shaped with, their
// colours as Pango attributes, and the rounded backgrounds drawn under them.
//
// Thread safety: plain functions over the caller's layouts (the UI thread's).
#pragma once

#include <pango/pangocairo.h>

#include <cstdint>
#include <span>

#include "gui/text_laid.h"
#include "gui/tree.h"

namespace zuvi::gui::textlayout {

inline uint64_t Mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  return h;
}

// A layout that may end in an ellipsis keeps its spans' colours: the ellipsis takes its colour
// from the text it stands for when Pango lays it out. Any other layout holds only what moves
// glyphs, and its spans' colours are applied as it is drawn, so new colours or backgrounds (a
// search's marks) reuse the shaped layout.
bool ColoursInLayout(const TextProps& p, bool single, float max_width);
// Whether a span is part of the layout: one that changes the weight or must be kept shown always
// is, one that only colours when the layout keeps its colours.
bool ShapingSpan(const Span& s, bool colours);
bool SameInLayout(const Span& a, const Span& b, bool colours);
uint64_t HashSpans(std::span<const Span> spans, bool colours);
// Adds the spans' text colours to attrs, at their places in the layout's text.
void AddColourAttrs(PangoAttrList* attrs, std::span<const Span> spans, const LayoutText& laid);
// Draws line with the colours of attrs as if the layout held them: its runs split where the
// colours change, as Pango splits them after shaping, so the glyphs keep their positions.
void ShowLineColoured(cairo_t* cr, PangoLayoutLine* line, const char* text, PangoAttrList* attrs);
// Adds to the path the rounded boxes under the bytes [from, to) of line, the row at top of
// height h, the line drawn from x.
void SpanBoxes(cairo_t* cr, PangoLayoutLine* line, int from, int to, double radius, double x,
               double top, double h);

}  // namespace zuvi::gui::textlayout
