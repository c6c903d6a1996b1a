// The words of the panel's search text with their spans in code points and the prefix words that
// name a filter dimension.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zuvi::desktopui::quickpanel {

// One word of the search text. start and end are code-point positions; dimension is empty for a
// plain word, else "type", "tag", "source", "time" or "extension".
struct PanelWord {
  int start = 0;
  int end = 0;
  std::string dimension;
  std::string partial;     // the rest after the prefix, unquoted
  std::string raw;         // the word as typed, prefix included
  bool committed = false;  // white space follows the word
  friend bool operator==(const PanelWord&, const PanelWord&) = default;
};

// Splits at white space, except inside single or double quotes; a backslash escapes the next
// character.
std::vector<PanelWord> PanelWords(std::string_view text);

// ---- code-point positions ----
int RuneLength(std::string_view s);
// The byte offset of code point position at (clamped to the text).
size_t RuneOffset(std::string_view s, int at);
// s without the code points [start, end).
std::string CutRunes(std::string_view s, int start, int end);
// s with surrounding white space removed.
std::string Trimmed(std::string_view s);

}  // namespace zuvi::desktopui::quickpanel
