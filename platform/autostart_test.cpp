#include "platform/autostart.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "base/fs.h"

namespace zuvi::platform {
namespace {

TEST(AutostartTest, ExecLineQuotesByTheDesktopEntryRules) {
  struct Case {
    std::vector<std::string> argv;
    std::string want;
  } cases[] = {
      {{"/opt/z/duvi-rererid"}, "/opt/z/duvi-rererid"},
      {{"/opt/my apps/z", "--x"}, "\"/opt/my apps/z\" --x"},
      {{"/a/$HOME\"q"}, "\"/a/\\\\$HOME\\\\\"q\""},
      {{"/a/50%"}, "\"/a/50%%\""},
      {{"/a/b\\c"}, "\"/a/b\\\\\\\\c\""},
  };
  for (const Case& c : cases) EXPECT_EQ(AutostartExecLine(c.argv), c.want);
}

TEST(AutostartTest, EnablesAndDisablesAnEntry) {
  char tmpl[] = "/tmp/zuvi-autostart-XXXXXX";
  const std::string home = ::mkdtemp(tmpl);
  EnvLookup env = [&](std::string_view name) -> std::string {
    return name == "XDG_CONFIG_HOME" ? home + "/config" : "";
  };
  const std::string path = AutostartPath("zuvi", env).value();
  EXPECT_EQ(path, home + "/config/autostart/zuvi.desktop");
  EXPECT_FALSE(AutostartEnabled(path).value());
  AutostartEntry e{path, "Zuvi", {"/opt/z/duvi-rererid"}};
  ASSERT_TRUE(SetAutostart(e, true));
  EXPECT_TRUE(AutostartEnabled(path).value());
  std::string text = base::ReadFile(path, 4096).value();
  EXPECT_NE(text.find("Exec=/opt/z/duvi-rererid --opened-at-login\n"), std::string::npos);
  // The user switched it off in the session's settings.
  ASSERT_TRUE(base::AtomicReplace(path, text + "Hidden=true\n"));
  EXPECT_FALSE(AutostartEnabled(path).value());
  ASSERT_TRUE(SetAutostart(e, false));
  EXPECT_FALSE(base::Lstat(path));
  EXPECT_TRUE(SetAutostart(e, false));

  std::vector<std::string> args = {"--mode", "normal", "--opened-at-login"};
  EXPECT_TRUE(StripLoginMarker(args));
  EXPECT_EQ(args, (std::vector<std::string>{"--mode", "normal"}));
  EXPECT_FALSE(StripLoginMarker(args));
  (void)base::RemoveAll(home);
}

}  // namespace
}  // namespace zuvi::platform
