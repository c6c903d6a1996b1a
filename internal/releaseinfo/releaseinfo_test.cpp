#include "internal/releaseinfo/releaseinfo.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace zuvi::releaseinfo {
namespace {

std::string PlainLine() {
  return "duvi-rererid " + std::string(Version()) + " (" + std::string(BuildNumber()) + ")\n";
}

std::string JsonLine() {
  return R"({"build_number":")" + std::string(BuildNumber()) +
         R"(","product":"desktop","program":"duvi-rererid","source_sha":")" +
         std::string(SourceSha()) + R"(","version":")" + std::string(Version()) + "\"}\n";
}

struct Case {
  std::vector<std::string> args;
  bool handled;
  bool json;
};

TEST(PrintTest, AnswersOnlyVersionRequests) {
  const Case cases[] = {
      {{}, false, false},
      {{"version"}, true, false},
      {{"--version"}, true, false},
      {{"version", "--json"}, true, true},
      {{"--version", "--json"}, true, true},
      {{"--json", "version"}, false, false},
      {{"version", "--json", "extra"}, true, false},
      {{"version", "--yaml"}, true, false},
      {{"Version"}, false, false},
      {{"-v"}, false, false},
      {{"--role", "gui"}, false, false},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    bool handled = Print(out, "duvi-rererid", "desktop", c.args);
    std::string label = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(handled, c.handled) << label << " / " << c.args.size();
    if (!c.handled) {
      EXPECT_EQ(out.str(), "") << label;
    } else {
      EXPECT_EQ(out.str(), c.json ? JsonLine() : PlainLine()) << label;
    }
  }
}

TEST(PrintTest, JsonEscapesMarkupCharacters) {
  std::ostringstream out;
  std::vector<std::string> args = {"version", "--json"};
  ASSERT_TRUE(Print(out, "a<b>&c", "p", args));
  EXPECT_NE(out.str().find(R"("program":"a\u003cb\u003e\u0026c")"), std::string::npos) << out.str();
}

TEST(ReleaseValuesTest, HaveTheirShapes) {
  EXPECT_EQ(SourceSha().size(), 40u);
  for (char ch : SourceSha()) EXPECT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'));
  EXPECT_FALSE(BuildNumber().empty());
  EXPECT_EQ(IsRelease(), Version() != "dev");
}

}  // namespace
}  // namespace zuvi::releaseinfo
