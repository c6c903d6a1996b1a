#include "gui/system_languages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuvi::gui {
namespace {

TEST(SystemLanguagesTest, LocaleVariablesGiveTagsInPreferenceOrder) {
  struct Case {
    const char* name;
    LocaleVariables vars;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"nothing set", {}, {}},
      {"LANG alone", {.lang = "zh_CN.UTF-8"}, {"zh-CN"}},
      {"modifier dropped", {.lang = "de_DE@euro"}, {"de-DE"}},
      {"LC_MESSAGES over LANG", {.lc_messages = "ja_JP.UTF-8", .lang = "en_US.UTF-8"}, {"ja-JP"}},
      {"LC_ALL over both",
       {.lc_all = "ru_RU.UTF-8", .lc_messages = "ja_JP", .lang = "en_US"},
       {"ru-RU"}},
      {"LANGUAGE list first",
       {.language = "pt_BR:fr:pt_BR:", .lang = "en_US.UTF-8"},
       {"pt-BR", "fr"}},
      {"LANGUAGE ignored under C", {.language = "de:fr", .lang = "C"}, {}},
      {"LANGUAGE ignored under C.UTF-8", {.language = "de", .lc_all = "C.UTF-8"}, {}},
      {"LANGUAGE ignored without a locale", {.language = "de"}, {}},
      {"POSIX names no language", {.lang = "POSIX"}, {}},
      {"a LANGUAGE of only C falls back to the locale", {.language = "C", .lang = "en_GB"},
       {"en-GB"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PreferredLanguagesFrom(c.vars), c.want);
  }
}

}  // namespace
}  // namespace zuvi::gui
