#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/json.h"
#include "internal/desktopupdate/update_test_util.h"
#include "internal/localapi/localapi.h"
#include "internal/localapi/test_server.h"

namespace zuvi::desktopupdate {
namespace {

using testing::HttpsReply;
using testing::HttpsRequest;

class ManifestTest : public testing::UpdateFixture {
 protected:
  std::string ArtifactJson(std::string_view platform, bool updater, int64_t size,
                           std::string_view sha256, std::string_view format = "update.tar.gz") {
    return fmt::format(
        R"({{"platform":"{}","format":"{}","downloadUrl":"{}/artifacts/a.tar.gz","size":{},)"
        R"("sha256":"{}","signature":"c2ln","updater":{}}})",
        platform, format, server_->origin(), size, sha256, updater ? "true" : "false");
  }
  std::string Feed(const std::vector<std::string>& artifacts, std::string_view version = "2.5.0") {
    std::string list;
    for (const std::string& a : artifacts) list += (list.empty() ? "" : ",") + a;
    return fmt::format(R"({{"product":"desktop","version":"{}","buildNumber":"9",)"
                       R"("notes":"New.<!-- zh -->新。","artifacts":[{}],"extra":1}})",
                       version, list);
  }
  void Serve(std::string feed, int status = 200) {
    server_->set_handler([feed, status](const HttpsRequest&) {
      return HttpsReply{status, {{"Content-Type", "application/json"}}, feed};
    });
  }
  std::unique_ptr<Source> MakeSource() {
    auto s = std::make_unique<Source>();
    s->Base = server_->origin() + "/";
    s->Target = "linux-amd64";
    s->Key = signer_.public_key();
    s->settings = MakeSettings();
    return s;
  }
  const std::string sha_ = std::string(64, 'a');
};

TEST_F(ManifestTest, SelectsTheOneArtifactAndBuildsTheManifest) {
  Serve(Feed({ArtifactJson("windows-amd64", true, 10, sha_),
              ArtifactJson("linux-amd64", false, 5, sha_),
              ArtifactJson("linux-amd64", true, 42, sha_)}));
  auto s = MakeSource();
  s->CurrentVersion = "2.4.0-build.7";
  s->Language = [] { return std::string("zh-CN"); };
  base::Result<std::string> m = s->Manifest(base::Context::Background(), false);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(
      *m, fmt::format(R"({{"version":"2.5.0-build.9","notes":"新。","url":"{}/artifacts/a.tar.gz",)"
                      R"("size":42,"signature":"c2ln","sha256":"{}"}})",
                      server_->origin(), sha_));
  ASSERT_EQ(server_->requests().size(), 1u);
  EXPECT_EQ(server_->requests()[0].target, "/v1/desktop/stable.json?from=2.4.0-build.7");
  EXPECT_EQ(server_->requests()[0].header("User-Agent"), "RiraDeriDide/2.4.0");
}

TEST_F(ManifestTest, RefusesFeedsWithoutOneUsableArtifact) {
  const std::vector<std::vector<std::string>> feeds = {
      {ArtifactJson("linux-amd64", true, 42, sha_), ArtifactJson("linux-amd64", true, 43, sha_)},
      {ArtifactJson("linux-amd64", true, 0, sha_)},
      {ArtifactJson("linux-amd64", true, kMaxArchiveSize + 1, sha_)},
      {ArtifactJson("linux-amd64", true, 42, std::string(63, 'a'))},
      {ArtifactJson("linux-amd64", true, 42, sha_, "app.tar.gz")},
      {ArtifactJson("linux-amd64", false, 42, sha_)},
      {},
  };
  for (const auto& artifacts : feeds) {
    Serve(Feed(artifacts));
    auto s = MakeSource();
    base::Result<std::string> m = s->Manifest(base::Context::Background(), false);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message(), "update target or format is unavailable");
    EXPECT_FALSE(s->Open(base::Context::Background(), server_->origin() + "/artifacts/a.tar.gz"));
  }
}

TEST_F(ManifestTest, RefusesBadIdentityChannelStatusAndSize) {
  auto s = MakeSource();
  Serve(Feed({ArtifactJson("linux-amd64", true, 42, sha_)}, "2.5"));
  EXPECT_EQ(s->Manifest(base::Context::Background(), false).error().message(),
            "invalid update identity");
  s->Channel = [] { return std::string("beta"); };
  EXPECT_EQ(s->Manifest(base::Context::Background(), false).error().message(),
            "invalid update channel");
  s->Channel = [] { return std::string("alpha"); };
  Serve("{}", 503);
  EXPECT_EQ(s->Manifest(base::Context::Background(), false).error().message(),
            "update HTTP status 503");
  EXPECT_EQ(server_->requests().back().target, "/v1/desktop/alpha.json");
  Serve(std::string((1 << 20) + 1, ' '));
  EXPECT_EQ(s->Manifest(base::Context::Background(), false).error().message(),
            "update response exceeds limit");
  s->Base = "http://releases.invalid";
  EXPECT_EQ(s->Manifest(base::Context::Background(), false).error().message(),
            "update URL must use HTTPS");
}

TEST_F(ManifestTest, RefusesRedirectsOutsideTheRule) {
  int hops = 0;
  server_->set_handler([&, origin = server_->origin()](const HttpsRequest&) {
    ++hops;
    return HttpsReply{302, {{"Location", origin + "/hop" + std::to_string(hops)}}, ""};
  });
  auto s = MakeSource();
  base::Result<std::string> m = s->Manifest(base::Context::Background(), false);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message(), "unsafe update redirect");
  EXPECT_EQ(server_->requests().size(), 6u);  // five redirects followed, the sixth refused

