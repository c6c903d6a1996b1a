// Where a single line has to begin for its kept span to show (see gui/text_lead.h).
#include "gui/text_lead.h"

#include <algorithm>

namespace zuvi::gui::textlayout {

std::optional<size_t> KeptSpanLead(PangoLayout* head, std::string_view text, size_t begin,
                                   size_t end, float max_width, float ellipsis) {
  PangoRectangle logical;
  pango_layout_get_extents(head, nullptr, &logical);
  const float span_end = float(logical.x + logical.width) / PANGO_SCALE;
  // Text after the span ends the line in an ellipsis.
  const float after = end < text.size() ? ellipsis : 0;
  if (span_end + after <= max_width) return std::nullopt;
  // The first character far enough along for the rest up to the span's end to fit after the
  // leading ellipsis, with a pixel to spare: the shown part is shaped anew after it.
  const float from = span_end + after + ellipsis + 1 - max_width;
  begin = std::min(begin, text.size());
  for (size_t at = 1; at < begin; ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
    PangoRectangle pos;
    pango_layout_index_to_pos(head, int(at), &pos);
    if (float(pos.x) / PANGO_SCALE >= from) return at;
  }
  return begin;
}

}  // namespace zuvi::gui::textlayout
