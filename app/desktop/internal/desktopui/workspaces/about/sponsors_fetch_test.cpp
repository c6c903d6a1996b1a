#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "app/desktop/internal/desktopui/workspaces/about/sponsors.h"
#include "internal/desktopupdate/https_test_util.h"
#include "internal/localapi/transport.h"
#include "internal/releaseinfo/releaseinfo.h"

namespace zuvi::desktopui::about {
namespace {

using desktopupdate::testing::HttpsReply;
using desktopupdate::testing::HttpsRequest;
using desktopupdate::testing::HttpsServer;
using desktopupdate::testing::Reply;

HttpsReply Redirect(std::string to) { return Reply(302, "", {{"Location", std::move(to)}}); }

// A JSON list padded to exactly size bytes.
std::string ListOfSize(size_t size) {
  std::string head = R"({"items":[{"name":"Ann"}],"pad":")";
  std::string tail = "\"}";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// The sponsors endpoint is a plain-http stand-in on 127.0.0.1 (as ZUVI_SPONSORS_API_URL would
// name it); a second one on https serves the redirect cases.
class SponsorFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("sponsors-" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::create_directories(dir_ / "plain");
    tls_ = std::make_unique<HttpsServer>(dir_.string(),
                                         [this](const HttpsRequest& r) { return handler_(r); });
    plain_ = std::make_unique<HttpsServer>(
        (dir_ / "plain").string(), [this](const HttpsRequest& r) { return handler_(r); }, true);
    ASSERT_TRUE(tls_->ok());
    ASSERT_TRUE(plain_->ok());
    client_ = SponsorClient{
        .transport = api::NewURLTransport({.keep_alive = false, .ca_file = tls_->ca_file()}),
        .endpoint = SponsorsEndpointOf(plain_->origin() + "/api/v1/sponsors")};
  }
  void TearDown() override {
    tls_.reset();
    plain_.reset();
    std::filesystem::remove_all(dir_);
  }
  void Serve(std::function<HttpsReply(const HttpsRequest&)> h) { handler_ = std::move(h); }
  base::Result<std::vector<Sponsor>> List() {
    return FetchSponsorsHTTP(base::Context::Background(), client_);
  }
  base::Result<std::string> Avatar(const std::string& url) {
    return FetchSponsorAvatarHTTP(base::Context::Background(), client_, url);
  }

  std::filesystem::path dir_;
  std::function<HttpsReply(const HttpsRequest&)> handler_;
  std::unique_ptr<HttpsServer> tls_, plain_;
  SponsorClient client_;
};

TEST_F(SponsorFetch, ListAndAvatarsFromTheLocalEndpoint) {
  const std::string png = "\x89PNG\r\n\x1a\nnot-really";
  Serve([&](const HttpsRequest& r) {
    if (r.target == "/api/v1/sponsors") {
      return Reply(200, fmt::format(R"({{"items":[{{"name":" Ann ","avatar":"{}/a.png"}}]}})",
                                    plain_->origin()));
    }
    if (r.target == "/a.png") return Reply(200, png);
    return Reply(404, "");
  });
  base::Result<std::vector<Sponsor>> got = List();
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].Name, "Ann");
  EXPECT_EQ((*got)[0].ID, "sponsor-0");
  base::Result<std::string> bytes = Avatar((*got)[0].Avatar);
  ASSERT_TRUE(bytes) << bytes.error().message();
  EXPECT_EQ(*bytes, png);

  std::vector<HttpsRequest> seen = plain_->requests();
  ASSERT_EQ(seen.size(), 2u);
  const std::string agent = "RiraDeriDide/" + std::string(releaseinfo::Version());
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].header("Accept"), "application/json");
  EXPECT_EQ(seen[0].header("User-Agent"), agent);
  EXPECT_EQ(seen[1].header("User-Agent"), agent);
}

