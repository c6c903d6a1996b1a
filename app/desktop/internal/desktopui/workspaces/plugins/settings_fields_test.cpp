#include "app/desktop/internal/desktopui/workspaces/plugins/settings_fields.h"

#include <string>

#include <gtest/gtest.h>

namespace zuvi::desktopui::plugins {
namespace {

namespace ps = plugin::settings;
using base::json::Value;

ps::Schema Root(const std::string& properties, const std::string& extra = "") {
  base::Result<ps::Definition> def = ps::Parse(
      R"({"$schema":"https://json-schema.org/draft/2020-12/schema","x-zuvi-settings-version":1,)"
      R"("type":"object","additionalProperties":false,"properties":{)" +
      properties + "}" + extra + "}");
  EXPECT_TRUE(def.has_value()) << properties << ": " << def.error().message();
  return def.has_value() ? def->root : ps::Schema{};
}
ps::Schema Node(const std::string& node) { return Root(R"("f":)" + node).properties.at("f"); }
Value Num(const char* text) { return Value::Number(text); }

TEST(OrderedSchemaGroups, OrdersByHintThenNameAndGroupsByFirstAppearance) {
  ps::Schema root = Root(R"("b":{"type":"string"},"a":{"type":"string"},)"
                         R"("late":{"type":"string","x-zuvi-ui":{"order":2}},)"
                         R"("net":{"type":"string","x-zuvi-ui":{"order":1,"group":"Network",)"
                         R"("i18n":{"de":{"group":"Netz","title":"Adresse"}}}},)"
                         R"("port":{"type":"integer","x-zuvi-ui":{"order":1,"group":"Network"}})");
  SchemaGroups g = OrderedSchemaGroups(root, "de-AT");
  // "port" keeps its own group name: the translation belongs to "net" only.
  ASSERT_EQ(g.groups.size(), 3u);
  EXPECT_EQ(g.groups[0].name, "");
  EXPECT_EQ(g.groups[0].members, (std::vector<std::string>{"a", "b", "late"}));
  EXPECT_EQ(g.groups[1].name, "Netz");
  EXPECT_EQ(g.groups[1].members, (std::vector<std::string>{"net"}));
  EXPECT_EQ(g.groups[2].name, "Network");
  EXPECT_EQ(g.groups[2].members, (std::vector<std::string>{"port"}));
  EXPECT_EQ(g.texts.at("net").title, "Adresse");
  EXPECT_EQ(GroupTitleKey(g, 0), "常规");
  EXPECT_EQ(GroupTitleKey(g, 1), "Netz");

  SchemaGroups alone = OrderedSchemaGroups(Root(R"("x":{"type":"string"})"), "en");
  ASSERT_EQ(alone.groups.size(), 1u);
  EXPECT_EQ(GroupTitleKey(alone, 0), "插件设置");
}

TEST(DecideFieldShape, FirstMatchingCaseDecides) {
  struct Case {
    std::string node;
    bool required, present;
    FieldShape want;
  };
  const Case cases[] = {
      {R"({"type":"string","writeOnly":true})", false, false, FieldShape::kSecret},
      {R"({"type":"string","writeOnly":true})", true, true, FieldShape::kSecret},
      {R"({"type":"string"})", false, false, FieldShape::kUnsetText},
      {R"({"type":"string","x-zuvi-ui":{"widget":"input"}})", false, false, FieldShape::kUnsetText},
      {R"({"type":"string","enum":["a","b"]})", false, false, FieldShape::kUnset},
      {R"({"type":"string","x-zuvi-ui":{"widget":"textarea"}})", false, false, FieldShape::kUnset},
      {R"({"type":"integer"})", false, false, FieldShape::kUnset},
      {R"({"type":"array","items":{"type":"string"}})", false, false, FieldShape::kUnset},
      {R"({"type":"array","items":{"type":"string"}})", true, false, FieldShape::kBlock},
      {R"({"type":"object","additionalProperties":false,"properties":{}})", false, true,
       FieldShape::kBlock},
      {R"({"type":"string","x-zuvi-ui":{"widget":"textarea"}})", true, false, FieldShape::kBlock},
      {R"({"type":"string"})", true, false, FieldShape::kInline},
      {R"({"type":"boolean"})", false, true, FieldShape::kInline},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecideFieldShape(Node(c.node), c.required, c.present), c.want)
        << c.node << " required=" << c.required << " present=" << c.present;
  }
}

TEST(InitialFieldValue, DefaultThenFirstEnumThenTheTypesZero) {
  struct Case {
    std::string node, want;
  };
  const Case cases[] = {
      {R"({"type":"number","default":1.50})", "1.50"},
      {R"({"type":"string","enum":["x","y"]})", R"("x")"},
      {R"({"type":"integer","enum":[3,4],"default":4})", "4"},
      {R"({"type":"number"})", "0"},
      {R"({"type":"integer"})", "0"},
      {R"({"type":"boolean"})", "false"},
      {R"({"type":"array","items":{"type":"string"}})", "[]"},
      {R"({"type":"object","additionalProperties":false,"properties":{}})", "{}"},
      {R"({"type":"string"})", R"("")"},
  };
  for (const Case& c : cases) EXPECT_EQ(InitialFieldValue(Node(c.node)).ToJson(), c.want) << c.node;
}

TEST(FieldError, MessagesByCodeAndBounds) {
  struct Case {
    std::string node;
    Value value;
    FieldMessage want;
  };
  const std::string list = R"("type":"array","items":{"type":"string"})";
  const Case cases[] = {
      {R"({"type":"integer","minimum":1,"maximum":10})", Num("5"), {}},
      {"{" + list + R"(,"minItems":1,"maxItems":3})",
       Value::Array({}),
       {"数量需在 %d 到 %d 项之间。", {"1", "3"}}},
      {"{" + list + R"(,"minItems":2})", Value::Array({}), {"至少需要 %d 项。", {"2"}}},
      {"{" + list + R"(,"maxItems":0})",
       Value::Array({Value::String("a")}),
       {"最多允许 %d 项。", {"0"}}},
      {R"({"type":"number","minimum":0.5,"maximum":1000000})",
       Num("0"),
       {"请输入 %g 到 %g 之间的数值。", {"0.5", "1e+06"}}},
      {R"({"type":"number","minimum":0.0001})", Num("0"), {"数值不能小于 %g。", {"0.0001"}}},
      {R"({"type":"number","maximum":-100000})", Num("0"), {"数值不能大于 %g。", {"-100000"}}},
      {R"({"type":"number"})", Num("1e300"), {"请输入有效数值。", {}}},
      {R"({"type":"string","minLength":2,"maxLength":4})",
       Value::String("a"),
       {"长度需在 %d 到 %d 个字符之间。", {"2", "4"}}},
      {R"({"type":"string","minLength":2})",
       Value::String("a"),
       {"长度不能少于 %d 个字符。", {"2"}}},
      {R"({"type":"string","maxLength":1})",
       Value::String("ab"),
       {"长度不能超过 %d 个字符。", {"1"}}},
      {R"({"type":"integer"})", Num("2.5"), {"请输入有效整数。", {}}},
      {R"({"type":"number"})", Value::String("1"), {"请输入有效数值。", {}}},
      {R"({"type":"string"})", Num("1"), {"配置项格式无效。", {}}},
      {R"({"type":"integer"})", Num("abc"), {"配置项格式无效。", {}}},
      {R"({"type":"string","enum":["a"]})", Value::String("b"), {"配置项格式无效。", {}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FieldError(Node(c.node), c.value), c.want) << c.node << " " << c.value.ToJson();
  }
}

TEST(FormatBound, FewestDigitsAndExponentOutsideTheUsualRange) {
  const std::pair<double, const char*> cases[] = {
      {1e6, "1e+06"},     {100000, "100000"},
      {0.0001, "0.0001"}, {1e-5, "1e-05"},
      {0.1, "0.1"},       {-2.5, "-2.5"},
      {0, "0"},           {123456.5, "123456.5"},
      {1.5e7, "1.5e+07"}, {9007199254740991.0, "9.007199254740991e+15"},
  };
  for (auto [x, want] : cases) EXPECT_EQ(FormatBound(x), want) << x;
}

TEST(StepNumber, BoundsRoundingAndTexts) {
  struct Case {
    std::string node, text;
    bool numeric, dec, inc;
    std::string decreased, increased;
  };
  const Case cases[] = {
      {R"({"type":"number"})", "0.1", true, true, true, "-0.9", "1.1"},
      {R"({"type":"integer"})", "7", true, true, true, "6", "8"},
      {R"({"type":"integer"})", "2.5", false, false, false, "", ""},
      {R"({"type":"integer"})", "abc", false, false, false, "", ""},
      {R"({"type":"number"})", "", false, false, false, "", ""},
      {R"({"type":"number","maximum":10})", "9", true, true, true, "8", "10"},
      {R"({"type":"number","maximum":10})", "9.5", true, true, false, "8.5", "10.5"},
      {R"({"type":"integer","minimum":0})", "0", true, false, true, "-1", "1"},
      {R"({"type":"integer"})", "9007199254740991", true, true, false, "9007199254740990",
       "9007199254740992"},
      {R"({"type":"integer"})", "-9007199254740991", true, false, true, "-9007199254740992",
       "-9007199254740990"},
      {R"({"type":"number"})", "1e3", true, true, true, "999", "1001"},
  };
  for (const Case& c : cases) {
    NumberStepper s = StepNumber(Node(c.node), c.text);
    EXPECT_EQ(s.numeric, c.numeric) << c.node << " " << c.text;
    EXPECT_EQ(s.can_decrease, c.dec) << c.node << " " << c.text;
    EXPECT_EQ(s.can_increase, c.inc) << c.node << " " << c.text;
    if (s.numeric) {
      EXPECT_EQ(s.decreased, c.decreased) << c.text;
      EXPECT_EQ(s.increased, c.increased) << c.text;
    }
  }
}

}  // namespace
}  // namespace zuvi::desktopui::plugins
