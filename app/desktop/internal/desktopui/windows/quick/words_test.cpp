#include "app/desktop/internal/desktopui/windows/quick/words.h"

#include <gtest/gtest.h>

namespace zuvi::desktopui::quickpanel {
namespace {

struct SplitCase {
  std::string name;
  std::string text;
  std::vector<PanelWord> want;
};

TEST(PanelWordsTest, SplitsWithCodePointSpans) {
  const std::vector<SplitCase> cases = {
      {"plain words and a committed prefix word",
       "hello #wo ",
       {{0, 5, "", "", "hello", true}, {6, 9, "tag", "wo", "#wo", true}}},
      {"spans count code points, not bytes",
       "图片 /图",
       {{0, 2, "", "", "图片", true}, {3, 5, "type", "图", "/图", false}}},
      {"quotes keep white space inside one word",
       "@\"my phone\" x",
       {{0, 11, "source", "my phone", "@\"my phone\"", true}, {12, 13, "", "", "x", false}}},
      {"a backslash escapes the next character", "#a\\ b", {{0, 5, "tag", "a b", "#a\\ b", false}}},
      {"a path is not a type word",
       "/usr/bin /x\\y",
       {{0, 8, "", "", "/usr/bin", true}, {9, 13, "", "", "/x\\y", false}}},
      {"prefixes match in any case",
       "ON:today EXT:PNG",
       {{0, 8, "time", "today", "ON:today", true}, {9, 16, "extension", "PNG", "EXT:PNG", false}}},
      {"a quoted word is plain even with a prefix inside",
       "\"#tag\"",
       {{0, 6, "", "", "\"#tag\"", false}}},
      {"leading and repeated white space", "  a  ", {{2, 3, "", "", "a", true}}},
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(PanelWords(c.text), c.want) << c.name;
  }
}

TEST(RunesTest, CutsAndMeasuresByCodePoint) {
  EXPECT_EQ(RuneLength("图片ab"), 4);
  EXPECT_EQ(CutRunes("图片 ab", 1, 3), "图ab");
  EXPECT_EQ(CutRunes("ab", 1, 9), "a");
  EXPECT_EQ(RuneOffset("图a", 1), 3u);
}

}  // namespace
}  // namespace zuvi::desktopui::quickpanel