  server_->set_handler([](const HttpsRequest&) {
    return HttpsReply{302, {{"Location", "http://mirror.invalid/feed.json"}}, ""};
  });
  EXPECT_EQ(s->Manifest(base::Context::Background(), false).error().message(),
            "unsafe update redirect");
}

class DaemonManifestTest : public testing::UpdateFixture {
 protected:
  void Answer(std::string body) {
    service_.set_handler([body](const api::testing::RecordedRequest&) {
      return api::testing::JsonReply(200, body);
    });
  }
  api::testing::ScriptedServer service_{
      [](const api::testing::RecordedRequest&) { return api::testing::JsonReply(404, "{}"); }};
  api::Client client_{service_.socket_path()};
};

TEST_F(DaemonManifestTest, KeepsTheSelectionAndRefusesUnusableOnes) {
  const std::string manifest = fmt::format(
      R"({{"version":"2.5.0-build.9","url":"https://releases.invalid/a.tar.gz","size":42,)"
      R"("sha256":"{}","signature":"c2ln"}})",
      std::string(64, 'b'));
  Answer(R"({"token":"t1","manifest":)" + manifest + "}");
  DaemonSource src(&client_, "2.4.0-build.7", signer_.public_key(), true, "", MakeSettings());
  base::Result<std::string> m = src.Manifest(base::Context::Background(), false);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(*m, manifest);
  EXPECT_EQ(service_.last().target, "/v1/desktop/update/candidate");
  EXPECT_NE(service_.last().body.find("\"current_version\":\"2.4.0-build.7\""), std::string::npos);

  Answer(R"({"token":"","manifest":{}})");
  EXPECT_EQ(src.Manifest(base::Context::Background(), false).error().message(),
            "no pending Desktop update");
  // The earlier selection still serves: the service is asked for token t1.
  service_.set_handler(
      [](const api::testing::RecordedRequest&) { return api::testing::JsonReply(404, "{}"); });
  base::Result<std::unique_ptr<ArchiveFile>> a =
      src.Open(base::Context::Background(), "https://releases.invalid/a.tar.gz");
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message(), "desktop update archive is unavailable");
  EXPECT_EQ(service_.last().target, "/v1/desktop/update/archive/t1");

  DaemonSource direct(&client_, "2.4.0-build.7", signer_.public_key(), false, "linux-amd64",
                      MakeSettings());
  Answer(R"({"token":"t2","manifest":{"version":"2.5","url":"https://releases.invalid/a"}})");
  EXPECT_EQ(direct.Manifest(base::Context::Background(), false).error().message(),
            "invalid direct update selection");
  Answer(R"({"token":"t2","manifest":{"version":"2.5.0-build.9"}})");
  EXPECT_EQ(direct.Manifest(base::Context::Background(), false).error().message(),
            "invalid daemon update selection");
  EXPECT_EQ(service_.last().target, "/v1/desktop/update/check");
}

}  // namespace
}  // namespace zuvi::desktopupdate
