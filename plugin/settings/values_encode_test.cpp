#include <string>

#include <gtest/gtest.h>

#include "plugin/settings/settings.h"

namespace zuvi::plugin::settings {
namespace {

using base::json::Value;

TEST(EncodeValues, SortsMembersAndKeepsNumberText) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {R"({})", R"({})"},
      {R"({"b":1.50,"a":"x"})", R"({"a":"x","b":1.50})"},
      {R"({"o":{"z":true,"a":null,"m":[3,{"y":1,"x":2}]}})",
       R"({"o":{"a":null,"m":[3,{"x":2,"y":1}],"z":true}})"},
      {"{\"s\":\"a\\\"b\\u00e9\"}", "{\"s\":\"a\\\"b\xc3\xa9\"}"},
      // Byte order, not letter order: upper case sorts before lower case.
      {R"({"b":0,"B":0,"a":0})", R"({"B":0,"a":0,"b":0})"},
  };
  for (const Case& c : cases) {
    base::Result<std::map<std::string, Value>> values = DecodeValues(c.in);
    ASSERT_TRUE(values.has_value()) << c.in;
    base::Result<std::string> got = EncodeValues(*values);
    ASSERT_TRUE(got.has_value()) << c.in;
    EXPECT_EQ(*got, c.want) << c.in;
    // The encoding reads back to the same encoding.
    base::Result<std::map<std::string, Value>> again = DecodeValues(*got);
    ASSERT_TRUE(again.has_value()) << *got;
    EXPECT_EQ(EncodeValues(*again).value(), c.want);
  }
}

TEST(EncodeValues, RefusesNestingDeeperThanAStoredDocument) {
  auto nest = [](int levels) {
    Value v = Value::Number("1");
    for (int i = 0; i < levels; ++i) v = Value::Array({v});
    return v;
  };
  // The top-level object is level 0; 32 levels below it are what a stored document holds.
  EXPECT_TRUE(EncodeValues({{"a", nest(31)}}).has_value());
  base::Result<std::string> deep = EncodeValues({{"a", nest(32)}});
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(CodeOf(deep.error()), kCodeInvalidJSON);
}

TEST(EncodeValues, RefusesANumberTextThatIsNoNumber) {
  for (const char* text : {"", "abc", "1.", "01", "-", "1e", "+1", "0x10", "1.5 "}) {
    EXPECT_FALSE(EncodeValues({{"n", Value::Number(text)}}).has_value()) << text;
  }
  for (const char* text : {"0", "-0", "1.50", "1e+06", "2E-3", "9007199254740993"}) {
    EXPECT_EQ(EncodeValues({{"n", Value::Number(text)}}).value(),
              std::string("{\"n\":") + text + "}");
  }
}

}  // namespace
}  // namespace zuvi::plugin::settings
