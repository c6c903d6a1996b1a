// Shaping only the shown part of a long text that ends in an ellipsis: how much of its beginning
// can show, and whether a layout of that beginning shows what the whole text's layout would.
//
// Thread safety: plain functions over the caller's layouts (the UI thread's).
#pragma once

#include <pango/pangocairo.h>

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "gui/text_laid.h"

namespace zuvi::gui::textlayout {

// How far before the end of a shortened text its ellipsis has to begin for the shown part to be
// shaped as in the whole text: what follows a letter can change its glyph (joining, kerning,
// ligatures, marks) or its direction only within a few characters.
inline constexpr size_t kElisionMargin = 64;
// The same where the characters there are all of scripts whose glyphs and line breaks depend on
// their next neighbours only (see OfPlainScripts).
inline constexpr size_t kPlainElisionMargin = 16;

// Whether every character of the text is printable ASCII, a Latin-1 letter or sign, or a CJK
// ideograph, kana, Hangul syllable or full-width form: no combining marks, joining, right to left
// text, emoji sequences or dictionary line breaks.
bool OfPlainScripts(std::string_view text);
// The margin the ellipsis of a shortened text has to begin before its end, by what lies there.
size_t ElisionMargin(std::string_view tail);
// How many bytes of the text's beginning can show, at most, in `lines` lines that each hold at
// most `per_line` bytes (a byte of text for every quarter of the font size across: Latin letters
// are wider than that, CJK characters take three bytes for a whole size). With `breaks`, a line
// break ends its line: a text of many short lines shows a line of each.
size_t ShownBytesAtMost(std::string_view text, int lines, size_t per_line, bool breaks);
// The largest UTF-8 character boundary at or before `at`.
size_t CharBoundary(std::string_view text, size_t at);
// The bytes of the line's text that its ellipsis stands for; an empty range when nothing is
// elided.
std::pair<int, int> ElidedBytes(PangoLayoutLine* line);
// Where the line's own text ends: before the line break that ends it when it is one of a text
// whose paragraph breaks are line breaks (LayoutText), which belongs to no word of the line.
size_t EndOfLineText(std::string_view text, PangoLayoutLine* line);
// Whether the text holds a letter of a script with a direction of its own (Latin, Greek,
// Cyrillic, Hebrew, Arabic, CJK, Hangul): a paragraph takes its direction from its first such
// letter, so one in the shown part decides it whatever follows. Other scripts answer no, and the
// caller shapes more.
bool HasStrongLetter(std::string_view text);
// Whether the layout of the shortened text `shown` ends in an ellipsis that begins well before
// its end, in a paragraph whose direction its own beginning decides: the whole text would be laid
// out the same, its rest hidden under the same ellipsis.
bool HidesTheRest(PangoLayout* layout, std::string_view shown, bool single);
// Whether the first max_lines lines of the layout of the shortened text `shown`, the ones drawn,
// all lie in paragraphs that end within it: a paragraph is broken into lines by itself (and, under
// a line limit, elided by itself), so the whole text shows the same lines.
bool KeepsShownLines(PangoLayout* layout, std::string_view shown, int max_lines);
// In the layout of shown (the beginning of the entry's text, its paragraph breaks made line
// breaks, LayoutText) under a limit of max_lines, where the limit's last line shows one of those
// line breaks with text after it that is not under the ellipsis: the byte of that line break.
// None when the line shows only its own text.
std::optional<size_t> LineBreakShown(const LayoutText& laid, PangoLayout* layout,
                                     std::string_view shown, int max_lines);

}  // namespace zuvi::gui::textlayout
