#include "base/rfc3339.h"

#include <gtest/gtest.h>

namespace zuvi::base {
namespace {

TEST(RFC3339Test, ParsesTheFormsAndRefusesEverythingElse) {
  struct Case {
    std::string_view text;
    std::optional<int64_t> ms;
  };
  const Case cases[] = {
      {"2023-11-14T22:13:20Z", 1700000000000},
      {"2023-11-14t22:13:20z", 1700000000000},
      {"2023-11-14T22:13:20.123Z", 1700000000123},
      {"2023-11-14T22:13:20.1Z", 1700000000100},
      {"2023-11-14T22:13:20.123456789Z", 1700000000123},
      {"2023-11-14T22:13:20.123+01:00", 1700000000123 - 3600000},
      {"2023-11-14T22:13:20-02:30", 1700000000000 + 9000000},
      {"2024-02-29T00:00:00Z", 1709164800000},
      {"1969-12-31T23:59:59.999Z", -1},
      {"2016-12-31T23:59:60Z", 1483228800000},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2023-04-31T00:00:00Z", std::nullopt},
      {"2023-13-01T00:00:00Z", std::nullopt},
      {"2023-11-14T24:00:00Z", std::nullopt},
      {"2023-11-14T22:13:20", std::nullopt},
      {"2023-11-14T22:13:20.Z", std::nullopt},
      {"2023-11-14 22:13:20Z", std::nullopt},
      {"2023-11-14T22:13:20+0100", std::nullopt},
      {"2023-11-14T22:13:20Z ", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseRFC3339(c.text), c.ms) << c.text;
}

TEST(RFC3339Test, FormatsInUtcWithMillisecondsAndReadsBack) {
  EXPECT_EQ(FormatRFC3339(1700000000123), "2023-11-14T22:13:20.123Z");
  EXPECT_EQ(FormatRFC3339(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(FormatRFC3339(-1), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(FormatRFC3339(1709164800000), "2024-02-29T00:00:00.000Z");
  for (int64_t ms : {int64_t{0}, int64_t{-86400001}, int64_t{951782400000}, int64_t{4102444799999}}) {
    EXPECT_EQ(ParseRFC3339(FormatRFC3339(ms)), ms) << ms;
  }
}

}  // namespace
}  // namespace zuvi::base
