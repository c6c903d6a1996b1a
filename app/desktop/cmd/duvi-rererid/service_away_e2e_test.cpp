// The real main window over its history while the service it was connected to is gone. With the
// helper held still (so that nothing starts the service again) and the service killed, the window
// says that it is connecting to the local service, over the history it still lists; once the held
// helper is killed too, the window's process starts the helper again, which starts the service,
// and the window's word goes once it reads from the service again.
//
// With ZUVI_SCREENSHOT_DIR set, the window is kept there as a picture while the service is away
// and after it is back.
#include <csignal>
#include <string>

#include "base/defer.h"
#include "internal/localapi/localapi.h"
// Last: it brings in Xlib, whose macros clash with names above.
#include "app/desktop/cmd/duvi-rererid/main_window_journey_test_util.h"

namespace zuvi::desktopcli::testing {
namespace {

constexpr std::string_view kConnecting = "正在连接本地服务…";

using ServiceAwayJourneyTest = MainWindowJourneyTest;

TEST_F(ServiceAwayJourneyTest, AGoneServiceIsSaidOverTheHistoryUntilItAnswersAgain) {
  OpenWindow();
  if (HasFatalFailure()) return;
  for (const std::string text : {"away-one", "away-two", "away-three"}) {
    Copy(text);
    ASSERT_TRUE(Eventually([&] { return Showing(text); })) << Dump();
  }
  EXPECT_FALSE(Showing(kConnecting)) << Dump();

  const std::string helper = ProbedPid("helper");
  ASSERT_TRUE(helper.starts_with("\"pid\":")) << helper;
  const std::string helper_pid = helper.substr(6);
  api::Client c(sock_);
  api::Reply<api::Instance> service = c.Service(ctx_);
  ASSERT_TRUE(service.ok()) << service.status.error().message();
  ASSERT_EQ(Run({"/bin/kill", "-STOP", helper_pid}).code, 0);
  // Whatever happens below, the held helper does not outlive the test.
  base::Defer end_helper([&] { (void)Run({"/bin/kill", "-KILL", helper_pid}); });
  ASSERT_EQ(Run({"/bin/kill", "-KILL", std::to_string(service->pid)}).code, 0);

  ASSERT_TRUE(Eventually([&] { return Showing(kConnecting); })) << Dump();
  EXPECT_TRUE(Showing("away-three")) << "the history stays listed\n" << Dump();
  EXPECT_FALSE(c.Service(ctx_).ok());
  Shot("away");

  ASSERT_EQ(Run({"/bin/kill", "-KILL", helper_pid}).code, 0);
  ASSERT_TRUE(Eventually([&] { return c.Service(ctx_).ok() && !Showing(kConnecting); }))
      << "the service answers: " << c.Service(ctx_).ok() << "\n"
      << Dump();
  EXPECT_TRUE(Showing("away-three")) << Dump();
  Shot("back");
}

}  // namespace
}  // namespace zuvi::desktopcli::testing
