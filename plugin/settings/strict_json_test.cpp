#include "plugin/settings/strict_json.h"

#include <string>

#include <gtest/gtest.h>

namespace zuvi::plugin::settings {
namespace {

TEST(DecimalKeyTest, ExactDecimalValue) {
  struct Case {
    const char* text;
    const char* key;
  };
  const Case cases[] = {
      {"1.50", "15e-1"},      {"150e-2", "15e-1"},     {"0", "0"},        {"-0", "0"},
      {"-0.000", "0"},        {"100", "1e2"},          {"1e2", "1e2"},    {"1E+2", "1e2"},
      {"-12.5e3", "-125e2"},  {"0.001", "1e-3"},       {"007", "7e0"},    {"1e10000", "1e10000"},
      {"1e10001", "invalid"}, {"1e-10001", "invalid"}, {"1e", "invalid"}, {"1x", "invalid"},
      {"1.2.3", "invalid"},
  };
  for (const Case& c : cases) EXPECT_EQ(DecimalKey(c.text), c.key) << c.text;
}

TEST(PortableNumberTest, OnlyNumbersTheirShortestTextReproduces) {
  struct Case {
    const char* text;
    bool portable;
  };
  const Case cases[] = {
      {"0.1", true},
      {"1.50", true},
      {"1e2", true},
      {"-0", true},
      {"9007199254740992", true},
      {"1e300", true},
      {"0.10000000000000001", false},
      {"1e400", false},
      {"9007199254740993", false},  // 2^53 + 1 reads as 2^53
      {"1e-400", false},            // underflows to zero
  };
  for (const Case& c : cases) EXPECT_EQ(PortableNumber(c.text), c.portable) << c.text;
}

TEST(EnumKeyTest, NumbersCompareByValueOtherValuesByEncoding) {
  auto key = [](const char* text) { return EnumKey(*base::json::Parse(text)); };
  EXPECT_EQ(key("1"), key("1.0"));
  EXPECT_EQ(key("1"), key("1e0"));
  EXPECT_EQ(key("1"), "number:1");
  EXPECT_NE(key("1"), key("\"1\""));
  EXPECT_NE(key("\"abc\""), key("\"ABC\""));
  EXPECT_EQ(key("true"), "true");
}

std::string Nested(int levels) {
  return std::string(static_cast<size_t>(levels), '[') + "1" +
         std::string(static_cast<size_t>(levels), ']');
}

TEST(StrictDecodeJSONTest, RefusesWhatTheStrictReaderMustNotAccept) {
  struct Case {
    std::string name;
    std::string text;
    size_t limit;
    bool ok;
  };
  const std::string big = "\"" + std::string(kValueLimit - 2, 'x') + "\"";
  const Case cases[] = {
      {"plain object", R"({"a":[1,2,{"b":null}]})", kValueLimit, true},
      {"exactly the limit", big, kValueLimit, true},
      {"one byte over the limit", big + " ", kValueLimit, false},
      {"invalid UTF-8", "\"\xff\"", kValueLimit, false},
      {"duplicate key", R"({"a":1,"a":2})", kValueLimit, false},
      {"duplicate key deep down", R"({"a":{"b":1,"b":1}})", kValueLimit, false},
      {"trailing data", "{} x", kValueLimit, false},
      {"two values", "1 2", kValueLimit, false},
      {"trailing white space", "{} \n", kValueLimit, true},
      {"non-portable number", "[0.10000000000000001]", kValueLimit, false},
      {"32 levels below the top", Nested(32), kValueLimit, true},
      {"33 levels below the top", Nested(33), kValueLimit, false},
      {"64 levels in a document", Nested(64), kDocumentLimit, true},
      {"65 levels in a document", Nested(65), kDocumentLimit, false},
      {"empty array at the deepest level", Nested(32).replace(32, 1, "[]"), kValueLimit, true},
      {"not JSON", "{", kValueLimit, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeJSON(c.text, c.limit).has_value(), c.ok) << c.name;
  }
}

TEST(StrictDecodeJSONTest, KeepsNumberTexts) {
  base::Result<base::json::Value> v = DecodeJSON(R"({"n":1.50})", kValueLimit);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->Find("n")->number_text(), "1.50");
}

}  // namespace
}  // namespace zuvi::plugin::settings
