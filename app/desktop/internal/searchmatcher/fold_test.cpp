#include "app/desktop/internal/searchmatcher/fold.h"

#include <gtest/gtest.h>

#include <string>

namespace zuvi::searchmatcher {
namespace {

TEST(FoldSearchTextTest, FoldsCaseAccentsAndOuterSpace) {
  struct Case {
    std::string text;
    std::string folded;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\n ", ""},
      {"\u3000\u00a0", ""},  // ideographic and no-break space are white space too
      {"  Café ", "cafe"},
      {"CAFE", "cafe"},
      {"Ça Va  Bien", "ca va  bien"},  // inner space stays
      {"ÀÉÎÕÜ", "aeiou"},
      {"ТЕКСТ", "текст"},
      {"Straße", "straße"},  // lower case per character, not full case folding
      {"ガゾウ", "カソウ"},  // voicing marks decompose into nonspacing marks
      {"フォルダ", "フォルタ"},
      {"文件", "文件"},
      {"文件Café", "文件cafe"},  // decomposition starts midway
      {"Ab\u034fÉ", "abe"},      // a mark that never interacts, then one that decomposes
      {"テキストガ", "テキストカ"},
      {"\u0301", ""},  // only a mark
      {"ﬁle", "ﬁle"},  // compatibility forms are not decomposed
      {"a\xff"
       "b",
       "a\uFFFDb"},  // invalid bytes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FoldSearchText(c.text), c.folded) << c.text;
  }
}

TEST(FoldSearchTextTest, IsIdempotent) {
  for (const char* text : {"Café", "ガゾウ", "  Mixed 文件 Ü ", "прошлая неделя"}) {
    const std::string once = FoldSearchText(text);
    EXPECT_EQ(FoldSearchText(once), once) << text;
  }
}

}  // namespace
}  // namespace zuvi::searchmatcher
