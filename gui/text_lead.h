// Where a single line of text has to begin for a span of it to show in its width (the kept span
// of SpanStyle::keep_shown).
//
// Thread safety: a plain function over the caller's layout (the UI thread's).
#pragma once

#include <pango/pangocairo.h>

#include <cstddef>
#include <optional>
#include <string_view>

namespace zuvi::gui::textlayout {

// The byte where a single line of text, laid out in max_width with an ellipsis at its end, has to
// begin, after an ellipsis of its own, for its bytes [begin, end) to show; none when they show
// with the line begun at its start. head is the text's first `end` bytes laid out on one line
// without a width, and ellipsis the width of an ellipsis in its font. A span wider than the line
// begins it.
std::optional<size_t> KeptSpanLead(PangoLayout* head, std::string_view text, size_t begin,
                                   size_t end, float max_width, float ellipsis);

}  // namespace zuvi::gui::textlayout
