#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "internal/cloudauth/cloud_api.h"
#include "internal/cloudauth/loopback_server.h"
#include "internal/cloudauth/standin/cloud_standin.h"

namespace zuvi::cloudauth {
namespace {

using standin::CloudStandin;
using standin::Fault;
using ::testing::HasSubstr;

TEST(CloudErrorTest, CodesAndTexts) {
  EXPECT_EQ(classifyCloudErrorCode("  Invalid_Grant "), "invalid_grant");
  EXPECT_EQ(classifyCloudErrorCode("account_deletion_failed"), "account_deletion_failed");
  EXPECT_EQ(classifyCloudErrorCode("made_up"), "unknown_error");
  EXPECT_EQ(classifyCloudErrorCode(" "), "");
  EXPECT_EQ(parseCloudErrorCode(R"({"error":"session_revoked"})"), "session_revoked");
  EXPECT_EQ(parseCloudErrorCode(R"({"error":5})"), "");
  EXPECT_EQ(parseCloudErrorCode("<html>"), "");
  EXPECT_EQ(APIError(401, "invalid_grant", "cloud token refresh").Text(),
            "cloud token refresh failed (http 401: invalid_grant)");
  EXPECT_EQ(APIError(503, "", "cloud session revoke").Text(),
            "cloud session revoke failed (http 503)");
  EXPECT_TRUE(APIError(401, "session_revoked", "x").IsAuthoritativeRevocation());
  EXPECT_FALSE(APIError(403, "session_revoked", "x").IsAuthoritativeRevocation());
  EXPECT_FALSE(APIError(401, "expired_token", "x").IsAuthoritativeRevocation());
}

TEST(DeviceNameTest, TrimsFallsBackAndCutsAtACharacterBoundary) {
  EXPECT_EQ(resolveDeviceName("  desk  "), "desk");
  EXPECT_FALSE(resolveDeviceName(" ").empty());
  EXPECT_EQ(resolveDeviceName(std::string(200, 'a')), std::string(120, 'a'));
  // 41 three-byte characters are 123 bytes: the cut keeps 40 whole ones.
  std::string chinese;
  for (int i = 0; i < 41; ++i) chinese += "\xe5\x90\x8d";
  const std::string cut = resolveDeviceName(chinese);
  EXPECT_EQ(cut.size(), 120u);
  EXPECT_EQ(cut, chinese.substr(0, 120));
  EXPECT_EQ(resolveDeviceName("a" + chinese).size(), 118u);
}

TEST(SameCloudOriginTest, Table) {
  struct Case {
    const char* cloud;
    const char* url;
    bool want;
  };
  const Case cases[] = {
      {"https://c.example.com", "https://C.example.com:443/api/x", true},
      {"https://c.example.com/base", "https://c.example.com/base/api", true},
      {"https://c.example.com/base/", "https://c.example.com/base", true},
      {"https://c.example.com/base", "https://c.example.com/basement", false},
      {"https://c.example.com/base", "https://c.example.com/", false},
      {"https://c.example.com", "http://c.example.com/api", false},
      {"https://c.example.com", "https://c.example.com:8443/api", false},
      {"https://c.example.com", "https://u@c.example.com/api", false},
      {"http://[::1]:80", "http://[::1]/x", true},
  };
  for (const Case& c : cases) EXPECT_EQ(sameCloudOrigin(c.cloud, c.url), c.want) << c.url;
}

class RequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = CloudStandin::Start({});
    ASSERT_TRUE(s);
    cloud_ = std::move(*s);
    http_ = NewCurlHttpClient(10'000);
  }
  std::unique_ptr<CloudStandin> cloud_;
  std::shared_ptr<HttpClient> http_;
  base::Context ctx_ = base::Context::Background();
};

TEST_F(RequestsTest, RequestDiscipline) {
  HttpRequest req;
  req.url = "http://127.0.0.1:1/api/x";
  EXPECT_EQ(doCloudRequest(ctx_, http_.get(), "https://cloud.example.com?x", req).error().message(),
            "invalid cloud URL");
  EXPECT_EQ(doCloudRequest(ctx_, http_.get(), cloud_->url(), req).error().message(),
            "cloud request origin mismatch");
  EXPECT_TRUE(cloud_->Requests().empty());

  // A redirect is never followed and never carries the bearer token onwards.
  cloud_->InjectFault("/api/relay/v2/usage", {Fault::Kind::kRedirect, 0, "", 1});
  auto usage = getRelayUsage(ctx_, *http_, cloud_->url(), "at-secret");
  ASSERT_FALSE(usage);
  EXPECT_THAT(usage.error().message(), HasSubstr("cloud API transport failed"));
  EXPECT_EQ(usage.error().message().find("at-secret"), std::string::npos);
  EXPECT_TRUE(cloud_->RequestsTo("/elsewhere").empty());

  // An answer larger than the cap is cut there and fails to decode.
  cloud_->InjectFault("/api/relay/v2/usage", {Fault::Kind::kOversized, 0, "", 1});
  EXPECT_EQ(getRelayUsage(ctx_, *http_, cloud_->url(), "x").error().message(),
            "cloud returned invalid relay usage");

  // Refused statuses carry the APIError.
  cloud_->InjectFault("/api/relay/v2/usage", {Fault::Kind::kStatus, 429, "rate_limited", 1});
  auto refused = getRelayUsage(ctx_, *http_, cloud_->url(), "x");
  EXPECT_EQ(refused.error().message(), "cloud relay usage failed (http 429: rate_limited)");
  ASSERT_NE(AsAPIError(refused.error()), nullptr);
  EXPECT_EQ(AsAPIError(refused.error())->status(), 429);
}

TEST_F(RequestsTest, ACloudURLWithAPathPlacesEveryRouteUnderIt) {
  // A small server that records paths and answers one with a body of a usage.
  std::vector<std::string> paths;
  auto server = LoopbackServer::Start([&](const ServerRequest& r) {
    paths.emplace_back(r.Path());
    return ServerResponse{200, {}, R"({"quota_bytes":-5,"used_bytes":3,"subscribed_at":null,
        "tier":" pro "})"};
  });
  ASSERT_TRUE(server);
  const std::string base = "http://" + (*server)->address() + "/tenant/";
  auto usage = getRelayUsage(ctx_, *http_, *ResolveCloudURL(base), "x");
  ASSERT_TRUE(usage) << usage.error().message();
  EXPECT_EQ(usage->quota_bytes, 0);
  EXPECT_EQ(usage->used_bytes, 3);
  EXPECT_EQ(usage->tier, "pro");
  EXPECT_EQ(usage->subscribed_at, "");
  Session s;
  s.cloud_url = base;
  s.refresh_token = "rt";
  EXPECT_FALSE(Refresh(ctx_, http_.get(), s));  // the body is no token answer
  (*server)->Shutdown(1000);
  EXPECT_EQ(paths,
            (std::vector<std::string>{"/tenant/api/relay/v2/usage", "/tenant/api/auth/refresh"}));
}

