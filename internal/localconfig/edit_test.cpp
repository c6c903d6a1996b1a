// A change written into the file's own text sets only what it touched: the defaults the file
// leaves out stay out, the keys the file sets stay.
#include "internal/localconfig/edit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "internal/localconfig/parse.h"
#include "internal/localconfig/template.h"
#include "internal/localconfig/toml_read.h"

namespace zuvi::config {
namespace {

// Every key the text sets, dotted, in the order the tree holds them.
std::vector<std::string> Keys(std::string_view text) {
  base::Result<toml::table> t = ReadToml(text);
  EXPECT_TRUE(t.has_value()) << text;
  std::vector<std::string> out;
  std::function<void(const toml::table&, const std::string&)> walk =
      [&](const toml::table& table, const std::string& prefix) {
        for (const auto& [k, node] : table) {
          const std::string key = prefix + std::string(k.str());
          if (const toml::table* sub = node.as_table()) {
            walk(*sub, key + ".");
          } else {
            out.push_back(key);
          }
        }
      };
  if (t) walk(*t, "");
  std::sort(out.begin(), out.end());
  return out;
}

TEST(EditText, SetsOnlyTheKeysTheChangeTouched) {
  struct Case {
    const char* name;
    std::string file;
    std::function<void(Config&)> change;
    std::vector<std::string> keys;  // what the text sets afterwards
  };
  const Case cases[] = {
      {"the commented template, a language chosen",
       std::string(kTemplate),
       [](Config& c) { c.desktop.language = "de"; },
       {"desktop.language"}},
      {"the file's own keys are kept",
       "device_name = \"laptop\"\n[telemetry]\nenabled = false\n",
       [](Config& c) { c.desktop.language = "de"; },
       {"desktop.language", "device_name", "telemetry.enabled"}},
      {"a key set back to the default is removed, with its emptied table",
       "device_name = \"laptop\"\n[desktop]\nlanguage = \"de\"\n",
       [](Config& c) { c.desktop.language.clear(); },
       {"device_name"}},
      {"a list is set whole",
       "[plugins]\nlua = [\"a\"]\n",
       [](Config& c) {
         c.plugins.lua = {"a", "b"};
       },
       {"plugins.lua"}},
      {"nothing changed", "device_name = \"laptop\"\n", [](Config&) {}, {"device_name"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<ParseResult> in_force = ParseWithMeta(c.file);
    ASSERT_TRUE(in_force.has_value()) << in_force.error().message();
    Config after = in_force->config;
    c.change(after);
    base::Result<std::string> text = EditText(c.file, in_force->config, after);
    ASSERT_TRUE(text.has_value()) << text.error().message();
    EXPECT_EQ(Keys(*text), c.keys) << *text;
    base::Result<ParseResult> read = ParseWithMeta(*text);
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_EQ(read->config, after) << "the text reads as the changed configuration";
  }
}

// The text is laid out as our own writer lays out a file: values, then the sub-tables under their
// headers, two spaces a level.
TEST(EditText, WritesTheLayoutOfOurWriter) {
  Config after = Default();
  after.desktop.language = "de";
  after.desktop.tag_colors["work tag"] = "green";
  after.plugins.lua = {"a", "b"};
  base::Result<std::string> text = EditText("device_name = \"laptop\"\n", Default(), after);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            "device_name = \"laptop\"\n"
            "\n[desktop]\n"
            "  language = \"de\"\n"
            "\n  [desktop.tag_colors]\n"
            "    \"work tag\" = \"green\"\n"
            "\n[plugins]\n"
            "  lua = [\"a\", \"b\"]\n");
}

TEST(EditText, KeepsTheStoredKeyUnlessAskedToClearIt) {
  const std::string file = "[sync.relay]\nurl = \"https://relay.example\"\naccess_key = \"k1\"\n";
  base::Result<ParseResult> in_force = ParseWithMeta(file);
  ASSERT_TRUE(in_force.has_value());
  // The configuration in force is reported without its key.
  Config before = in_force->config;
  before.sync.relay.access_key.clear();
  Config after = before;
  after.desktop.color_mode = "dark";
  base::Result<std::string> kept = EditText(file, before, after);
  ASSERT_TRUE(kept.has_value());
  base::Result<ParseResult> read = ParseWithMeta(*kept);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->config.sync.relay.access_key, "k1");
  base::Result<std::string> cleared = EditText(file, before, before, {.clear_access_key = true});
  ASSERT_TRUE(cleared.has_value());
  read = ParseWithMeta(*cleared);
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(read->has_access_key);
  EXPECT_EQ(read->config.sync.relay.access_key, "");
}

TEST(EditText, AFileThatIsNotTomlIsRefused) {
  base::Result<std::string> text = EditText("device_name = \n", Default(), Default());
  ASSERT_FALSE(text.has_value());
  EXPECT_NE(text.error().message().find("toml: line 1"), std::string::npos)
      << text.error().message();
}

}  // namespace
}  // namespace zuvi::config
