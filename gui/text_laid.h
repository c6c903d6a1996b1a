// The text a layout holds, and the mapping of offsets between it and the node's text.
//
// Thread safety: a plain value.
#pragma once

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuvi::gui::textlayout {

// The text a layout holds. A text of several paragraphs under a line limit is laid out as one
// paragraph whose lines break where its paragraphs end (U+2028 in place of each paragraph break):
// Pango counts a limit of lines per paragraph, so a text cut in a later paragraph would show no
// ellipsis, nor would one whose first paragraph fills the lines. Offsets into the node's text
// (spans, hit tests, carets) pass through ToLayout and FromLayout. A single line whose kept span
// (SpanStyle::keep_shown) lies past its width begins with an ellipsis in place of its text's
// beginning instead (Lead).
struct LayoutText {
  static constexpr std::string_view kLineBreak = "\u2028";
  static constexpr std::string_view kEllipsis = "\u2026";
  struct Break {
    size_t from = 0, len = 0;  // the paragraph break in the node's text
    size_t at = 0;             // its line break in the layout's text
  };
  std::string joined;  // empty (and no breaks): the node's text itself
  std::vector<Break> breaks;
  // Set when the lines after the limit are dropped at a line break (Cut): the layout holds
  // joined's first `cut` bytes and an ellipsis.
  std::optional<size_t> cut;
  // Set when a single line's beginning gives way (Lead): the layout holds an ellipsis and the
  // node's text from byte `lead` on.
  std::optional<size_t> lead;

  // The paragraph breaks of text made line breaks, when it has any.
  static LayoutText Join(std::string_view text) {
    LayoutText out;
    for (size_t i = 0; i < text.size();) {
      size_t len = 0;
      if (text[i] == '\r') {
        len = text.compare(i, 2, "\r\n") == 0 ? 2 : 1;
      } else if (text[i] == '\n') {
        len = 1;
      } else if (text.compare(i, 3, "\u2029") == 0) {
        len = 3;
      }
      if (len == 0) {
        ++i;
        continue;
      }
      if (out.breaks.empty()) out.joined.reserve(text.size() + 16);
      const size_t done = out.breaks.empty() ? 0 : out.breaks.back().from + out.breaks.back().len;
      out.joined.append(text.substr(done, i - done));
      out.breaks.push_back({i, len, out.joined.size()});
      out.joined.append(kLineBreak);
      i += len;
    }
    if (!out.breaks.empty()) {
      const size_t done = out.breaks.back().from + out.breaks.back().len;
      out.joined.append(text.substr(done));
    }
    return out;
  }
  // The text before the limit's last line break, followed by an ellipsis, is what is laid out.
  void Cut(size_t at) {
    cut = at;
    joined.resize(at);
    joined.append(kEllipsis);
  }
  // A line of text (without paragraph breaks) shown from byte `at` on, after an ellipsis.
  static LayoutText Lead(std::string_view text, size_t at) {
    LayoutText out;
    out.lead = at;
    out.joined.reserve(kEllipsis.size() + text.size() - at);
    out.joined.append(kEllipsis);
    out.joined.append(text.substr(at));
    return out;
  }
  std::string_view Of(std::string_view text) const {
    return breaks.empty() && !lead ? text : joined;
  }
  // A place inside a paragraph break maps to the line break's end; one the cut dropped, to the
  // ellipsis; one the lead dropped, to the end of the ellipsis before the shown text.
  size_t ToLayout(size_t offset) const {
    if (lead) return offset <= *lead ? kEllipsis.size() : offset - *lead + kEllipsis.size();
    size_t at = offset;
    auto it = std::upper_bound(breaks.begin(), breaks.end(), offset,
                               [](size_t o, const Break& b) { return o < b.from; });
    if (it != breaks.begin()) {
      const Break& b = *std::prev(it);
      if (offset == b.from) {
        at = b.at;
      } else if (offset < b.from + b.len) {
        at = b.at + kLineBreak.size();
      } else {
        at = offset - (b.from + b.len) + b.at + kLineBreak.size();
      }
    }
    return cut ? std::min(at, *cut) : at;
  }
  size_t FromLayout(size_t at) const {
    if (lead) return at < kEllipsis.size() ? 0 : at - kEllipsis.size() + *lead;
    if (cut) at = std::min(at, *cut);
    auto it = std::upper_bound(breaks.begin(), breaks.end(), at,
                               [](size_t a, const Break& b) { return a < b.at; });
    if (it == breaks.begin()) return at;
    const Break& b = *std::prev(it);
    if (at == b.at) return b.from;
    if (at < b.at + kLineBreak.size()) return b.from + b.len;
    return at - (b.at + kLineBreak.size()) + b.from + b.len;
  }
};

}  // namespace zuvi::gui::textlayout
