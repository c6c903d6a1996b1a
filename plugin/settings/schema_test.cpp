#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "plugin/settings/settings.h"

namespace zuvi::plugin::settings {
namespace {

constexpr std::string_view kHead =
    R"("$schema":"https://json-schema.org/draft/2020-12/schema","x-zuvi-settings-version":1,)"
    R"("type":"object","additionalProperties":false)";

// A root object with the given members of "properties".
std::string Root(std::string_view properties) {
  return fmt::format(R"({{{},"properties":{{{}}}}})", kHead, properties);
}
// A root with the single property "f".
std::string Field(std::string_view node) { return Root(fmt::format(R"("f":{})", node)); }

// n nested object properties named "a", the innermost holding a string.
std::string Deep(int n) {
  std::string node = R"({"type":"string"})";
  for (int i = 1; i < n; ++i) {
    node = fmt::format(
        R"({{"type":"object","additionalProperties":false,"properties":{{"a":{}}}}})", node);
  }
  return Root(fmt::format(R"("a":{})", node));
}

// The root and n string properties: n + 1 nodes.
std::string Wide(int n) {
  std::string properties;
  for (int i = 0; i < n; ++i) {
    if (i != 0) properties += ",";
    properties += fmt::format(R"("p{:03}":{{"type":"string"}})", i);
  }
  return Root(properties);
}

std::string Translations(int n) {
  std::string entries;
  for (int i = 0; i < n; ++i) {
    if (i != 0) entries += ",";
    entries += fmt::format(R"("l{}{}":{{"title":"t"}})", static_cast<char>('a' + i / 26),
                           static_cast<char>('a' + i % 26));
  }
  return Field(fmt::format(R"({{"type":"string","x-zuvi-ui":{{"i18n":{{{}}}}}}})", entries));
}

struct Case {
  std::string name;
  std::string document;
  std::string code;  // empty: accepted
  std::string path;
};

TEST(SchemaParseTest, SchemasAcceptedAndRefused) {
  const std::string dialect = "https://json-schema.org/draft/2020-12/schema";
  const std::string name128(128, 'n');
  const std::string name129(129, 'n');
  const Case cases[] = {
      // Accepted.
      {"empty root", Root(""), "", ""},
      {"every keyword",
       Root(R"("name":{"type":"string","title":"Name","description":"Who","minLength":1,)"
            R"("maxLength":64,"default":"me","x-zuvi-ui":{"widget":"input","order":2,)"
            R"("group":"General","i18n":{"zh-CN":{"title":"名称","group":"常规"}}}},)"
            R"("level":{"type":"integer","enum":[1,2,3],"default":2,"minimum":1,"maximum":3,)"
            R"("x-zuvi-ui":{"widget":"select","option_labels":["low","mid","high"]}},)"
            R"("ratio":{"type":"number","minimum":0.1,"maximum":1e2},)"
            R"("on":{"type":"boolean","default":true,"x-zuvi-ui":{"widget":"switch"}},)"
            R"("tags":{"type":"array","items":{"type":"string","maxLength":8},"minItems":0,)"
            R"("maxItems":4,"default":["a"],"x-zuvi-ui":{"widget":"list"}},)"
            R"("token":{"type":"string","writeOnly":true,"x-zuvi-ui":{"widget":"password"}},)"
            R"("box":{"type":"object","additionalProperties":false,"required":["x"],)"
            R"("properties":{"x":{"type":"integer","default":1.0}},"default":{},)"
            R"("x-zuvi-ui":{"widget":"group"}})"),
       "", ""},
      {"write-only without a widget", Field(R"({"type":"string","writeOnly":true})"), "", ""},
      {"null default counts as absent", Field(R"({"type":"string","default":null})"), "", ""},
      {"128-byte property name", Root("\"" + name128 + R"(":{"type":"string"})"), "", ""},
      {"512 nodes", Wide(511), "", ""},
      {"16 levels below the root", Deep(16), "", ""},
      {"16 translations", Translations(16), "", ""},
      {"largest safe maximum", Field(R"({"type":"integer","maximum":9007199254740991})"), "", ""},

      // Reading.
      {"not JSON", "{", "invalid_schema", ""},
      {"trailing content", Root("") + " {}", "invalid_schema", ""},
      {"duplicate key deep down", Field(R"({"type":"string","title":"a","title":"b"})"),
       "invalid_schema", ""},
      {"non-portable number", Field(R"({"type":"number","minimum":0.10000000000000001})"),
       "invalid_schema", ""},
      {"invalid UTF-8", Field("{\"type\":\"string\",\"title\":\"\xc3\"}"), "invalid_schema", ""},
      {"larger than 262144 bytes",
       Field(R"({"type":"string","description":")" + std::string(262144, 'd') + "\"}"),
       "invalid_schema", ""},
      {"document not an object", "[]", "invalid_schema", ""},
      {"canonical form past 262144 bytes",
       Field(R"({"type":"string","title":")" + std::string(50000, '<') + "\"}"), "invalid_schema",
       ""},

      // Keyword pre-check and decoding.
      {"$schema inside a property",
       Field(fmt::format(R"({{"$schema":"{}","type":"string"}})", dialect)), "invalid_schema", ""},
      {"version inside a property", Field(R"({"x-zuvi-settings-version":1,"type":"string"})"),
       "invalid_schema", ""},
      {"null member", Field(R"({"type":"string","title":null})"), "invalid_schema", ""},
      {"null translated title",
       Field(R"({"type":"string","x-zuvi-ui":{"i18n":{"en":{"title":null}}}})"), "invalid_schema",
       ""},
      {"null option label", Field(R"({"type":"string","x-zuvi-ui":{"option_labels":[null]}})"),
       "invalid_schema", ""},
      {"node not an object", Field("true"), "invalid_schema", ""},
      {"items not an object", Field(R"({"type":"array","items":"string"})"), "invalid_schema", ""},
      {"unknown keyword", Field(R"({"type":"string","format":"email"})"), "invalid_schema", ""},
      {"unknown UI member", Field(R"({"type":"string","x-zuvi-ui":{"color":"red"}})"),
       "invalid_schema", ""},
      {"keyword in another letter case", Field(R"({"type":"string","Title":"x"})"),
       "invalid_schema", ""},
      {"UI member in another letter case",
       Field(R"({"type":"string","x-zuvi-ui":{"i18n":{"en":{"Title":"x"}}}})"), "invalid_schema",
       ""},
      {"two spellings of one keyword", Field(R"({"type":"string","Type":"string"})"),
       "invalid_schema", ""},
      {"wrong JSON type", Field(R"({"type":"string","title":5})"), "invalid_schema", ""},

      // Root dialect.
      {"no $schema",
       R"({"x-zuvi-settings-version":1,"type":"object","additionalProperties":false})",
       "unsupported_schema", ""},
      {"$schema with an empty fragment",
       fmt::format(R"({{"$schema":"{}#","x-zuvi-settings-version":1,"type":"object",)"
                   R"("additionalProperties":false}})",
                   dialect),
       "unsupported_schema", ""},
      {"version 2",
       fmt::format(R"({{"$schema":"{}","x-zuvi-settings-version":2,"type":"object",)"
                   R"("additionalProperties":false}})",
                   dialect),
       "unsupported_schema", ""},
      {"array root",
       fmt::format(R"({{"$schema":"{}","x-zuvi-settings-version":1,"type":"array",)"
                   R"("items":{{"type":"string"}}}})",
                   dialect),
       "unsupported_schema", ""},

      // Node checks.
      {"root without additionalProperties",
       fmt::format(R"({{"$schema":"{}","x-zuvi-settings-version":1,"type":"object"}})", dialect),
       "invalid_schema", ""},
      {"object without additionalProperties", Field(R"({"type":"object"})"), "invalid_schema",
       "/f"},
      {"additionalProperties true", Field(R"({"type":"object","additionalProperties":true})"),
       "invalid_schema", "/f"},
      {"escaped path", Root(R"("a/b~c":{"type":"object"})"), "invalid_schema", "/a~1b~0c"},
      {"smallest name reported first",
       Root(R"("b":{"type":"string","minimum":1},"a":{"type":"null"})"), "unsupported_schema",
       "/a"},
      {"129-byte property name", Root("\"" + name129 + R"(":{"type":"string"})"), "invalid_schema",
       "/" + name129},
      {"empty property name", Root(R"("":{"type":"string"})"), "invalid_schema", "/"},
      {"type null", Field(R"({"type":"null"})"), "unsupported_schema", "/f"},
      {"no type", Field(R"({"title":"x"})"), "unsupported_schema", "/f"},
      {"minimum on a string", Field(R"({"type":"string","minimum":1})"), "invalid_schema", "/f"},
      {"properties on a string", Field(R"({"type":"string","properties":{"a":{"type":"string"}}})"),
       "invalid_schema", "/f"},
      {"minItems on a string", Field(R"({"type":"string","minItems":1})"), "invalid_schema", "/f"},
      {"writeOnly on a number", Field(R"({"type":"number","writeOnly":true})"), "invalid_schema",
       "/f"},
      {"array of objects",
       Field(R"({"type":"array","items":{"type":"object","additionalProperties":false}})"),
       "unsupported_schema", "/f"},
      {"array of arrays",
       Field(R"({"type":"array","items":{"type":"array","items":{"type":"string"}}})"),
       "unsupported_schema", "/f"},
      {"array with enum", Field(R"({"type":"array","items":{"type":"string"},"enum":[["a"]]})"),
       "unsupported_schema", "/f"},
      {"array without items", Field(R"({"type":"array"})"), "unsupported_schema", "/f"},
      {"fault inside items", Field(R"({"type":"array","items":{"type":"string","minimum":1}})"),
       "invalid_schema", "/f"},
      {"enum on an object", Field(R"({"type":"object","additionalProperties":false,"enum":[{}]})"),
       "invalid_schema", "/f"},
      {"required names an undeclared property",
       Field(R"({"type":"object","additionalProperties":false,"required":["x"]})"),
       "invalid_schema", "/f"},
      {"required twice",
       Field(R"({"type":"object","additionalProperties":false,"required":["x","x"],)"
             R"("properties":{"x":{"type":"string"}}})"),
       "invalid_schema", "/f"},
      {"513 nodes", Wide(512), "limit_exceeded", "/p511"},
      {"17 levels below the root", Deep(17), "limit_exceeded",
       "/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a"},
      {"maximum past the safe range", Field(R"({"type":"integer","maximum":9007199254740992})"),
       "invalid_schema", "/f"},
      {"minimum above maximum", Field(R"({"type":"integer","minimum":5,"maximum":4})"),
       "invalid_schema", "/f"},
      {"negative minLength", Field(R"({"type":"string","minLength":-1})"), "invalid_schema", "/f"},
      {"maxLength below minLength", Field(R"({"type":"string","minLength":3,"maxLength":2})"),
       "invalid_schema", "/f"},
      {"maxItems below minItems",
       Field(R"({"type":"array","items":{"type":"string"},"minItems":3,"maxItems":2})"),
       "invalid_schema", "/f"},
      {"write-only with a default", Field(R"({"type":"string","writeOnly":true,"default":"s"})"),
       "invalid_schema", "/f"},
      {"write-only with widget input",
       Field(R"({"type":"string","writeOnly":true,"x-zuvi-ui":{"widget":"input"}})"),
       "invalid_schema", "/f"},
      {"password on a plain string",
       Field(R"({"type":"string","x-zuvi-ui":{"widget":"password"}})"), "invalid_schema", "/f"},
      {"duplicate enum values", Field(R"({"type":"number","enum":[1,1.0]})"), "invalid_schema",
       "/f"},
      {"empty enum", Field(R"({"type":"string","enum":[]})"), "invalid_schema", "/f"},
      {"enum value out of range", Field(R"({"type":"integer","minimum":1,"enum":[0,1]})"),
       "invalid_schema", "/f"},
      {"enum value of the wrong type", Field(R"({"type":"string","enum":["a",1]})"),
       "invalid_schema", "/f"},
      {"enum on a write-only node", Field(R"({"type":"string","writeOnly":true,"enum":["a"]})"),
       "invalid_schema", "/f"},
      {"select without enum", Field(R"({"type":"string","x-zuvi-ui":{"widget":"select"}})"),
       "invalid_schema", "/f"},
      {"enum with widget input",
       Field(R"({"type":"string","enum":["a"],"x-zuvi-ui":{"widget":"input"}})"), "invalid_schema",
       "/f"},
      {"unknown widget", Field(R"({"type":"string","x-zuvi-ui":{"widget":"slider"}})"),
       "invalid_schema", "/f"},
      {"switch on a string", Field(R"({"type":"string","x-zuvi-ui":{"widget":"switch"}})"),
       "invalid_schema", "/f"},
      {"two labels for three values",
       Field(R"({"type":"string","enum":["a","b","c"],"x-zuvi-ui":{"option_labels":["A","B"]}})"),
       "invalid_schema", "/f"},
      {"translated labels of the wrong count",
       Field(R"({"type":"string","enum":["a","b"],)"
             R"("x-zuvi-ui":{"i18n":{"en":{"option_labels":["A"]}}}})"),
       "invalid_schema", "/f"},
      {"line break in a translated description",
       Field(R"({"type":"string","x-zuvi-ui":{"i18n":{"en":{"description":"a\nb"}}}})"),
       "invalid_schema", "/f"},
      {"translated title of 257 characters",
       Field(R"({"type":"string","x-zuvi-ui":{"i18n":{"en":{"title":")" + std::string(257, 't') +
             "\"}}}}"),
       "invalid_schema", "/f"},
      {"17 translations", Translations(17), "invalid_schema", "/f"},
      {"null translation", Field(R"({"type":"string","x-zuvi-ui":{"i18n":{"en":null}}})"),
       "invalid_schema", "/f"},
      {"translation key of seven letters",
       Field(R"({"type":"string","x-zuvi-ui":{"i18n":{"english":{"title":"t"}}}})"),
       "invalid_schema", "/f"},

