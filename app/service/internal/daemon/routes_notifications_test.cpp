// Turning desktop notifications on answers what the profile's configuration allows; a plugin's
// notice reaches the desktop on the event stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/service/internal/daemon/service_test_util.h"

namespace zuvi::daemon {
namespace {

using NotificationRoutesTest = testing::ServiceTest;

TEST_F(NotificationRoutesTest, EnablingAnswersWhetherTheConfigurationAllowsThem) {
  auto on = client_.EnableDesktopNotifications(ctx_);
  ASSERT_TRUE(on.ok()) << on.error().message();
  EXPECT_TRUE(*on);  // on unless the file says otherwise

  auto cfg = client_.Config(ctx_);
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  auto saved =
      client_.SaveConfig(ctx_, cfg->revision, "[desktop.notifications]\nenabled = false\n");
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  auto off = client_.EnableDesktopNotifications(ctx_);
  ASSERT_TRUE(off.ok()) << off.error().message();
  EXPECT_FALSE(*off);

  EXPECT_TRUE(client_.DisableDesktopNotifications(ctx_));
}

// The guard blocks a copied private key and says so: its notice is an event of the stream, naming
// the plugin and the kind of secret, never the secret.
TEST_F(NotificationRoutesTest, TheGuardsNoticeOfABlockedCopyIsOnTheEventStream) {
  std::shared_ptr<EventFeed::Reader> events = svc_->events().Subscribe();
  const std::string key =
      "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ\n"
      "-----END OPENSSH PRIVATE KEY-----\n";
  api::SubmitInput in;
  in.request_id = "req-key";
  in.local_only = true;
  clip::Part part;
  part.format = "text/plain";
  part.data.assign(key.begin(), key.end());
  in.snapshot.parts.push_back(std::move(part));
  auto r = client_.Submit(ctx_, in);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(r->history_id.empty()) << "the key was stored";

  // The guard runs within the submission, so its notice is published before the answer.
  std::vector<api::Event> notices;
  for (api::Event& e : events->Take()) {
    if (e.kind == api::kPluginNoticeEvent) notices.push_back(std::move(e));
  }
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].peer, "builtin.security");
  EXPECT_EQ(notices[0].info, "检测到敏感内容：私钥");
  EXPECT_EQ(notices[0].info.find("OPENSSH"), std::string::npos);
}

}  // namespace
}  // namespace zuvi::daemon
