#include "internal/luavm/number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zuvi::luavm {
namespace {

TEST(NumberTest, ParsesNumberSyntax) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    std::optional<double> want;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"0x", std::nullopt},
      {"0", 0},
      {"010", 8},
      {"08", 8},
      {"0x10", 16},
      {"-0x10", -16},
      {"0b101", 5},
      {"0o17", 15},
      {"1_000", 1000},
      {"_1", std::nullopt},
      {"1__0", std::nullopt},
      {"1.5e3", 1500},
      {"0x1p4", 16},
      {"0x1.8p1", 3},
      {"0x1.8", std::nullopt},
      {"INF", inf},
      {"-infinity", -inf},
      {"+nan", std::nullopt},
      {"1e400", std::nullopt},
      {" 5\n", 5},
      {"5\r", std::nullopt},
      {".5", 0.5},
      {"5.", 5},
      {"1e", std::nullopt},
      {"1e ", std::nullopt},
      {"9223372036854775808", 9223372036854775808.0},
      {"0x8000000000000000", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseNumber(c.text), c.want) << c.text;
  }
  auto nan = ParseNumber("nan");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan));
}

TEST(NumberTest, FormatsNumberText) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {3, "3"},
      {-0.0, "0"},
      {0.5, "0.5"},
      {1e15, "1000000000000000"},
      {9223372036854775808.0, "9.223372036854776e+18"},
      {-9223372036854775808.0, "-9223372036854775808"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1234567.5, "1.2345675e+06"},
      {123456.5, "123456.5"},
      {0.00001, "1e-05"},
      {0.0001, "0.0001"},
      {1e100, "1e+100"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(NumberText(c.value), c.text) << c.text;
}

}  // namespace
}  // namespace zuvi::luavm