      // Defaults.
      {"default of the wrong type", Field(R"({"type":"integer","default":"1"})"), "invalid_schema",
       "/f"},
      {"default outside the bounds", Field(R"({"type":"string","maxLength":1,"default":"ab"})"),
       "invalid_schema", "/f"},
      {"default missing a required member without a default",
       Field(R"({"type":"object","additionalProperties":false,"required":["x"],)"
             R"("properties":{"x":{"type":"string"}},"default":{}})"),
       "invalid_schema", "/f"},
      {"default giving a value to a write-only member",
       Field(R"({"type":"object","additionalProperties":false,)"
             R"("properties":{"k":{"type":"string","writeOnly":true}},"default":{"k":"s"}})"),
       "invalid_schema", "/f"},
      {"default with an undeclared member",
       Field(R"({"type":"object","additionalProperties":false,"default":{"z":1}})"),
       "invalid_schema", "/f"},
      {"default of an array element",
       Field(R"({"type":"array","items":{"type":"integer","default":1.5}})"), "invalid_schema",
       "/f"},
  };
  for (const Case& c : cases) {
    base::Result<Definition> def = Parse(c.document);
    if (c.code.empty()) {
      EXPECT_TRUE(def.has_value()) << c.name << ": " << def.error().message();
      continue;
    }
    ASSERT_FALSE(def.has_value()) << c.name;
    const Error* e = AsSettings(def.error());
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_EQ(e->code, c.code) << c.name;
    EXPECT_EQ(e->path, c.path) << c.name;
    EXPECT_TRUE(def.error().Is(kErrSettings)) << c.name;
  }
}

