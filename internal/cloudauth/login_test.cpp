#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <stdlib.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <string>

#include "base/encoding.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/random.h"
#include "internal/cloudauth/cloud_api.h"
#include "internal/cloudauth/loopback_server.h"
#include "internal/cloudauth/query.h"
#include "internal/cloudauth/signin_test_util.h"
#include "internal/cloudauth/standin/cloud_standin.h"

namespace zuvi::cloudauth {
namespace {

using standin::CloudStandin;
using ::testing::HasSubstr;

QueryValues QueryOf(const std::string& url) { return ParseQuery(url.substr(url.find('?') + 1)); }

std::string Get(const std::string& url, int* status = nullptr, const std::string& method = "GET") {
  HttpRequest r;
  r.method = method;
  r.url = url;
  auto resp = NewCurlHttpClient(10'000)->Do(base::Context::Background(), r);
  if (!resp) return "transport: " + resp.error().message();
  if (status != nullptr) *status = resp->status;
  return resp->body;
}

std::string Sha256B64(std::string_view s) {
  std::array<uint8_t, SHA256_DIGEST_LENGTH> d;
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d.data());
  return base::EncodeBase64(d, base::kBase64RawUrl);
}

class LoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = CloudStandin::Start({});
    ASSERT_TRUE(s);
    cloud_ = std::move(*s);
  }

  base::Result<Session> LoginWith(BrowserOpener open, std::string device = "desk") {
    LoginOptions o;
    o.cloud_url = cloud_->url();
    o.device_name = std::move(device);
    o.open_browser = std::move(open);
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 30'000);
    return Login(ctx, o);
  }

  std::unique_ptr<CloudStandin> cloud_;
};

TEST_F(LoginTest, AllowSignsInWithPKCE) {
  std::string auth_url;
  signin_test::LandedPage page;
  const std::string long_name(200, 'n');
  auto session = LoginWith(
      [&](const std::string& url) -> base::Status {
        auth_url = url;
        ZUVI_ASSIGN_OR_RETURN(page, signin_test::FollowSignIn(url, "allow"));
        return {};
      },
      long_name);
  ASSERT_TRUE(session) << session.error().message();
  EXPECT_EQ(session->EffectiveState(), "active");
  EXPECT_EQ(session->cloud_url, cloud_->url());
  EXPECT_EQ(session->user.email, "ann@example.com");
  EXPECT_EQ(session->device_name, std::string(120, 'n'));
  EXPECT_FALSE(session->access_token.empty());
  EXPECT_GT(session->access_expires_at_ms, 0);
  ASSERT_TRUE(session->trusted_origins.has_value());
  EXPECT_EQ(session->recommended_origin, "https://relay-a.example.com");

  EXPECT_EQ(page.status, 200);
  EXPECT_THAT(page.body, HasSubstr("<title>Signed in to Zuvi Cloud</title>"));
  EXPECT_THAT(page.body, HasSubstr("You can close this tab and return to Zuvi."));
  EXPECT_EQ(page.cache_control, "no-store");
  EXPECT_EQ(page.content_type, "text/html; charset=utf-8");

  // Exactly five keys, in order; the verifier sent in the exchange hashes to the challenge.
  ASSERT_THAT(auth_url, HasSubstr(cloud_->url() + "/cli/authorize?"));
  const QueryValues q = QueryOf(auth_url);
  std::vector<std::string> keys;
  for (const auto& [k, v] : q.items) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"code_challenge", "code_challenge_method",
                                            "device_name", "redirect_uri", "state"}));
  EXPECT_EQ(q.First("code_challenge_method"), "S256");
  EXPECT_EQ(q.First("device_name"), std::string(120, 'n'));
  EXPECT_EQ(q.First("state").size(), 32u);
  EXPECT_THAT(q.First("redirect_uri"), ::testing::MatchesRegex(R"(http://127\.0\.0\.1:[0-9]+/cb)"));
  auto exchange = cloud_->RequestsTo("/api/auth/token");
  ASSERT_EQ(exchange.size(), 1u);
  auto body = base::json::Parse(exchange[0].body);
  ASSERT_TRUE(body);
  const std::string verifier = body->Find("code_verifier")->string_value();
  EXPECT_EQ(verifier.size(), 43u);
  EXPECT_EQ(Sha256B64(verifier), q.First("code_challenge"));
  EXPECT_EQ(body->Find("redirect_uri")->string_value(), q.First("redirect_uri"));
  EXPECT_EQ(body->Find("device_name")->string_value(), std::string(120, 'n'));

  // The callback server is gone once Login returned.
  int status = 0;
  EXPECT_THAT(Get(q.First("redirect_uri") + "?code=x&state=y", &status), HasSubstr("transport"));
}

