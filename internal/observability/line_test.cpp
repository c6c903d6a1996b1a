#include "internal/observability/line.h"

#include <gtest/gtest.h>

namespace zuvi::observability {
namespace {

TEST(LineTest, TimeDropsTrailingZerosAndWholeFraction) {
  EXPECT_EQ(FormatLogTime(1'700'000'000'000'000'000), "2023-11-14T22:13:20Z");
  EXPECT_EQ(FormatLogTime(1'700'000'000'120'000'000), "2023-11-14T22:13:20.12Z");
  EXPECT_EQ(FormatLogTime(1'700'000'000'000'000'001), "2023-11-14T22:13:20.000000001Z");
}

TEST(LineTest, LevelNamesKeepTheirDistance) {
  struct Case {
    int severity;
    const char* name;
  };
  for (const Case& c : {Case{-4, "DEBUG"}, Case{0, "INFO"}, Case{4, "WARN"}, Case{8, "ERROR"},
                        Case{2, "INFO+2"}, Case{-5, "DEBUG-1"}, Case{12, "ERROR+4"}}) {
    EXPECT_EQ(LevelName(c.severity), c.name) << c.severity;
  }
}

TEST(LineTest, KeysAreSortedAndTextIsEscaped) {
  LineBuilder b;
  b.String("msg", "a<b>&c\u2028");
  b.Int("count", 3);
  b.Bool("ok", true);
  EXPECT_EQ(b.Finish(), "{\"count\":3,\"msg\":\"a\\u003cb\\u003e\\u0026c\\u2028\",\"ok\":true}\n");
  LineBuilder fixed(false);
  fixed.String("time", "t");
  fixed.String("level", "INFO");
  EXPECT_EQ(fixed.Finish(), "{\"time\":\"t\",\"level\":\"INFO\"}\n");
}

}  // namespace
}  // namespace zuvi::observability
