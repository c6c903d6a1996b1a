#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "internal/plugins/builtinpreview/models.h"

namespace zuvi::builtinpreview {
namespace {

TEST(ColorTest, Parse) {
  auto short_form = ParseColor("#abc");
  auto long_form = ParseColor(" #AABBCC ");
  ASSERT_TRUE(short_form && long_form);
  EXPECT_EQ(*short_form, *long_form);
  EXPECT_EQ(short_form->Hex(), "#AABBCC");
  auto rgb1 = ParseColor("rgb(10, 20, 255)");
  auto rgb2 = ParseColor("RGB(10 20 255)");
  auto rgb3 = ParseColor("rgb(010,020,255)");
  ASSERT_TRUE(rgb1 && rgb2 && rgb3);
  EXPECT_EQ(*rgb1, *rgb2);
  EXPECT_EQ(*rgb1, *rgb3);
  EXPECT_EQ(rgb1->Hex(), "#0A14FF");
  for (std::string bad : std::vector<std::string>{
           "rgb(1, 2)", "rgb(1, 2, 256)", "rgb(+1, 2, 3)", "rgba(1, 2, 3, 4)", "rgb(1, 2, 3, 4)",
           "#abcd", "#ggg", "red", "", "rgb(1,,2)", std::string(129, ' ') + "#abc"}) {
    EXPECT_FALSE(ParseColor(bad)) << bad;
  }
  auto json = base::json::Marshal(*rgb1);
  ASSERT_TRUE(json);
  EXPECT_EQ(*json, "[10,20,255]");
  auto back = base::json::Unmarshal<RGBColor>(*json);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *rgb1);
  EXPECT_FALSE(base::json::Unmarshal<RGBColor>("[1,2,300]"));
}

TEST(JSONPreviewTest, Summaries) {
  std::string big = "{\"k\":\"" + std::string(32768 - 8, 'x') + "\"}";
  ASSERT_EQ(big.size(), 32768u);
  auto s = ReadJSONPreview(big);
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, (JSONSummary{"object", 1}));
  EXPECT_FALSE(ReadJSONPreview(big + " "));
  EXPECT_FALSE(ReadJSONPreview(R"({"a":1,"a":2})"));
  EXPECT_FALSE(ReadJSONPreview(R"({"a":{"b":1,"b":2}})"));
  EXPECT_FALSE(ReadJSONPreview("[1] [2]"));
  EXPECT_FALSE(ReadJSONPreview("42"));
  EXPECT_FALSE(ReadJSONPreview("   "));
  EXPECT_EQ(ReadJSONPreview(" [] \n"), (JSONSummary{"array", 0}));
  auto json = base::json::Marshal(JSONSummary{"array", 0});
  EXPECT_EQ(*json, R"({"kind":"array","count":0})");
}

TEST(JSONPreviewTest, VisitorSeesRawValues) {
  std::vector<std::pair<std::string, std::string>> seen;
  auto visit = [&](std::string_view k, std::string_view v) { seen.emplace_back(k, v); };
  ASSERT_TRUE(ReadJSONPreview(R"({ "a" : [1, {"x":"]"}] , "b\"c":"s,}" , "n": 1.5e3 })", visit));
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                      {"a", R"([1, {"x":"]"}])"}, {"b\"c", R"("s,}")"}, {"n", "1.5e3"}}));
  seen.clear();
  ASSERT_TRUE(ReadJSONPreview(R"([true,null, "x"])", visit));
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                      {"0", "true"}, {"1", "null"}, {"2", "\"x\""}}));
}

TEST(QRTextTest, Validity) {
  EXPECT_FALSE(ValidQRText("   "));
  EXPECT_FALSE(ValidQRText(std::string("a\0b", 3)));
  EXPECT_TRUE(ValidQRText("line\n\tnext\r\n"));
  EXPECT_FALSE(ValidQRText(std::string(4097, 'a')));
  EXPECT_FALSE(ValidQRText("\xff"));
}

TEST(VerificationCodeTest, Table) {
  struct Case {
    std::string text;
    std::optional<std::string> code;
  };
  const Case cases[] = {
      {" 123456 ", "123456"},
      {"1234", std::nullopt},
      {"Your verification code is 4821.", "4821"},
      {"Your verification code is: 48213377", "48213377"},
      {"482133 is your login code", "482133"},
      {"OTP: 7788", "7788"},
      {"验证码：384756，5分钟内有效", "384756"},
      {"您的验证码为 2468", "2468"},
      {"verification code 123-4567", std::nullopt},
      {"verification code 1234.5", std::nullopt},
      {"verification code 123456789", std::nullopt},
      {"verification code 123456a", std::nullopt},
      {"verification code 4821, otp 9999", std::nullopt},
      {"verification code 4821, otp 4821", "4821"},
      {"order 4821 shipped", std::nullopt},
      {"code 4821", std::nullopt},
      {"abc", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = FindVerificationCode(c.text);
    if (!c.code) {
      EXPECT_FALSE(got) << c.text;
      continue;
    }
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(
        c.text.substr(static_cast<size_t>(got->Start), static_cast<size_t>(got->End - got->Start)),
        *c.code)
        << c.text;
  }
  auto twice = FindVerificationCode("otp 4821 ... otp 4821");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->Start, 4);
  EXPECT_EQ(*base::json::Marshal(*twice), R"({"start":4,"end":8})");
}

}  // namespace
}  // namespace zuvi::builtinpreview
