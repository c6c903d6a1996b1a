// The text model of the history search bar: splitting its text into words (with quoting and
// backslash escapes), the operator prefixes that turn a word into a condition of one dimension,
// the literal text a word searches for, and the operator word under the cursor.
//
// Spans count code points, as the kit's text input reports its selection.
//
// Thread safety: plain values and pure functions; safe anywhere.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuvi::desktopui {

// The dimensions with an operator, in the order operator detection tries them, and their prefix,
// field label (a translation key) and token kind. The favourites filter has no operator.
struct SearchDimension {
  std::string_view name;
  std::string_view prefix;
  std::string_view label;
  int kind;
};
inline constexpr std::array<SearchDimension, 5> kSearchDimensions{{
    {"type", "/", "类型", 4},
    {"tag", "#", "标签", 1},
    {"source", "@", "设备", 2},
    {"time", "on:", "时间", 3},
    {"extension", "ext:", "扩展名", 5},
}};
inline constexpr std::string_view kFavoriteFieldLabel = "收藏";

// The field label of a dimension ("favorite" included); empty for an unknown one.
std::string_view SearchFieldLabel(std::string_view dimension);

// One word of the search text.
struct SearchWord {
  int start = 0, end = 0;  // code points, end exclusive
  std::string dimension;   // empty for a plain word
  std::string partial;     // an operator word's literal text after its prefix
  std::string raw;         // as typed, quotes and backslashes included
  bool committed = false;  // white space follows the word
  friend bool operator==(const SearchWord&, const SearchWord&) = default;
};

// A filter value the search bar offers.
struct SearchCandidate {
  std::string dimension;
  std::string value;
  std::string label;
  int kind = 0;  // the token kind of the dimension
  friend bool operator==(const SearchCandidate&, const SearchCandidate&) = default;
};

// The words of text in text order.
std::vector<SearchWord> SearchWords(std::string_view text);

// The text a word (or the part of it after an operator prefix) searches for: the decoded content
// of a valid double-quoted literal; else without one pair of enclosing single quotes; then each
// backslash escaping the character after it (a final backslash stays).
std::string LiteralSearchWord(std::string_view raw);

// The first operator word whose span holds the selection [start, end]; a cursor right after the
// word's last character counts as inside.
std::optional<SearchWord> ActiveSearchWord(std::string_view text, int start, int end);

// The characters [from, to) of text (code points), clamped to the text.
std::string SliceRunes(std::string_view text, int from, int to);
int RuneLength(std::string_view text);

}  // namespace zuvi::desktopui