TEST_F(RequestsTest, RevokeAnswersBelow500AreDoneAnd503IsTheShortForm) {
  Session s;
  s.cloud_url = cloud_->url();
  s.refresh_token = "unknown";
  EXPECT_TRUE(Logout(ctx_, http_.get(), s));  // 400 counts as done
  cloud_->InjectFault("/api/auth/revoke", {Fault::Kind::kUnavailable, 0, "", 1});
  EXPECT_EQ(Logout(ctx_, http_.get(), s).error().message(),
            "cloud session revoke failed (http 503)");
  s.refresh_token = " ";
  EXPECT_TRUE(Logout(ctx_, http_.get(), s));
  EXPECT_EQ(cloud_->RequestsTo("/api/auth/revoke").size(), 2u);
  EXPECT_EQ(Refresh(ctx_, http_.get(), s).error().message(), "cloud session has no refresh token");
}

TEST_F(RequestsTest, CredentialAnswersAreChecked) {
  std::vector<std::string> bodies;
  auto server = LoopbackServer::Start([&bodies](const ServerRequest& r) {
    bodies.push_back(r.body);
    const bool http_relay = r.body.find("http-relay") != std::string::npos;
    return ServerResponse{
        201,
        {},
        std::string(R"({"id":" c1 ","key_prefix":"p","credential":" k ","relay_url":")") +
            (http_relay ? "http://r.example.com" : "https://r.example.com/") + "\"}"};
  });
  ASSERT_TRUE(server);
  const std::string url = "http://" + (*server)->address();
  auto ok = postDeviceCredential(ctx_, *http_, url, "at", "desk", "https://r.example.com", false);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->id, "c1");
  EXPECT_EQ(ok->credential, "k");
  EXPECT_EQ(ok->relay_url, "https://r.example.com");
  EXPECT_EQ(postDeviceCredential(ctx_, *http_, url, "at", "desk", "https://s.example.com", false)
                .error()
                .message(),
            "cloud returned a credential for a different relay origin");
  EXPECT_EQ(postDeviceCredential(ctx_, *http_, url, "at", "http-relay", "", true).error().message(),
            "cloud advertised relay URL must use https");
  (*server)->Shutdown(1000);
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[0], R"({"device_name":"desk","relay_origin":"https://r.example.com"})");
  EXPECT_EQ(bodies[2], R"({"drain":true,"device_name":"http-relay"})");
}

}  // namespace
}  // namespace zuvi::cloudauth

