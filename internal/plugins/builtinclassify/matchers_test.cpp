#include "internal/plugins/builtinclassify/matchers.h"

#include <string>

#include <gtest/gtest.h>

namespace zuvi::builtinclassify {
namespace {

struct Case {
  std::string text;
  bool want;
};

TEST(MatchersTest, JSON) {
  const Case cases[] = {
      {R"(  {"ok":true}  )", true},
      {"[1,2]", true},
      {"42", false},
      {R"({"a":1,"a":2})", true},
      {"{", false},
      {"[1] [2]", false},
      {"\"str\"", false},
      {"{\"a\":\"\xff\"}", false},
  };
  for (const Case& c : cases) EXPECT_EQ(matchesJSON(c.text), c.want) << c.text;
}

TEST(MatchersTest, Table) {
  const Case cases[] = {
      {"A,B\n1,2", true},
      {"A,B\n", false},
      {"A,B\n1,2,3", false},
      {"A\tB\n1\t2\n", true},
      {"\xEF\xBB\xBF"
       "A,B\n1,2",
       true},
      {"A,B", false},
      {"A,B\n1,\"2\n", false},
      {"A\n1", false},
      {"A;B\n1;2", false},
  };
  for (const Case& c : cases) EXPECT_EQ(matchesTable(c.text), c.want) << c.text;
  EXPECT_FALSE(matchesTable(std::string("A,B\n1,2\0", 8)));
}

TEST(MatchersTest, IPv6) {
  const Case cases[] = {
      {"2001:db8::1", true},    {" 2001:db8::1\n", true},
      {"fe80::1%eth0", false},  {"::ffff:1.2.3.4", true},
      {"1.2.3.4", false},       {"[2001:db8::1]", false},
      {"2001:db8::/32", false}, {"::", true},
      {"gggg::1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(matchesIPv6(c.text), c.want) << c.text;
}

TEST(MatchersTest, Date) {
  const Case cases[] = {
      {"2028-02-29", true},   {"2027-02-29", false}, {"2000-02-29", true},  {"1900-02-29", false},
      {"2026-04-31", false},  {"2026-12-31", true},  {"2026-13-01", false}, {"2026-1-01", false},
      {" 2026-01-01 ", true}, {"2026-00-10", false}, {"2026-01-00", false}, {"20260101", false},
  };
  for (const Case& c : cases) EXPECT_EQ(matchesDate(c.text), c.want) << c.text;
}

TEST(MatchersTest, WholeTextRefusesAPrefix) {
  Matcher m = wholeText(matchesDate);
  EXPECT_TRUE(m("2028-02-29", true));
  EXPECT_FALSE(m("2028-02-29", false));
  EXPECT_TRUE(matchesEmail("mail a@example.com now", false));
  EXPECT_FALSE(matchesEmail("mail a@example.com", false));
}

TEST(MatchersTest, EveryExampleIsAcceptedByItsRule) {
  auto rules =
      selectRules({}, {"builtin:json", "builtin:table_text", "builtin:ipv6", "builtin:date"});
  ASSERT_TRUE(rules);
  ASSERT_EQ(rules->size(), 5u);
  for (const selectableRule& r : *rules) EXPECT_TRUE(r.match(r.rule.Example, true)) << r.rule.Tag;
}

}  // namespace
}  // namespace zuvi::builtinclassify
