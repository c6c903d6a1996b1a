#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/plugins/builtinclassify/builtinclassify.h"

namespace zuvi::builtinclassify {
namespace {

std::string NewError(const std::vector<Rule>& rules, const std::vector<std::string>& disabled = {},
                     const std::vector<std::string>& optional = {}) {
  auto p = New(rules, disabled, optional);
  return p ? "" : p.error().message();
}

TEST(NewTest, Defaults) {
  auto p = New({}, {}, {});
  ASSERT_TRUE(p);
  EXPECT_EQ((*p)->defaults().size(), 5u);
  ASSERT_EQ((*p)->selected().size(), 1u);
  EXPECT_EQ((*p)->selected()[0].rule.Tag, "builtin:email");
  EXPECT_EQ(DefaultTags(),
            (std::vector<std::string>{"builtin:color", "builtin:version", "builtin:uuid",
                                      "builtin:ipv4", "builtin:path"}));
  auto selectable = SelectableRules();
  ASSERT_EQ(selectable.size(), 5u);
  EXPECT_TRUE(selectable[0].DefaultEnabled);
  for (size_t i = 1; i < 5; ++i) EXPECT_FALSE(selectable[i].DefaultEnabled);
}

TEST(NewTest, ValidationMessages) {
  std::vector<Rule> sixteen(16, Rule{"x", "t"});
  std::vector<Rule> seventeen(17, Rule{"x", "t"});
  struct Case {
    std::vector<Rule> rules;
    std::vector<std::string> disabled, optional;
    std::string want;
  };
  const Case cases[] = {
      {sixteen, {}, {}, ""},
      {seventeen, {}, {}, "at most 16 classification rules are allowed"},
      {{{"x", std::string(64, 't')}}, {}, {}, ""},
      {{{"x", std::string(65, 't')}},
       {},
       {},
       "classification rule 1: tag must contain 1 to 64 UTF-8 bytes"},
      {{{"x", "ok"}, {"x", "   "}},
       {},
       {},
       "classification rule 2: tag must contain 1 to 64 UTF-8 bytes"},
      {{{"x", "\xff"}}, {}, {}, "classification rule 1: tag must contain 1 to 64 UTF-8 bytes"},
      {{{std::string(1024, 'a'), "t"}}, {}, {}, ""},
      {{{std::string(1025, 'a'), "t"}},
       {},
       {},
       "classification rule 1: pattern must contain 1 to 1024 bytes"},
      {{{"", "t"}}, {}, {}, "classification rule 1: pattern must contain 1 to 1024 bytes"},
      {{{"(", "t"}}, {}, {}, "classification rule 1: invalid regular expression"},
      {{}, {"builtin:email"}, {}, ""},
      {{}, {"builtin:json"}, {}, "unknown default classification tag at position 1"},
      {{},
       {"builtin:uuid", "builtin:uuid"},
       {},
       "duplicate default classification tag at position 2"},
      {{}, {}, {"builtin:email"}, "unknown optional classification tag at position 1"},
      {{},
       {},
       {"builtin:json", "builtin:json"},
       "duplicate optional classification tag at position 2"},
      // The disabled list is checked before the rules.
      {{{"(", "t"}}, {"nope"}, {}, "unknown default classification tag at position 1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NewError(c.rules, c.disabled, c.optional), c.want) << c.want;
  }
}

TEST(NewTest, TagKeptWithItsSpaces) {
  auto p = New({{"abc", "  my tag  "}}, {}, {});
  ASSERT_TRUE(p);
  EXPECT_EQ((*p)->rules()[0].tag, "  my tag  ");
}

TEST(NewTest, DisablingEmailTurnsItOff) {
  auto p = New({}, {"builtin:email", "builtin:path"}, {"builtin:date"});
  ASSERT_TRUE(p);
  EXPECT_EQ((*p)->defaults().size(), 4u);
  ASSERT_EQ((*p)->selected().size(), 1u);
  EXPECT_EQ((*p)->selected()[0].rule.Tag, "builtin:date");
}

}  // namespace
}  // namespace zuvi::builtinclassify
