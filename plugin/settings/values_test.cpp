#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "plugin/settings/settings.h"
#include "plugin/settings/values.h"

namespace zuvi::plugin::settings {
namespace {

using base::json::Value;

// The node of property "f" in a schema holding only it.
Schema Node(std::string_view node) {
  base::Result<Definition> def = Parse(fmt::format(
      R"({{"$schema":"https://json-schema.org/draft/2020-12/schema","x-zuvi-settings-version":1,)"
      R"("type":"object","additionalProperties":false,"properties":{{"f":{}}}}})",
      node));
  EXPECT_TRUE(def.has_value()) << node << ": " << def.error().message();
  return def.has_value() ? def->root.properties.at("f") : Schema{};
}

// The value read leniently, so that texts the strict reader refuses still reach ValidateField.
Value Read(std::string_view text) {
  base::Result<Value> v = base::json::Parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.has_value() ? *v : Value();
}

struct ValueCase {
  std::string name;
  std::string node;
  std::string value;
  std::string code;  // empty: accepted
  std::string path;
};

constexpr std::string_view kObject =
    R"({"type":"object","additionalProperties":false,"required":["a"],)"
    R"("properties":{"a":{"type":"integer"},"b":{"type":"string"}}})";

TEST(ValidateFieldTest, ValuesAcceptedAndRefused) {
  const std::string integer = R"({"type":"integer"})";
  const std::string number_1_10 = R"({"type":"number","minimum":1,"maximum":10})";
  const std::string object(kObject);
  const ValueCase cases[] = {
      {"null for an integer", integer, "null", "type", ""},
      {"null for a string", R"({"type":"string"})", "null", "type", ""},
      {"digit in a string", integer, R"("5")", "type", ""},
      {"fraction for an integer", integer, "5.5", "type", ""},
      {"exponent form of a whole number", integer, "1e2", "", ""},
      {"whole number with a point", integer, "3.0", "", ""},
      {"largest safe integer", integer, "9007199254740991", "", ""},
      {"past the safe range", integer, "9007199254740992", "range", ""},
      {"negative past the safe range", R"({"type":"number"})", "-9007199254740992", "range", ""},
      {"minimum is inclusive", number_1_10, "1", "", ""},
      {"maximum is inclusive", number_1_10, "10", "", ""},
      {"below the minimum", number_1_10, "0", "range", ""},
      {"above the maximum", number_1_10, "10.5", "range", ""},
      {"non-portable number", R"({"type":"number"})", "0.10000000000000001", "invalid_json", ""},
      {"three characters, one outside ASCII", R"({"type":"string","maxLength":3})", R"("añb")", "",
       ""},
      {"too long", R"({"type":"string","maxLength":3})", R"("abcd")", "length", ""},
      {"too short", R"({"type":"string","minLength":2})", R"("a")", "length", ""},
      {"boolean", R"({"type":"boolean"})", "false", "", ""},
      {"number for a boolean", R"({"type":"boolean"})", "1", "type", ""},
      {"object", object, R"({"a":1,"b":"x"})", "", ""},
      {"undeclared member", object, R"({"a":1,"z":true})", "unknown_property", ""},
      {"undeclared member and a missing required one", object, R"({"z":true})", "unknown_property",
       ""},
      {"missing required member", object, R"({"b":"x"})", "required", "/a"},
      {"bad member", object, R"({"a":"1"})", "type", "/a"},
      {"array for an object", object, "[]", "type", ""},
      {"too many elements", R"({"type":"array","items":{"type":"integer"},"maxItems":2})",
       "[1,2,3]", "items", ""},
      {"too few elements", R"({"type":"array","items":{"type":"integer"},"minItems":1})", "[]",
       "items", ""},
      {"bad third element", R"({"type":"array","items":{"type":"integer"}})", R"([1,2,"x"])",
       "type", "/2"},
      {"enum matches by number value", R"({"type":"integer","enum":[1,2]})", "1.0", "", ""},
      {"not an enum value", R"({"type":"integer","enum":[1,2]})", "3", "enum", ""},
      {"enum strings keep letter case", R"({"type":"string","enum":["abc"]})", R"("ABC")", "enum",
       ""},
      {"enum of array items", R"({"type":"array","items":{"type":"string","enum":["a","b"]}})",
       R"(["a","c"])", "enum", "/1"},
  };
  for (const ValueCase& c : cases) {
    const Schema node = Node(c.node);
    base::Status st = ValidateField(node, Read(c.value));
    if (c.code.empty()) {
      EXPECT_TRUE(st.has_value()) << c.name << ": " << st.error().message();
      continue;
    }
    ASSERT_FALSE(st.has_value()) << c.name;
    const Error* e = AsSettings(st.error());
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_EQ(e->code, c.code) << c.name;
    EXPECT_EQ(e->path, c.path) << c.name;
  }
}

TEST(ValidateFieldTest, BinaryNumbers) {
  const Schema node = Node(R"({"type":"number","maximum":10})");
  EXPECT_TRUE(ValidateField(node, 0.5).has_value());
  EXPECT_EQ(CodeOf(ValidateField(node, 11.0).error()), "range");
  EXPECT_EQ(CodeOf(ValidateField(node, std::nan("")).error()), "invalid_json");
  EXPECT_EQ(CodeOf(ValidateField(node, std::numeric_limits<double>::infinity()).error()),
            "invalid_json");
}

TEST(ValidateFieldTest, PathsOfNestedFaults) {
  // The root of a real schema: paths are relative to the value, escaped, and the first fault in
  // name order wins.
  base::Result<Definition> def = Parse(
      R"({"$schema":"https://json-schema.org/draft/2020-12/schema","x-zuvi-settings-version":1,)"
      R"("type":"object","additionalProperties":false,"required":["name"],)"
      R"("properties":{"name":{"type":"string"},"a/b":{"type":"object","additionalProperties":false,)"
      R"("properties":{"n~":{"type":"integer"}}}}})");
  ASSERT_TRUE(def.has_value()) << def.error().message();
  struct PathCase {
    const char* value;
    const char* code;
    const char* path;
  };
  const PathCase cases[] = {
      {R"({"a/b":{"n~":1}})", "required", "/name"},
      {R"({"name":"x","a/b":{"n~":"1"}})", "type", "/a~1b/n~0"},
      {R"({"name":1,"a/b":{"n~":"1"}})", "type", "/a~1b/n~0"},
      {R"({"name":"x","extra":1})", "unknown_property", ""},
  };
  for (const PathCase& c : cases) {
    base::Status st = ValidateField(def->root, Read(c.value));
    ASSERT_FALSE(st.has_value()) << c.value;
    EXPECT_EQ(AsSettings(st.error())->code, c.code) << c.value;
    EXPECT_EQ(AsSettings(st.error())->path, c.path) << c.value;
  }
}

TEST(ValidateFieldTest, RefusesValuesTheStoredDocumentCouldNotHold) {
  const Schema node = Node(R"({"type":"string"})");
  EXPECT_EQ(CodeOf(ValidateField(node, Value::String(std::string(65535, 's'))).error()),
            "invalid_json");
  // The innermost array lies 33 levels below the top.
  const std::string deep = std::string(34, '[') + std::string(34, ']');
  const Schema list = Node(R"({"type":"array","items":{"type":"string"}})");
  EXPECT_EQ(CodeOf(ValidateField(list, Read(deep)).error()), "invalid_json");
}

TEST(DecodeValuesTest, Documents) {
  struct DocCase {
    std::string name;
    std::string text;
    std::string code;  // empty: accepted
  };
  const std::string at_limit = R"({"a":")" + std::string(65536 - 8, 'x') + "\"}";
  const DocCase cases[] = {
      {"empty object", "{}", ""},
      {"exactly 65536 bytes", at_limit, ""},
      {"65537 bytes", at_limit + " ", "invalid_json"},
      {"member name twice", R"({"a":1,"a":1})", "invalid_json"},
      {"trailing text", "{} x", "invalid_json"},
      {"33 levels", R"({"a":)" + std::string(33, '[') + std::string(33, ']') + "}", "invalid_json"},
      {"32 levels", R"({"a":)" + std::string(32, '[') + std::string(32, ']') + "}", ""},
      {"invalid UTF-8", "{\"a\":\"\xfe\"}", "invalid_json"},
      {"array", "[]", "type"},
      {"string", R"("x")", "type"},
  };
  for (const DocCase& c : cases) {
    auto values = DecodeValues(c.text);
    if (c.code.empty()) {
      EXPECT_TRUE(values.has_value()) << c.name;
      continue;
    }
    ASSERT_FALSE(values.has_value()) << c.name;
    EXPECT_EQ(AsSettings(values.error())->code, c.code) << c.name;
    EXPECT_EQ(AsSettings(values.error())->path, "") << c.name;
    EXPECT_EQ(values.error().message(), "settings: " + c.code + " at ") << c.name;
  }
}

TEST(DecodeValuesTest, KeepsNumberTextsAndNesting) {
  auto values = DecodeValues(R"({"n":1.50,"m":{"k":[1e2]}})");
  ASSERT_TRUE(values.has_value());
  EXPECT_EQ(values->at("n").number_text(), "1.50");
  EXPECT_EQ(values->at("m").Find("k")->items()[0].number_text(), "1e2");
  EXPECT_TRUE(DecodeValues("{}")->empty());
}

TEST(FillDefaultsTest, WritesIntegersPlainAndAddsMissingDefaults) {
  const Schema node =
      Node(R"({"type":"object","additionalProperties":false,"properties":{)"
           R"("i":{"type":"integer"},"n":{"type":"number"},"d":{"type":"integer","default":2.0},)"
           R"("l":{"type":"array","items":{"type":"integer"}}}})");
  Value value = Read(R"({"i":1e2,"n":1.0,"l":[3.0]})");
  ASSERT_TRUE(FillDefaults(value, node).has_value());
  EXPECT_EQ(value.ToJson(), R"({"i":100,"n":1.0,"l":[3],"d":2})");
}

}  // namespace
}  // namespace zuvi::plugin::settings
