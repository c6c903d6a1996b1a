// The quick-panel role's start, as the program runs it in a profile of its own.
#include <string>

#include "app/desktop/cmd/duvi-rererid/desktop_test_util.h"
#include "platform/x11/silent_display_test_util.h"

namespace zuvi::desktopcli {
namespace {

TEST_F(DesktopTest, TheQuickPanelRoleAnswersItsLauncherWhileItsDisplayOpens) {
  // The role owns its pipe before it opens the display: a launcher waiting for the role reaches
  // it, and its commands wait for the panel, while the display is still being opened.
  platform::x11::testing::SilentDisplay silent;
  ASSERT_FALSE(silent.display().empty());
  display_ = silent.display();
  auto role = platform::Spawn(ProgramOptions({program_, "--role", "quick-panel"}));
  ASSERT_TRUE(role) << role.error().message();

  Outcome probe = ExecUntilSuccess({"--role", "quick-panel", "--command", "probe"});
  EXPECT_EQ(probe.code, 0) << probe.out;
  EXPECT_NE(probe.out.find("\"role\":\"quick-panel\""), std::string::npos) << probe.out;
  EXPECT_NE(probe.out.find("\"pid\":" + std::to_string((*role)->pid())), std::string::npos)
      << probe.out;
  (void)(*role)->Kill();
  (void)(*role)->Wait();
}

}  // namespace
}  // namespace zuvi::desktopcli
