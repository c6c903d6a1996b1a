#include <functional>

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "sourceapp/sourceapp.h"
#include "sourceapp/testing.h"

namespace zuvi::sourceapp {
namespace {

using sourceapp::testing::MakePng;

Application Valid() {
  return Application{"windows", "notepad.exe", "Notepad.exe", "clipboard_owner", MakePng(16, 16)};
}

TEST(ValidateTest, Table) {
  struct Case {
    std::string name;
    std::function<void(Application&)> change;
    std::string message;  // empty: valid
  };
  const std::vector<Case> cases = {
      {"valid", [](Application&) {}, ""},
      {"no icon and no name",
       [](Application& a) {
         a.icon_png.clear();
         a.name.clear();
       },
       ""},
      {"platform macos", [](Application& a) { a.platform = "macos"; },
       "invalid source application platform"},
      {"attribution unknown", [](Application& a) { a.attribution = "guess"; },
       "invalid source application attribution"},
      {"platform checked before attribution",
       [](Application& a) {
         a.platform = "";
         a.attribution = "";
       },
       "invalid source application platform"},
      {"identifier of spaces", [](Application& a) { a.identifier = "   "; },
       "missing source application identifier"},
      {"name with a slash", [](Application& a) { a.name = "a/b"; },
       "invalid source application identity"},
      {"identifier with a backslash", [](Application& a) { a.identifier = "a\\b"; },
       "invalid source application identity"},
      {"identifier with C1 control", [](Application& a) { a.identifier = "a\xc2\x85"; },
       "invalid source application identity"},
      {"identifier with tab", [](Application& a) { a.identifier = "a\tb"; },
       "invalid source application identity"},
      {"identifier of 257 bytes", [](Application& a) { a.identifier = std::string(257, 'x'); },
       "invalid source application identity"},
      {"identifier of 256 bytes", [](Application& a) { a.identifier = std::string(256, 'x'); }, ""},
      {"invalid UTF-8 name", [](Application& a) { a.name = "\xff"; },
       "invalid source application identity"},
      {"icon 129 wide", [](Application& a) { a.icon_png = MakePng(129, 4); },
       "invalid source application icon"},
      {"icon 128 square", [](Application& a) { a.icon_png = MakePng(128, 128); }, ""},
      {"icon truncated", [](Application& a) { a.icon_png.resize(a.icon_png.size() - 20); },
       "invalid source application icon"},
      {"icon over 16384 bytes", [](Application& a) { a.icon_png.resize(16385); },
       "invalid source application icon"},
      {"icon not a PNG",
       [](Application& a) {
         a.icon_png = {1, 2, 3};
       },
       "invalid source application icon"},
      // A 1x1 icon whose second chunk claims about 1.9 GB: refused before anything is
      // allocated for it, where libpng alone spent seconds and gigabytes on it.
      {"icon chunk longer than the icon",
       [](Application& a) {
         a.icon_png = *base::DecodeBase64(
             "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJdFJOEnNQTFRFrs4c6QAAAAtJREFUCJljaAAC"
             "AAUFAgG0WLuNAAAAAElFTkSuQmCC",
             base::kBase64Std);
       },
       "invalid source application icon"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Application a = Valid();
    c.change(a);
    auto st = Validate(a);
    if (c.message.empty()) {
      EXPECT_TRUE(st) << st.error().message();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.message);
    }
  }
  EXPECT_TRUE(Validate(std::optional<Application>()));
}

TEST(EncodeTest, ExactBytesAndRoundTrip) {
  Application a{"linux", "code<&>", "", "foreground", {1, 2, 3}};
  EXPECT_EQ(Encode(a),
            "{\"platform\":\"linux\",\"identifier\":\"code\\u003c\\u0026\\u003e\","
            "\"attribution\":\"foreground\",\"icon_png\":\"AQID\"}");
  EXPECT_EQ(Encode(std::nullopt), "");
  const Application v = Valid();
  EXPECT_EQ(Decode(Encode(v)), v);
}

TEST(DecodeTest, LenientAndSwallowsFailures) {
  auto d = Decode(R"({"PLATFORM":"ios","Identifier":"com.app","attribution":"source_marker",
                      "extra":42})");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->platform, "ios");
  EXPECT_EQ(d->identifier, "com.app");
  EXPECT_FALSE(Decode(""));
  EXPECT_FALSE(Decode("{"));
  EXPECT_FALSE(Decode(R"({"platform":"macos","identifier":"x","attribution":"foreground"})"));
}

TEST(CloneTest, Independent) {
  std::optional<Application> a = Valid();
  auto b = Clone(a);
  b->icon_png[0] ^= 1;
  EXPECT_NE(a->icon_png, b->icon_png);
  EXPECT_FALSE(Clone(std::nullopt));
}

}  // namespace
}  // namespace zuvi::sourceapp