TEST(SchemaParseTest, ErrorTextNamesCodeAndPath) {
  base::Result<Definition> def = Parse(Root(R"("a/b~c":{"type":"object"})"));
  ASSERT_FALSE(def.has_value());
  EXPECT_EQ(def.error().message(), "settings: invalid_schema at /a~1b~0c");
  EXPECT_EQ(CodeOf(def.error()), "invalid_schema");
  EXPECT_EQ(CodeOf(base::Error("other")), "");
  EXPECT_EQ(*base::json::Marshal(*AsSettings(def.error())),
            R"({"code":"invalid_schema","path":"/a~1b~0c"})");
}

TEST(SchemaParseTest, DecodesTheRecords) {
  base::Result<Definition> def =
      Parse(Root(R"("level":{"type":"integer","enum":[1,2],"minimum":0,"title":"Level",)"
                 R"("x-zuvi-ui":{"widget":"select","order":3,"option_labels":["one","two"],)"
                 R"("i18n":{"de":{"title":"Stufe"}}}},)"
                 R"("tags":{"type":"array","items":{"type":"string"},"maxItems":2})"));
  ASSERT_TRUE(def.has_value()) << def.error().message();
  const Schema& level = def->root.properties.at("level");
  EXPECT_EQ(level.type, "integer");
  EXPECT_EQ(level.title, "Level");
  ASSERT_TRUE(level.minimum.has_value());
  EXPECT_EQ(*level.minimum, 0);
  ASSERT_TRUE(level.HasEnum());
  EXPECT_EQ(level.enum_values->size(), 2u);
  ASSERT_TRUE(level.ui.has_value());
  EXPECT_EQ(level.ui->order, 3);
  EXPECT_EQ(level.ui->i18n.at("de").title, "Stufe");
  const Schema& tags = def->root.properties.at("tags");
  ASSERT_NE(tags.items, nullptr);
  EXPECT_EQ(tags.items->type, "string");
  EXPECT_EQ(tags.max_items, 2);
}

