// The texts of the detail body the user can select and copy: an entry's plain text with the
// search terms marked, and a rich-text document parsed from HTML.
//
// Thread safety: UI thread only.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/live/entry.h"
#include "gui/ui.h"

namespace zuvi::desktopui::history {

struct DetailTextStyle {
  gui::Color color;   // the text's colour
  bool code = false;  // monospace, marks for a dark surface
  float size = 13;
};

// The spans of text with every match of terms marked in the search highlight colours.
std::vector<gui::RichSpan> HighlightSpans(const desktopkit::Kit& kit, std::string_view text,
                                          std::span<const std::string> terms,
                                          const DetailTextStyle& style,
                                          std::vector<std::string>& storage);
// The most of a text the detail lays out. Laying a text out costs more than its length (a
// megabyte holds the window up for many seconds), so a longer one shows its start.
inline constexpr size_t kShownTextMax = 32 << 10;

// The spans of a rich document: bold and headings heavier, links in the accent colour, code on
// a faint background; at most kShownTextMax bytes of its text, the last run cut on a whole
// character. cut, when given, says whether any of it was left out.
std::vector<gui::RichSpan> RichSpans(const desktopkit::Kit& kit, const RichDocument& doc,
                                     bool* cut = nullptr);
// The start of text the detail shows: all of it up to kShownTextMax bytes, else as much as ends
// on a whole character within them.
std::string_view ShownText(std::string_view text);

// text with the terms marked, selectable; key: the element's key.
gui::El SelectableHighlightedText(const desktopkit::Kit& kit, gui::Ui& ui, std::string_view text,
                                  std::span<const std::string> terms, const DetailTextStyle& style,
                                  gui::Key key);

}  // namespace zuvi::desktopui::history