TEST_F(LoginTest, DenyAndBadCallbacksEndTheSignIn) {
  struct Case {
    const char* name;
    std::string (*callback)(const std::string& redirect, const std::string& state);
    int status;
    const char* title;
    const char* error;
  };
  const Case cases[] = {
      {"wrong state",
       [](const std::string& r, const std::string&) { return r + "?code=c&state=other"; }, 400,
       "Invalid callback", "cloud callback state mismatch"},
      {"no code", [](const std::string& r, const std::string& s) { return r + "?state=" + s; }, 400,
       "Invalid callback", "cloud callback state mismatch"},
      {"unknown error text",
       [](const std::string& r, const std::string&) { return r + "?error=Weird+Thing"; }, 400,
       "Authorization failed", "cloud authorization failed: unknown_error"},
  };
  for (const Case& c : cases) {
    std::string page;
    int status = 0;
    auto session = LoginWith([&](const std::string& url) -> base::Status {
      const QueryValues q = QueryOf(url);
      page = Get(c.callback(q.First("redirect_uri"), QueryEscape(q.First("state"))), &status);
      return {};
    });
    ASSERT_FALSE(session) << c.name;
    EXPECT_EQ(session.error().message(), c.error) << c.name;
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_THAT(page, HasSubstr(std::string("<h1>") + c.title + "</h1>")) << c.name;
  }

  signin_test::LandedPage denied;
  auto session = LoginWith([&](const std::string& url) -> base::Status {
    ZUVI_ASSIGN_OR_RETURN(denied, signin_test::FollowSignIn(url, "deny"));
    return {};
  });
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().message(), "cloud authorization failed: access_denied");
  EXPECT_EQ(denied.status, 400);
  EXPECT_THAT(denied.body, HasSubstr("Zuvi Cloud denied or canceled the request."));
  EXPECT_TRUE(cloud_->RequestsTo("/api/auth/token").empty());
}

TEST_F(LoginTest, OnlyTheFirstGetCallbackCounts) {
  int post_status = 0;
  int late_status = 0;
  std::string late_page;
  auto session = LoginWith([&](const std::string& url) -> base::Status {
    const std::string cb = QueryOf(url).First("redirect_uri");
    EXPECT_EQ(Get(cb + "?error=access_denied", &post_status, "POST"), "method not allowed");
    ZUVI_ASSIGN_OR_RETURN(signin_test::LandedPage page, signin_test::FollowSignIn(url, "allow"));
    EXPECT_EQ(page.status, 200);
    late_page = Get(cb + "?error=access_denied", &late_status);
    return {};
  });
  ASSERT_TRUE(session) << session.error().message();
  EXPECT_EQ(post_status, 405);
  EXPECT_EQ(late_status, 400);
  EXPECT_THAT(late_page, HasSubstr("Authorization failed"));
}