TEST_F(SponsorFetch, FollowsFiveRedirectsAndRefusesTheSixth) {
  Serve([&](const HttpsRequest& r) {
    // /hop/N redirects N more times before the list.
    if (r.target.starts_with("/hop/")) {
      int n = std::stoi(r.target.substr(5));
      return Redirect(n == 0 ? "/list" : fmt::format("/hop/{}", n - 1));
    }
    return Reply(200, R"({"items":[{"name":"Ann"}]})");
  });
  client_.endpoint = SponsorsEndpointOf(plain_->origin() + "/hop/4");
  base::Result<std::vector<Sponsor>> five = List();
  ASSERT_TRUE(five) << five.error().message();
  EXPECT_EQ(five->size(), 1u);

  client_.endpoint = SponsorsEndpointOf(plain_->origin() + "/hop/5");
  base::Result<std::vector<Sponsor>> six = List();
  ASSERT_FALSE(six);
  EXPECT_TRUE(six.error().Is(kErrUnsafeRedirect)) << six.error().message();
}

TEST_F(SponsorFetch, RefusesRedirectsTheURLRuleRefuses) {
  struct Case {
    std::string to;
    bool ok;
  } cases[] = {
      {"http://sponsors.example.invalid/list", false},
      {"http://127.0.0.1:1/list", false},  // loopback, but not the endpoint's origin
      {"https://user@127.0.0.1/list", false},
      {tls_->origin() + "/list", true},
  };
  for (const Case& c : cases) {
    Serve([&](const HttpsRequest& r) {
      if (r.target == "/api/v1/sponsors") return Redirect(c.to);
      return Reply(200, R"({"items":[]})");
    });
    base::Result<std::vector<Sponsor>> got = List();
    EXPECT_EQ(got.has_value(), c.ok) << c.to << (got ? "" : " " + got.error().message());
    if (!c.ok && !got) {
      EXPECT_TRUE(got.error().Is(kErrUnsafeRedirect)) << c.to;
    }
  }
}

TEST_F(SponsorFetch, BodyCaps) {
  std::string body;
  Serve([&](const HttpsRequest&) { return Reply(200, body); });
  body = ListOfSize(kMaxSponsorsBody);
  base::Result<std::vector<Sponsor>> at_cap = List();
  ASSERT_TRUE(at_cap) << at_cap.error().message();
  EXPECT_EQ(at_cap->size(), 1u);
  body = ListOfSize(kMaxSponsorsBody + 1);
  base::Result<std::vector<Sponsor>> over = List();
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().Is(kErrSponsorsTooLarge)) << over.error().message();

  const std::string url = plain_->origin() + "/a.png";
  body = std::string(kMaxAvatarBody, 'p');
  base::Result<std::string> avatar = Avatar(url);
  ASSERT_TRUE(avatar) << avatar.error().message();
  EXPECT_EQ(avatar->size(), kMaxAvatarBody);
  body = std::string(kMaxAvatarBody + 1, 'p');
  base::Result<std::string> big = Avatar(url);
  ASSERT_FALSE(big);
  EXPECT_TRUE(big.error().Is(kErrAvatarTooLarge));
  body.clear();
  EXPECT_FALSE(Avatar(url));
}

TEST_F(SponsorFetch, StatusAndEndpointErrors) {
  Serve([&](const HttpsRequest&) { return Reply(503, "busy"); });
  base::Result<std::vector<Sponsor>> list = List();
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message(), "sponsors fetch failed: 503");
  base::Result<std::string> avatar = Avatar(plain_->origin() + "/a.png");
  ASSERT_FALSE(avatar);
  EXPECT_EQ(avatar.error().message(), "avatar fetch failed: 503");

  const size_t before = plain_->requests().size();
  client_.endpoint = SponsorsEndpointOf("http://sponsors.example.invalid/api/v1/sponsors");
  base::Result<std::vector<Sponsor>> bad = List();
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Is(kErrInvalidSponsorsEndpoint));
  base::Result<std::string> bad_avatar = Avatar("http://cdn.example.invalid/a.png");
  ASSERT_FALSE(bad_avatar);
  EXPECT_TRUE(bad_avatar.error().Is(kErrInvalidAvatarURL));
  EXPECT_EQ(plain_->requests().size(), before);
}

TEST_F(SponsorFetch, AStalledServerEndsAtTheLimit) {
  Serve([&](const HttpsRequest&) {
    HttpsReply r = Reply(200, R"({"items":[)");
    r.content_length = 1000;
    r.stall = true;
    return r;
  });
  client_.timeout_ms = 150;
  base::Result<std::vector<Sponsor>> got = List();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(base::kDeadlineExceeded)) << got.error().message();
}

}  // namespace
}  // namespace zuvi::desktopui::about
