#include "app/desktop/internal/desktopui/workspaces/devices/pairing/code_boxes.h"

#include <gtest/gtest.h>

namespace zuvi::desktopui::pairing {
namespace {

TEST(CodeBoxesTest, SixCharactersPaddedWithDots) {
  using Chars = std::array<std::string, 6>;
  struct Case {
    const char* code;
    Chars want;
  };
  const Case cases[] = {
      {"482-913", {"4", "8", "2", "9", "1", "3"}},
      {"482913", {"4", "8", "2", "9", "1", "3"}},
      {" 482-913 ", {"4", "8", "2", "9", "1", "3"}},
      {"", {"·", "·", "·", "·", "·", "·"}},
      {"12", {"1", "2", "·", "·", "·", "·"}},
      {"1234567", {"1", "2", "3", "4", "5", "6"}},
      {"--1-2", {"1", "2", "·", "·", "·", "·"}},
      {"１２", {"１", "２", "·", "·", "·", "·"}},  // whole characters, never split bytes
  };
  for (const Case& c : cases) EXPECT_EQ(PairCodeCharacters(c.code), c.want) << c.code;
}

}  // namespace
}  // namespace zuvi::desktopui::pairing