namespace zuvi::cloudauth {
namespace {

// A server answering every request with the next scripted body (status 200).
class ScriptedCloud {
 public:
  explicit ScriptedCloud(std::vector<std::string> bodies) : bodies_(std::move(bodies)) {
    auto s = LoopbackServer::Start([this](const ServerRequest&) {
      std::string body = next_ < bodies_.size() ? bodies_[next_++] : "{}";
      return ServerResponse{200, {}, std::move(body)};
    });
    EXPECT_TRUE(s);
    server_ = std::move(*s);
  }
  std::string url() const { return "http://" + server_->address(); }

 private:
  std::vector<std::string> bodies_;
  size_t next_ = 0;
  std::unique_ptr<LoopbackServer> server_;
};

TEST(TokenAnswersTest, ExchangeNeedsBothTokensAndRefreshKeepsWhatIsNotSent) {
  auto http = NewCurlHttpClient(10'000);
  const auto ctx = base::Context::Background();
  ScriptedCloud cloud({R"({"access_token":"a","expires_in":60})",
                       R"({"access_token":" a2 ","trusted_relay_origins":[]})",
                       R"({"access_token":"a3","refresh_token":"r3","expires_in":10,
                           "trusted_relay_origins":["https://r.example.com","http://x"],
                           "relay_url":"https://r.example.com",
                           "trusted_relay_origins_expires_at_ms":1})",
                       R"({"refresh_token":"r4"})"});
  EXPECT_EQ(exchangeCode(ctx, *http, cloud.url(), "c", "v", "http://127.0.0.1:1/cb", "d")
                .error()
                .message(),
            "cloud token exchange returned invalid response");

  Session s;
  s.cloud_url = cloud.url();
  s.refresh_token = "r1";
  s.access_expires_at_ms = 777;
  s.device_name = "desk";
  s.trusted_origins = std::vector<std::string>{"https://old.example.com"};
  auto first = Refresh(ctx, http.get(), s);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->access_token, "a2");
  EXPECT_EQ(first->refresh_token, "r1");
  EXPECT_EQ(first->access_expires_at_ms, 777);
  EXPECT_EQ(first->trusted_origins, std::vector<std::string>{});  // an empty list counts
  EXPECT_EQ(first->device_name, "desk");
  EXPECT_EQ(s.access_token, "");  // the input is not changed

  auto second = Refresh(ctx, http.get(), *first);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->refresh_token, "r3");
  EXPECT_GT(second->access_expires_at_ms, 777);
  EXPECT_EQ(second->trusted_origins, std::vector<std::string>{"https://r.example.com"});
  EXPECT_EQ(second->recommended_origin, "https://r.example.com");
  EXPECT_EQ(second->origins_expire_at_ms, 1);

  EXPECT_EQ(Refresh(ctx, http.get(), *second).error().message(),
            "cloud token refresh returned invalid response");
}

}  // namespace
}  // namespace zuvi::cloudauth