TEST(SchemaParseTest, CanonicalFormIsOrderedIndentedAndStable) {
  // Keys out of order, white space, a zero bound, an empty title and a property order to sort.
  const std::string document = fmt::format(
      R"({{ "type": "object", "title": "", "additionalProperties": false,)"
      R"( "x-zuvi-settings-version": 1, "$schema": "https://json-schema.org/draft/2020-12/schema",)"
      R"( "properties": {{ "b": {{ "minimum": 0, "type": "integer", "default": 1.0 }},)"
      R"( "a": {{ "x-zuvi-ui": {{ "i18n": {{ "zh": {{ "title": "<x>" }}, "de": {{}} }}, "order": 0 }},)"
      R"( "type": "string", "enum": ["x"] }} }} }})");
  base::Result<Definition> def = Parse(document);
  ASSERT_TRUE(def.has_value()) << def.error().message();
  const std::string want = R"({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "x-zuvi-settings-version": 1,
  "type": "object",
  "properties": {
    "a": {
      "type": "string",
      "enum": [
        "x"
      ],
      "x-zuvi-ui": {
        "i18n": {
          "de": {},
          "zh": {
            "title": "\u003cx\u003e"
          }
        }
      }
    },
    "b": {
      "type": "integer",
      "default": 1.0,
      "minimum": 0
    }
  },
  "additionalProperties": false
})";
  EXPECT_EQ(def->data, want);
  base::Result<Definition> again = Parse(def->data);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(again->data, def->data);
}

}  // namespace
}  // namespace zuvi::plugin::settings
