// The update role over the real service, which reads the release feed and the archive from a
// release service on 127.0.0.1 (HTTPS with a test authority): the user's check, download and
// restart install the release and relaunch it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "app/desktop/internal/updaterole/role_fixture.h"
#include "app/service/internal/daemon/daemon.h"
#include "base/clock.h"
#include "internal/desktopupdate/https_test_util.h"
#include "internal/localapi/transport.h"

namespace zuvi::updaterole {
namespace {

using desktopupdate::testing::HttpsReply;
using desktopupdate::testing::HttpsRequest;
using desktopupdate::testing::HttpsServer;

constexpr int64_t kFirstCheckMs = 60'000;

class ServiceUpdateRoleTest : public UpdateRoleTest {
 protected:
  void SetUp() override {
    UpdateRoleTest::SetUp();
    ASSERT_TRUE(base::Mkdir(root_ + "/release", 0700));
    server_ = std::make_unique<HttpsServer>(root_ + "/release",
                                            [this](const HttpsRequest& r) { return Serve(r); });
    ASSERT_TRUE(server_->ok());
    archive_ = Release();
    artifact_ = signer_.ArtifactFor(archive_, server_->origin() + "/artifacts/zuvi.tar.gz");
    artifact_.Format = "update.tar.gz";
    artifact_.Updater = true;

    ASSERT_TRUE(base::Mkdir(root_ + "/service", 0700));
    daemon::ServiceOptions o;
    o.state_dir = root_ + "/service";
    o.directory = o.state_dir;
    o.socket_path = root_ + "/service/zuvi.sock";
    o.logger = &logger_;
    api::URLTransportOptions t;
    t.keep_alive = false;
    t.ca_file = server_->ca_file();
    o.updates.transport = api::NewURLTransport(t);
    o.updates.release_origin = server_->origin();
    o.updates.target = "linux-amd64";
    o.updates.clock = &clock_;
    o.updates.first_check_ms = kFirstCheckMs;
    auto svc = daemon::Service::Open(ctx_, std::move(o));
    ASSERT_TRUE(svc) << svc.error().message();
    svc_ = std::move(*svc);
  }
  void TearDown() override {
    UpdateRoleTest::TearDown();
    if (svc_) {
      EXPECT_TRUE(svc_->Shutdown());
    }
    svc_.reset();
    server_.reset();
  }
  std::string ServiceSocket() override { return root_ + "/service/zuvi.sock"; }

  // The release feed of version 2.5.0 build 9, and its archive.
  HttpsReply Serve(const HttpsRequest& r) {
    if (r.target.starts_with("/v1/desktop/")) {
      const desktopupdate::Artifact& a = artifact_;
      return HttpsReply{
          200,
          {{"Content-Type", "application/json"}},
          fmt::format(R"({{"product":"desktop","version":"2.5.0","buildNumber":"9",)"
                      R"("notes":"Fixes.","artifacts":[{{"platform":"{}","format":"{}",)"
                      R"("downloadUrl":"{}","size":{},"sha256":"{}","signature":"{}",)"
                      R"("updater":true}}]}})",
                      a.Platform, a.Format, a.DownloadURL, a.Size, a.SHA256, a.Signature)};
    }
    if (r.target == "/artifacts/zuvi.tar.gz") return HttpsReply{200, {}, archive_};
    return HttpsReply{404, {}, "not here"};
  }
  size_t Requests(std::string_view prefix) const {
    size_t n = 0;
    for (const HttpsRequest& r : server_->requests()) n += r.target.starts_with(prefix) ? 1 : 0;
    return n;
  }

  base::ManualClock clock_;
  std::unique_ptr<HttpsServer> server_;
  std::string archive_;
  desktopupdate::Artifact artifact_;
  base::StderrLogger logger_{base::LogLevel::kWarn};
  std::unique_ptr<daemon::Service> svc_;
};

TEST_F(ServiceUpdateRoleTest, ACheckThroughTheServiceInstallsTheReleaseAndRelaunchesIt) {
  StartWindowRole(/*offer=*/false, "download,restart");
  ASSERT_TRUE(Send("check"));
  HelperStepsAsideAndTheRoleEnds();
  EXPECT_EQ(WindowLog(),
            "shown focused\n"
            "stage 0\n"
            "stage 3\n"
            "stage 4\n"
            "shown focused\n"  // the user's download asks in front
            "stage 6\n"
            "stage 5\n");
  EXPECT_EQ(InstalledVersion(), "2.5.0-build.9\n");
  EXPECT_EQ(Relaunched(), "2.5.0-build.9 portable\n");
  EXPECT_GE(Requests("/v1/desktop/"), 1u) << "the service read the release feed";
  EXPECT_EQ(Requests("/artifacts/"), 1u) << "and the archive, once";
}

// The service's background check finds and downloads the release once the desktop registered: the
// offer comes up behind what the user is doing, and its restart installs and relaunches it.
TEST_F(ServiceUpdateRoleTest, ABackgroundCheckOffersTheReleaseUnfocused) {
  api::Client client(ServiceSocket());
  ASSERT_TRUE(client.RegisterDesktopUpdate(ctx_, std::string(testing::kCurrentVersion),
                                           signer_.public_key()));
  clock_.Advance(kFirstCheckMs);
  ASSERT_TRUE(svc_->desktop_updates().WaitIdle(ctx_));
  ASSERT_EQ(Requests("/artifacts/"), 1u) << "the background check downloaded the archive";
  StartWindowRole(/*offer=*/true, "restart");
  HelperStepsAsideAndTheRoleEnds();
  // The service downloaded the archive in the background, so the offer shows ready to restart.
  EXPECT_EQ(WindowLog(),
            "stage 0\n"
            "stage 4\n"
            "shown unfocused\n"
            "stage 6\n"
            "stage 5\n");
  EXPECT_EQ(InstalledVersion(), "2.5.0-build.9\n");
  EXPECT_EQ(Relaunched(), "2.5.0-build.9 portable\n");
}

}  // namespace
}  // namespace zuvi::updaterole