TEST_F(LoginTest, OpenerFailuresAndCancellation) {
  auto failed = LoginWith([](const std::string&) { return base::Status(base::Err("no display")); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "open browser for cloud login: no display");

  LoginOptions o;
  o.cloud_url = cloud_->url();
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  o.open_browser = [&cancel](const std::string&) {
    cancel();
    return base::Status();
  };
  auto canceled = Login(ctx, o);
  ASSERT_FALSE(canceled);
  EXPECT_TRUE(canceled.error().Is(base::kCanceled));

  o.cloud_url = "http://cloud.example.com";
  EXPECT_EQ(Login(base::Context::Background(), o).error().message(),
            "cloud URL must use https (or loopback http for local testing)");
  EXPECT_EQ(OpenSystemBrowser("file:///etc/passwd").error().message(),
            "only http and https URLs are supported");
  EXPECT_EQ(OpenSystemBrowser("javascript:alert(1)").error().message(),
            "only http and https URLs are supported");
}

// The real opener: an xdg-open of ours, first on PATH, follows the URL the way a browser does
// against the stand-in in auto-approve mode.
class SystemBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ::testing::TempDir() + "cloudauth-browser-" + base::RandomHex(8);
    ASSERT_TRUE(base::MkdirAll(dir_, 0700));
    standin::Options opts;
    opts.auto_approve = true;
    auto s = CloudStandin::Start(std::move(opts));
    ASSERT_TRUE(s);
    cloud_ = std::move(*s);
    const char* path = getenv("PATH");
    saved_path_ = path == nullptr ? "" : path;
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    (void)base::RemoveAll(dir_);
  }
  void InstallOpener(const std::string& script) {
    ASSERT_TRUE(base::AtomicReplace(dir_ + "/xdg-open", "#!/bin/sh\n" + script, 0700));
    setenv("PATH", (dir_ + ":" + saved_path_).c_str(), 1);
  }
  base::Result<Session> SignIn() {
    LoginOptions o;
    o.cloud_url = cloud_->url();
    o.device_name = "desk";
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 60'000);
    return Login(ctx, o);
  }

  std::string dir_;
  std::string saved_path_;
  std::unique_ptr<CloudStandin> cloud_;
};

TEST_F(SystemBrowserTest, XdgOpenOfOursCompletesTheSignIn) {
  InstallOpener("exec curl -s -L -o '" + dir_ + "/page.html' \"$1\"\n");
  auto session = SignIn();
  ASSERT_TRUE(session) << session.error().message();
  EXPECT_EQ(session->EffectiveState(), "active");
}

TEST_F(SystemBrowserTest, HeadlessChromiumLandsOnTheCallbackPage) {
  const char* chromium = "/usr/bin/chromium";
  if (!base::Stat(chromium)) GTEST_SKIP() << "chromium is not installed";
  const char* keep = getenv("ZUVI_SCREENSHOT_DIR");
  const std::string shot = (keep != nullptr ? std::string(keep) : dir_) + "/cloud-callback.png";
  // The opener tells a small server of the test when chromium has written the screenshot.
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  auto notify = LoopbackServer::Start([&](const ServerRequest&) {
    {
      std::lock_guard lock(mu);
      done = true;
    }
    cv.notify_all();
    return ServerResponse{};
  });
  ASSERT_TRUE(notify);
  InstallOpener(std::string(chromium) +
                " --headless --no-sandbox --disable-gpu --no-first-run --user-data-dir='" + dir_ +
                "/chromium' --window-size=800,500 --screenshot='" + shot +
                "' \"$1\" "
                ">/dev/null 2>&1\ncurl -s -o /dev/null http://" +
                (*notify)->address() + "/done\n");
  auto session = SignIn();
  ASSERT_TRUE(session) << session.error().message();
  EXPECT_EQ(session->EffectiveState(), "active");
  {
    std::unique_lock lock(mu);
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 120'000);
    ASSERT_TRUE(ctx.Wait(lock, cv, [&] { return done; }));
  }
  auto info = base::Stat(shot);
  ASSERT_TRUE(info) << "no screenshot at " << shot;
  EXPECT_GT(info->size, 1000);
}

}  // namespace
}  // namespace zuvi::cloudauth
