#include "engine/plugins/config_digest.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "engine/core/error.h"

namespace zuvi::engine::plugins {
namespace {

namespace json = base::json;

plugin::Config ConfigOf(std::string_view text) {
  auto doc = json::Parse(text);
  EXPECT_TRUE(doc) << text;
  plugin::Config c;
  if (!doc) return c;
  for (const json::Value::Member& m : doc->members()) c[m.key] = m.value;
  return c;
}

std::string Canonical(std::string_view text) {
  auto out = CanonicalConfigJSON(ConfigOf(text));
  EXPECT_TRUE(out);
  return out ? *out : "";
}

TEST(ConfigDigestTest, CanonicalForms) {
  const struct {
    std::string in, out;
  } cases[] = {
      {R"({})", "null"},
      {R"({"b": 1, "a": {"z": [1, 2.50, 1e2], "y": null}})",
       R"({"a":{"y":null,"z":[1,2.5,100]},"b":1})"},
      {R"({"t": "<a href='x'>&</a>"})", R"({"t":"\u003ca href='x'\u003e\u0026\u003c/a\u003e"})"},
      {R"({"t": "line\u2028sep\u2029"})", R"({"t":"line\u2028sep\u2029"})"},
      {R"({"t": "tab\tquote\"back\\"})", R"({"t":"tab\tquote\"back\\"})"},
      {R"({"n": -0.0, "m": 1.0, "big": 12345678901234567890})",
       R"({"big":12345678901234567890,"m":1,"n":0})"},
      {R"({"d": {"k": 1, "k": 2}})", R"({"d":{"k":2}})"},
      {R"({"f": 0.1, "g": 1e-7, "h": true})", R"({"f":0.1,"g":1e-7,"h":true})"},
      {R"({"e": 1e20, "f": 1e21, "g": 0.000001, "h": 2.5e-300})",
       R"({"e":100000000000000000000,"f":1e+21,"g":0.000001,"h":2.5e-300})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Canonical(c.in), c.out) << c.in;
    // The canonical text read back is its own canonical form.
    if (c.out != "null") {
      EXPECT_EQ(Canonical(c.out), c.out) << c.out;
    }
  }
}

TEST(ConfigDigestTest, InvalidUTF8BecomesReplacement) {
  plugin::Config c;
  c["s"] = json::Value::String(
      "a\xFF"
      "b");
  auto out = CanonicalConfigJSON(c);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, R"({"s":"a\ufffdb"})");
}

TEST(ConfigDigestTest, SameConfigurationSameDigestAcrossWriteAndRead) {
  const plugin::Config original =
      ConfigOf(R"({"url": "https://x.test/?a=1&b=<2>", "limits": {"max": 10, "min": 1.50},
                   "tags": ["a", "b"], "on": true})");
  auto first = BackendInstanceBinding("zuvi.cloud", "zuvi.cloud", original);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->ConfigHash.size(), 64u);
  EXPECT_EQ(first->ID, "zuvi.cloud");
  EXPECT_EQ(first->Implementation, "zuvi.cloud");

  // Written out as the configuration file would be, read back and digested again.
  json::Value doc = json::Value::Object({});
  for (const auto& [k, v] : original) doc.mutable_members().push_back({k, v});
  const plugin::Config reread = ConfigOf(doc.ToJson());
  auto second = BackendInstanceBinding("zuvi.cloud", "zuvi.cloud", reread);
  ASSERT_TRUE(second);
  EXPECT_EQ(first->ConfigHash, second->ConfigHash);

  // Key order and number spelling do not matter; a value does.
  auto reordered = BackendInstanceBinding(
      "zuvi.cloud", "zuvi.cloud",
      ConfigOf(R"({"on": true, "tags": ["a", "b"], "limits": {"min": 1.5, "max": 1e1},
                   "url": "https://x.test/?a=1&b=<2>"})"));
  ASSERT_TRUE(reordered);
  EXPECT_EQ(first->ConfigHash, reordered->ConfigHash);
  plugin::Config changed = original;
  changed["on"] = json::Value::Bool(false);
  auto other = BackendInstanceBinding("zuvi.cloud", "zuvi.cloud", changed);
  ASSERT_TRUE(other);
  EXPECT_NE(first->ConfigHash, other->ConfigHash);
}

TEST(ConfigDigestTest, UnencodableConfigurationIsRefused) {
  plugin::Config c;
  c["n"] = json::Value::Number("1e999");
  auto b = BackendInstanceBinding("zuvi.cloud", "zuvi.cloud", c);
  ASSERT_FALSE(b);
  EXPECT_EQ(ErrorOf(b.error()).code, codes::kInvalidArgument);
  EXPECT_EQ(ErrorOf(b.error()).message,
            "plugin \"zuvi.cloud\": configuration must contain JSON values");
}

}  // namespace
}  // namespace zuvi::engine::plugins
