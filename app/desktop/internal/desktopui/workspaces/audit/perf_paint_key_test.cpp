#include "app/desktop/internal/desktopui/workspaces/audit/perf_paint_key.h"

#include <gtest/gtest.h>

#include <vector>

namespace zuvi::desktopui::audit {
namespace {

TEST(PerfPaintKey, EqualInputsGiveEqualKeysAndAnyChangeAnother) {
  auto key = [](std::vector<double> values, std::vector<bool> gaps, gui::Color c) {
    return PerfPaintKey().Add(values).Add(gaps).Add(c).value();
  };
  gui::Color red = gui::Color::Rgb(0xff0000);
  uint64_t base = key({1, 2, 3}, {false, true}, red);
  EXPECT_EQ(base, key({1, 2, 3}, {false, true}, red));
  EXPECT_NE(base, key({1, 2, 4}, {false, true}, red)) << "a value";
  EXPECT_NE(base, key({1, 2, 3}, {true, true}, red)) << "a gap flag";
  EXPECT_NE(base, key({1, 2, 3}, {false, true, false}, red)) << "one flag more";
  EXPECT_NE(base, key({1, 2, 3}, {false, true}, gui::Color::Rgba(0xff0000fe))) << "the alpha";
  EXPECT_NE(key({0.0}, {}, red), key({-0.0}, {}, red)) << "by bit pattern";
}

TEST(PerfPaintKey, SequencesCarryTheirLengthAndOrder) {
  std::vector<double> a{1, 2}, b{3}, c{1}, d{2, 3};
  EXPECT_NE(PerfPaintKey().Add(a).Add(b).value(), PerfPaintKey().Add(c).Add(d).value());
  EXPECT_NE(PerfPaintKey().Add(std::vector<double>{1, 2}).value(),
            PerfPaintKey().Add(std::vector<double>{2, 1}).value());
  EXPECT_NE(PerfPaintKey().Add("ab").Add("c").value(), PerfPaintKey().Add("a").Add("bc").value());
  EXPECT_NE(PerfPaintKey().Add(std::vector<double>{}).value(), PerfPaintKey().value())
      << "an empty sequence still counts";
  // 64 flags fill one word exactly; the 65th starts another.
  std::vector<bool> flags(64, false), longer(65, false);
  EXPECT_NE(PerfPaintKey().Add(flags).value(), PerfPaintKey().Add(longer).value());
  longer[64] = true;
  std::vector<bool> same = longer;
  EXPECT_EQ(PerfPaintKey().Add(longer).value(), PerfPaintKey().Add(same).value());
  same[64] = false;
  EXPECT_NE(PerfPaintKey().Add(longer).value(), PerfPaintKey().Add(same).value());
}

}  // namespace
}  // namespace zuvi::desktopui::audit
