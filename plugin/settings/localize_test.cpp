#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/settings/settings.h"

namespace zuvi::plugin::settings {
namespace {

TEST(ValidLanguageTest, Tags) {
  struct Case {
    std::string_view tag;
    bool valid;
  };
  const Case cases[] = {
      {"en", true},
      {"zh-CN", true},
      {"ZH-cn", true},
      {"pt-BR", true},
      {"zh-Hant-TW", true},
      {"sgn-ab-12345678-x1", true},
      {"zh_CN", false},
      {"e", false},
      {"english", false},
      {"", false},
      {"en-", false},
      {"en-a", false},
      {"en-123456789", false},
      {"aa-bb-cc-dd-ee", false},
      {"-en", false},
      {"e1", false},
      {"en--us", false},
      {"en-US ", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ValidLanguage(c.tag), c.valid) << c.tag;
}

TEST(ValidTextTest, LengthInCharactersAndNoControls) {
  struct Case {
    std::string name;
    std::string text;
    size_t max;
    bool valid;
  };
  const Case cases[] = {
      {"empty", "", 0, true},
      {"256 characters", std::string(256, 't'), 256, true},
      {"257 characters", std::string(257, 't'), 256, false},
      {"multi-byte characters count once", "名称名称", 4, true},
      {"tab", "a\tb", 256, false},
      {"line break", "a\nb", 256, false},
      {"DEL", "a\x7f", 256, false},
      {"C1 control", "a\xc2\x85", 256, false},
      {"invalid UTF-8", "a\xff", 256, false},
  };
  for (const Case& c : cases) EXPECT_EQ(ValidText(c.text, c.max), c.valid) << c.name;
}

TEST(LanguageChainTest, TagThenPrimarySubtag) {
  struct Case {
    std::string_view tag;
    std::vector<std::string_view> chain;
  };
  const Case cases[] = {
      {"", {}},
      {"en", {"en"}},
      {"pt-BR", {"pt-BR", "pt"}},
      {"zh-Hant-TW", {"zh-Hant-TW", "zh"}},
      {"-en", {"-en"}},
      {"EN-us", {"EN-us", "EN"}},
  };
  for (const Case& c : cases) EXPECT_EQ(LanguageChain(c.tag), c.chain) << c.tag;
}

Schema Translated() {
  Schema node;
  node.title = "Name";
  node.description = "Who you are";
  node.ui = UI{};
  node.ui->group = "General";
  node.ui->option_labels = {"A", "B"};
  node.ui->i18n["zh-CN"] =
      UIText{.title = "名字", .description = "", .group = "", .option_labels = {}};
  node.ui->i18n["zh"] =
      UIText{.title = "名称", .description = "你是谁", .group = "常规", .option_labels = {}};
  node.ui->i18n["en"] =
      UIText{.title = "", .description = "", .group = "", .option_labels = {"a", "b"}};
  return node;
}

TEST(LocalizedTest, EachTextFromTheMostSpecificTagThatHasIt) {
  const Schema node = Translated();
  struct Case {
    std::string_view tag;
    Text want;
  };
  const Case cases[] = {
      {"zh-CN", {"名字", "你是谁", "常规", {"A", "B"}}},
      {"zh-TW", {"名称", "你是谁", "常规", {"A", "B"}}},
      {"ZH-cn", {"名字", "你是谁", "常规", {"A", "B"}}},
      {"EN", {"Name", "Who you are", "General", {"a", "b"}}},
      {"fr", {"Name", "Who you are", "General", {"A", "B"}}},
      {"", {"Name", "Who you are", "General", {"A", "B"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(node.Localized(c.tag), c.want) << c.tag;
}

TEST(LocalizedTest, WithoutHintsOnlyTheNodesOwnTexts) {
  Schema node;
  node.title = "Name";
  node.description = "Who";
  EXPECT_EQ(node.Localized("zh-CN"), (Text{"Name", "Who", "", {}}));
}

struct Listing {
  std::string name;
  std::string summary;
};

TEST(PickTest, WholeEntryOfTheFirstMatchingTag) {
  const std::map<std::string, Listing> both = {{"pt", {"Nome", "Resumo"}}, {"en", {"Name", ""}}};
  const Listing* got = Pick(both, "pt-BR");
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->name, "Nome");

  const std::map<std::string, Listing> english = {{"en", {"Name", "Summary"}}};
  EXPECT_EQ(Pick(english, "pt-BR"), nullptr);
  EXPECT_EQ(Pick(english, ""), nullptr);

  const std::map<std::string, Listing> regional = {{"pt-BR", {"Nome BR", ""}},
                                                   {"pt", {"Nome", "x"}}};
  got = Pick(regional, "PT-br");
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->name, "Nome BR");
  EXPECT_EQ(got->summary, "");  // taken whole: no fall-back per member
}

}  // namespace
}  // namespace zuvi::plugin::settings
