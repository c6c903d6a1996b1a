// Keys of any depth or length never reach the parser's recursion: every reading of TOML text
// refuses them with the line they stand on, and ordinary text with dots in its values still reads.
#include "internal/localconfig/toml_read.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/localconfig/manager.h"
#include "internal/localconfig/parse.h"

namespace zuvi::config {
namespace {

// "a.a.a...": a dotted key of n parts.
std::string Dotted(size_t n) {
  std::string key = "a";
  for (size_t i = 1; i < n; ++i) key += ".a";
  return key;
}

TEST(TomlReadTest, RefusesKeysPastTheBoundsWithTheirLine) {
  const std::string deep = Dotted(30'000);
  struct Case {
    std::string name;
    std::string text;
    std::string message;
  } cases[] = {
      {"dotted key", "[desktop]\ncolor_mode = \"dark\"\n" + deep + " = 1\n",
       "toml: line 3: key has more than 64 parts"},
      {"table header", "# first\n[" + deep + "]\n", "toml: line 2: key has more than 64 parts"},
      {"array of tables", "[[" + deep + "]]\n", "toml: line 1: key has more than 64 parts"},
      {"quoted parts", "\"x\".'y'." + deep + " = 1\n", "toml: line 1: key has more than 64 parts"},
      {"inline table", "t = { b = 1, " + deep + " = 2 }\n",
       "toml: line 1: key has more than 64 parts"},
      {"after a multi-line string", "s = \"\"\"\none\ntwo\"\"\"\n" + deep + " = 1\n",
       "toml: line 4: key has more than 64 parts"},
      {"long quoted key", "\"" + std::string(5000, 'k') + "\" = 1\n",
       "toml: line 1: key is longer than 4096 bytes"},
      {"just past the part bound", Dotted(kMaxTomlKeyParts + 1) + " = 1\n",
       "toml: line 1: key has more than 64 parts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<toml::table> t = ReadToml(c.text);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().message(), c.message);
  }
}

TEST(TomlReadTest, ReadsValuesWithDotsAndKeysWithinTheBounds) {
  const std::string many_dots(10'000, '.');
  struct Case {
    std::string name;
    std::string text;
  } cases[] = {
      {"key at the part bound", Dotted(kMaxTomlKeyParts) + " = 1\n"},
      {"dots in strings", "s = \"" + many_dots + "\"\nl = '" + many_dots + "'\n"},
      {"dots in multi-line strings",
       "m = \"\"\"\n" + many_dots + "\n\"\"\"\nn = '''" + many_dots + "'''\n"},
      {"floats and dates", "f = [1.5, 2.25, 3e2]\nd = 1979-05-27T07:32:00.999Z\n"},
      {"quoted key with dots", "\"" + many_dots.substr(0, 4000) + "\" = true\n"},
      {"comment with dots", "# " + many_dots + "\nx = 1\n"},
      {"string with escaped quote", "s = \"a\\\"." + many_dots + "\"\n"},
      {"array of inline tables", "a = [{x.y = 1}, {z = 2},\n {w = 3}]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<toml::table> t = ReadToml(c.text);
    EXPECT_TRUE(t) << t.error().message();
  }
}

// The configuration's own readings go through the same bound.
TEST(TomlReadTest, TheConfigurationReadingsRefuseADeepKey) {
  const std::string deep = Dotted(30'000);
  base::Result<ParseResult> parsed = ParseWithMeta("[desktop]\n" + deep + " = 1\n");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message(), "toml: line 2: key has more than 64 parts");

  base::Result<std::string> set = Set(deep, "1", Default());
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message(), "unknown configuration key");
}

}  // namespace
}  // namespace zuvi::config
