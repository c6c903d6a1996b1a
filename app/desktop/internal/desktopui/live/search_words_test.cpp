#include "app/desktop/internal/desktopui/live/search_words.h"

#include <gtest/gtest.h>

namespace zuvi::desktopui {
namespace {

struct W {
  int start, end;
  std::string dimension, partial, raw;
  bool committed;
};

std::vector<W> Split(std::string_view text) {
  std::vector<W> out;
  for (const SearchWord& w : SearchWords(text))
    out.push_back({w.start, w.end, w.dimension, w.partial, w.raw, w.committed});
  return out;
}

bool operator==(const W& a, const W& b) {
  return a.start == b.start && a.end == b.end && a.dimension == b.dimension &&
         a.partial == b.partial && a.raw == b.raw && a.committed == b.committed;
}

void PrintTo(const W& w, std::ostream* os) {
  *os << "{" << w.start << "," << w.end << ",'" << w.dimension << "','" << w.partial << "','"
      << w.raw << "'," << w.committed << "}";
}

TEST(SearchWordsTest, Splitting) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<W> want;
  } cases[] = {
      {"several spaces part two words",
       "ab   cd",
       {{0, 2, "", "", "ab", true}, {5, 7, "", "", "cd", false}}},
      {"one pair of quotes keeps the spaces", "\"ab  cd\"", {{0, 8, "", "", "\"ab  cd\"", false}}},
      {"a backslash takes the space", "ab\\ cd", {{0, 6, "", "", "ab\\ cd", false}}},
      {"an unclosed quote runs to the end",
       "x \"ab cd ",
       {{0, 1, "", "", "x", true}, {2, 9, "", "", "\"ab cd ", false}}},
      {"a quote inside a tag word",
       "#'my tag' x",
       {{0, 9, "tag", "my tag", "#'my tag'", true}, {10, 11, "", "", "x", false}}},
      {"a bare operator", "#", {{0, 1, "tag", "", "#", false}}},
      {"spans count code points",
       "中文 #工作 ",
       {{0, 2, "", "", "中文", true}, {3, 6, "tag", "工作", "#工作", true}}},
      {"a path is text", "/usr/bin", {{0, 8, "", "", "/usr/bin", false}}},
      {"a type word", "/image", {{0, 6, "type", "image", "/image", false}}},
      {"prefixes in any case",
       "ON:today Ext:md @Dev",
       {{0, 8, "time", "today", "ON:today", true},
        {9, 15, "extension", "md", "Ext:md", true},
        {16, 20, "source", "Dev", "@Dev", false}}},
      {"a leading quote or backslash hides the operator",
       "\"#a\" \\#b '#c'",
       {{0, 4, "", "", "\"#a\"", true},
        {5, 8, "", "", "\\#b", true},
        {9, 13, "", "", "'#c'", false}}},
      {"a final backslash is a character", "a\\", {{0, 2, "", "", "a\\", false}}},
      {"white space beyond ASCII",
       "a\u3000b",
       {{0, 1, "", "", "a", true}, {2, 3, "", "", "b", false}}},
      {"empty and blank text", "  ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Split(c.text), c.want) << c.name;
}

TEST(SearchWordsTest, Literals) {
  struct Case {
    const char* raw;
    std::string want;
  } cases[] = {
      {"plain", "plain"},
      {"\"a b\"", "a b"},
      {"\"tab\\there\"", "tab\there"},
      {"\"\\x41\\101\\u4e2d\\U0001F600\"", "AA中\U0001F600"},
      {"\"say \\\"hi\\\"\"", "say \"hi\""},
      {"'single quoted'", "single quoted"},
      {"'", "'"},
      {"a\\ b\\\\c", "a b\\c"},
      {"end\\", "end\\"},
      // Not valid literals: the plain rules apply, so no invalid UTF-8 reaches a text term.
      {"\"\\q\"", "\"q\""},
      {"\"\\400\"", "\"400\""},
      {"\"\\ud800\"", "\"ud800\""},
      {"\"\\U00110000\"", "\"U00110000\""},
      {"\"\\xff\"", "\"xff\""},
      {"\"a\"b\"", "\"a\"b\""},
      {"\"unclosed", "\"unclosed"},
      {"\"line\nbreak\"", "\"line\nbreak\""},
  };
  for (const Case& c : cases) EXPECT_EQ(LiteralSearchWord(c.raw), c.want) << c.raw;
}

TEST(SearchWordsTest, ActiveWord) {
  struct Case {
    const char* text;
    int start, end;
    const char* want;  // raw of the active word, "" for none
  } cases[] = {
      {"#wo", 3, 3, "#wo"},                                  // just after the last character
      {"#wo ", 4, 4, ""},                                    // after the space that follows
      {"ab #wo cd", 4, 4, "#wo"},  {"ab #wo cd", 1, 1, ""},  // a plain word is never active
      {"ab #wo cd", 2, 5, ""},                               // the selection leaves the word
      {"中 @设备", 4, 4, "@设备"},
  };
  for (const Case& c : cases) {
    std::optional<SearchWord> w = ActiveSearchWord(c.text, c.start, c.end);
    EXPECT_EQ(w ? w->raw : "", c.want) << c.text << " at " << c.start;
  }
}

TEST(SearchWordsTest, RuneSlices) {
  EXPECT_EQ(SliceRunes("a中b文", 1, 3), "中b");
  EXPECT_EQ(SliceRunes("abc", 2, 9), "c");
  EXPECT_EQ(RuneLength("a中b"), 3);
}

}  // namespace
}  // namespace zuvi::desktopui
