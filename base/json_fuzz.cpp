// Random inputs to the JSON reader, strict and lenient: no crash or hang, and whatever a parse
// accepts writes back to text that parses to the same document.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fuzz.h"
#include "base/json.h"

namespace zuvi::base {
namespace {

TEST(JsonFuzz, ParseSurvivesAndRoundTrips) {
  const std::vector<std::string> corpus = {
      R"({"t":"clip","id":"0f","parts":[{"kind":"fmt","name":"text/plain","size":5}]})",
      R"([1,-2.5e10,0.0001,18446744073709551615,-9223372036854775808,true,false,null])",
      R"({"a":{"b":{"c":[[],{},"\u00e9\ud83d\ude00\n\t\"\\"]}},"A":1,"a":2})",
      R"("just a string")",
      "  {\"x\" : [ 1 , 2 , { \"y\" : \"z\" } ] }  ",
      R"({"nested":[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]})",
  };
  fuzz::Options opt;
  opt.iterations = 20000;
  opt.dictionary = {"\\u", "\\ud800", "1e999", "-0",   "[[[[",         "]]]]",
                    "{\"", "\":",     "true",  "null", "\xed\xa0\x80", "\xf4\x90\x80\x80"};
  for (const json::ReadOptions* mode : {&json::kStrict, &json::kLenient}) {
    fuzz::Run(corpus, opt, [&](std::string_view in) {
      auto v = json::Parse(in, *mode);
      (void)json::FirstValueLength(in, false);
      (void)json::FirstValueLength(in, true);
      if (!v) return;
      const std::string text = v->ToJson();
      auto again = json::Parse(text, *mode);
      ASSERT_TRUE(again) << "input: " << fuzz::CurrentInput() << "\nwritten: " << text << "\n"
                         << again.error().message();
      EXPECT_EQ(again->ToJson(), text) << "input: " << fuzz::CurrentInput();
    });
  }
}

}  // namespace
}  // namespace zuvi::base
