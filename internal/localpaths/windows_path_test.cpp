#include <gtest/gtest.h>

#include "internal/localpaths/localpaths.h"

namespace zuvi::localpaths {
namespace {

TEST(NormalizeWindowsFinalPathTest, Table) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"(\\?\C:\Users\Me\AppData)", R"(C:\Users\Me\AppData)"},
      {R"(\\?\c:\users)", R"(C:\users)"},
      {R"(\\?\UNC\server\share\dir)", R"(\\server\share\dir)"},
      {R"(\\?\Volume{0b1c2d3e-0000-0000-0000-100000000000}\x)", std::nullopt},
      {R"(\\?\GLOBALROOT\Device\HarddiskVolume1\x)", std::nullopt},
      {R"(d:\data)", R"(D:\data)"},
      {R"(D:\data)", R"(D:\data)"},
      {R"(\\server\share)", R"(\\server\share)"},
      {"relative", "relative"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(NormalizeWindowsFinalPath(in), want) << in;
}

TEST(CleanPathTest, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/a//b/./c/", "/a/b/c"},
      {"/a/b/../c", "/a/c"},
      {"/..", "/"},
      {"/", "/"},
      {"a/../..", ".."},
      {"", "."},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
}

}  // namespace
}  // namespace zuvi::localpaths
