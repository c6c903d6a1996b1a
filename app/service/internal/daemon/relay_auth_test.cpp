#include "app/service/internal/daemon/relay_auth.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "base/clock.h"
#include "base/fs.h"
#include "base/random.h"
#include "internal/cloudauth/cloud_api.h"
#include "internal/cloudauth/http_client.h"
#include "internal/cloudauth/manager.h"
#include "internal/cloudauth/session_file.h"
#include "internal/cloudauth/standin/cloud_standin.h"
#include "internal/relayclient/client.h"

namespace zuvi::daemon {
namespace {

constexpr char kSelfHosted[] = "https://r.example.com";
constexpr char kOther[] = "https://q.example.com";

cloudauth::DeviceCredential Credential(std::string secret, std::string relay_url,
                                       int64_t expires_at_ms = 0) {
  cloudauth::DeviceCredential c;
  c.id = "cred-" + secret;
  c.key_prefix = "zk_";
  c.credential = std::move(secret);
  c.relay_url = std::move(relay_url);
  c.expires_at_ms = expires_at_ms;
  return c;
}

cloudauth::Session SignedIn() {
  cloudauth::Session s;
  s.state = std::string(cloudauth::kStateActive);
  s.cloud_url = "https://cloud.example.com";
  s.access_token = "access-token";
  s.refresh_token = "refresh-token";
  s.signed_in_at_ms = 1;
  return s;
}

class RelayAuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ::testing::TempDir() + "relay-auth-" + base::RandomHex(8);
    ASSERT_TRUE(base::MkdirAll(dir_, 0700));
  }
  void TearDown() override { (void)base::RemoveAll(dir_); }

  std::unique_ptr<ServiceRelayAuth> Provider(RelayEnvironment env = {}) {
    RelayAuthOptions o;
    o.profile_dir = dir_;
    o.env = std::move(env);
    o.clock = &clock_;
    return std::make_unique<ServiceRelayAuth>(std::move(o));
  }
  void Save(const cloudauth::Session& s) { ASSERT_TRUE(cloudauth::SaveSession(dir_, s)); }

  base::ManualClock clock_{1'700'000'000'000};
  std::string dir_;
};

using Key = std::pair<std::string, bool>;
const Key kNone{"", false};

TEST_F(RelayAuthTest, ConfiguredKeyThenEnvironmentForTheConfiguredOriginOnly) {
  cloudauth::Session s = SignedIn();
  s.device_credential = Credential("session-key", kSelfHosted);
  Save(s);

  auto auth = Provider({"", "env-key"});
  auth->SetConfigured(std::string(kSelfHosted) + "/", " configured-key ");
  EXPECT_EQ(auth->AccessKey(kSelfHosted), (Key{"configured-key", true}));
  // Another origin never gets the configured or the environment's key.
  EXPECT_EQ(auth->AccessKey(kOther), kNone);

  auth->SetConfigured(kSelfHosted, "");
  EXPECT_EQ(auth->AccessKey(kSelfHosted), (Key{"env-key", true}));

  auto without_env = Provider();
  without_env->SetConfigured(kSelfHosted, "");
  EXPECT_EQ(without_env->AccessKey(kSelfHosted), (Key{"session-key", true}));
}

TEST_F(RelayAuthTest, TheConfiguredOriginFallsBackToTheEnvironmentThenTheBuiltInRelay) {
  auto from_env = Provider({std::string(kOther), "env-key"});
  from_env->SetConfigured("", "");
  EXPECT_EQ(from_env->AccessKey(kOther), (Key{"env-key", true}));
  EXPECT_EQ(from_env->AccessKey(relayclient::kOfficialOrigin), kNone);

  auto builtin = Provider({"", "env-key"});
  builtin->SetConfigured("  ", "manual");
  EXPECT_EQ(builtin->AccessKey(relayclient::kOfficialOrigin), (Key{"manual", true}));

  // A configured URL that is no relay origin is no origin: its key goes nowhere.
  auto broken = Provider();
  broken->SetConfigured("ftp://nowhere", "manual");
  EXPECT_EQ(broken->AccessKey(relayclient::kOfficialOrigin), kNone);
}

TEST_F(RelayAuthTest, SessionCredentialsOnlyForTheirOwnOriginAndWhileUsable) {
  auto auth = Provider();
  auth->SetConfigured("", "");
  EXPECT_EQ(auth->AccessKey(kSelfHosted), kNone);  // no session file at all

  cloudauth::Session s = SignedIn();
  s.device_credential = Credential("primary", kSelfHosted);
  s.relay_credentials[kOther] = Credential("other", kOther, clock_.Now() + 1000);
  Save(s);
  EXPECT_EQ(auth->AccessKey(kSelfHosted), (Key{"primary", true}));
  EXPECT_EQ(auth->AccessKey(kOther), (Key{"other", true}));
  EXPECT_EQ(auth->AccessKey("https://elsewhere.example.com"), kNone);

  clock_.Advance(2000);  // the second one expired
  EXPECT_EQ(auth->AccessKey(kOther), kNone);

  cloudauth::Session reauth = s;
  reauth.state = std::string(cloudauth::kStateReauthRequired);
  Save(reauth);
  EXPECT_EQ(auth->AccessKey(kSelfHosted), kNone);

  ASSERT_TRUE(base::AtomicReplace(cloudauth::SessionPath(dir_), "{not json"));
  EXPECT_EQ(auth->AccessKey(kSelfHosted), kNone);
}

TEST_F(RelayAuthTest, UnauthorizedRetriesOnlyWhenTheSessionNowOffersAnotherKey) {
  cloudauth::Session s = SignedIn();
  s.device_credential = Credential("old", kSelfHosted);
  Save(s);
  auto auth = Provider();
  auth->SetConfigured("", "");
  const base::Context ctx = base::Context::Background();
  ASSERT_EQ(auth->AccessKey(kSelfHosted), (Key{"old", true}));

  EXPECT_FALSE(auth->OnUnauthorized(ctx, kSelfHosted, "old"));  // nothing new

  s.device_credential = Credential("new", kSelfHosted);
  Save(s);
  EXPECT_TRUE(auth->OnUnauthorized(ctx, kSelfHosted, "old"));
  EXPECT_EQ(auth->AccessKey(kSelfHosted), (Key{"new", true}));

  (void)base::Remove(cloudauth::SessionPath(dir_));
  EXPECT_FALSE(auth->OnUnauthorized(ctx, kSelfHosted, "new"));  // signed out: no key to try

  // A refused configured key stays refused: the session holds nothing that replaces it.
  auth->SetConfigured(kSelfHosted, "manual");
  EXPECT_FALSE(auth->OnUnauthorized(ctx, kSelfHosted, "manual"));
}

TEST_F(RelayAuthTest, CheckSessionReportsChangesOfTheOfferedCredentialsOnly) {
  auto auth = Provider();
  EXPECT_FALSE(auth->CheckSession());  // the first look is the baseline

  cloudauth::Session s = SignedIn();
  s.device_credential = Credential("one", kSelfHosted);
  Save(s);
  EXPECT_TRUE(auth->CheckSession());
  EXPECT_FALSE(auth->CheckSession());  // the file did not change

  s.access_token = "refreshed-token";  // a token refresh changes no relay key
  s.access_expires_at_ms = 99;
  Save(s);
  EXPECT_FALSE(auth->CheckSession());

  s.relay_credentials[kOther] = Credential("two", kOther);
  Save(s);
  EXPECT_TRUE(auth->CheckSession());

  ASSERT_TRUE(cloudauth::DeleteSession(dir_));
  EXPECT_TRUE(auth->CheckSession());
}

TEST_F(RelayAuthTest, WatchSessionCallsBackWhenTheSessionFileChanges) {
  auto auth = Provider();
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::promise<void> notified;
  std::atomic<int> calls{0};
  std::promise<void> watching;
  std::thread watcher([&, ctx = ctx] {
    base::Status st = auth->WatchSession(ctx, [&] {
      if (calls.fetch_add(1) == 0) notified.set_value();
    });
    EXPECT_TRUE(st) << st.error().message();
  });
  // Until the watch is open a save may go unseen; saving again until the callback comes keeps
  // the test free of a start-up race.
  std::future<void> done = notified.get_future();
  cloudauth::Session s = SignedIn();
  for (int i = 0;
       done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready && i < 200; ++i) {
    s.device_credential = Credential("key-" + std::to_string(i), kSelfHosted);
    Save(s);
    if (done.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready) break;
  }
  EXPECT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  cancel();
  watcher.join();
  EXPECT_GE(calls.load(), 1);
}

TEST(RelayURLFallbackTest, OnlyABlankURLTakesTheEnvironmentsValidOrigin) {
  struct Case {
    std::string configured, env, want;
    bool ok;
  };
  const Case cases[] = {
      {"", "", "", true},
      {"", " https://r.example.com ", "https://r.example.com", true},
      {"https://mine.example.com", "https://r.example.com", "https://mine.example.com", true},
      {"", "not a url", "", false},
  };
  for (const Case& c : cases) {
    engine::Settings s;
    s.sync.relay.url = c.configured;
    EXPECT_EQ(ApplyRelayURLFallback(s, {c.env, ""}), c.ok) << c.env;
    EXPECT_EQ(s.sync.relay.url, c.want) << c.env;
  }
}

}  // namespace
}  // namespace zuvi::daemon

namespace zuvi::daemon {
namespace {

constexpr char kRelayA[] = "https://relay-a.example.com";
constexpr char kRelayB[] = "https://relay-b.example.com";
constexpr char kCredentialRoute[] = "/api/v1/device-credentials/relay";
constexpr char kDiscoveryRoute[] = "/api/v1/device-credentials/relay/discovery";

// The fleet side of the provider against the cloud stand-in on 127.0.0.1; nothing here talks to
// a relay.
class FleetRelayAuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ::testing::TempDir() + "fleet-auth-" + base::RandomHex(8);
    ASSERT_TRUE(base::MkdirAll(dir_, 0700));
    cloudauth::standin::Options o;
    o.clock = &clock_;
    o.auto_approve = true;
    auto cloud = cloudauth::standin::CloudStandin::Start(std::move(o));
    ASSERT_TRUE(cloud);
    cloud_ = std::move(*cloud);
    cloudauth::ManagerOptions mo;
    mo.profile_dir = dir_;
    mo.clock = &clock_;
    manager_ = std::make_shared<cloudauth::Manager>(std::move(mo));
  }
  void TearDown() override { (void)base::RemoveAll(dir_); }

  std::unique_ptr<ServiceRelayAuth> Provider(RelayEnvironment env = {}) {
    RelayAuthOptions o;
    o.profile_dir = dir_;
    o.env = std::move(env);
    o.clock = &clock_;
    o.cloud = manager_;
    auto p = std::make_unique<ServiceRelayAuth>(std::move(o));
    p->SetConfigured("", "");
    return p;
  }
  // Signs in against the stand-in as the desktop would and stores the session.
  void SignIn() {
    cloudauth::LoginOptions o;
    o.cloud_url = cloud_->url();
    o.device_name = "desk";
    o.open_browser = [](const std::string& url) -> base::Status {
      auto http = cloudauth::NewCurlHttpClient(10'000);
      cloudauth::HttpRequest r;
      r.url = url;
      ZUVI_ASSIGN_OR_RETURN(cloudauth::HttpResponse redirect,
                            http->Do(base::Context::Background(), r));
      r.url = redirect.Header("Location");
      ZUVI_RETURN_IF_ERROR(http->Do(base::Context::Background(), r));
      return {};
    };
    auto s = cloudauth::Login(ctx_, o);
    ASSERT_TRUE(s) << s.error().message();
    s->access_expires_at_ms = clock_.Now() + 3'600'000;
    ASSERT_TRUE(manager_->SetSession(ctx_, *s));
  }
  size_t Requests(const std::string& path) { return cloud_->RequestsTo(path).size(); }
  std::string IssuedFor(const std::string& origin) {
    for (const auto& c : cloud_->LiveCredentials()) {
      if (c.relay_origin == origin) return c.credential;
    }
    return "";
  }

  base::ManualClock clock_{base::RealClock().Now()};
  base::Context ctx_ = base::Context::Background();
  std::string dir_;
  std::unique_ptr<cloudauth::standin::CloudStandin> cloud_;
  std::shared_ptr<cloudauth::Manager> manager_;
};

TEST_F(FleetRelayAuthTest, TheDirectoryIsTheAccountsElseTheBuiltInRelayAlone) {
  auto auth = Provider();
  const std::string builtin(relayclient::kOfficialOrigin);
  auto alone = auth->Directory(ctx_, true);
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone->preferred, builtin);
  EXPECT_EQ(alone->origins, std::vector<std::string>{builtin});
  EXPECT_EQ(Requests(kDiscoveryRoute), 0u);  // no account, no request

  SignIn();
  // The sign-in brought the account's directory.
  auto stored = auth->Directory(ctx_, false);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->preferred, kRelayA);
  EXPECT_EQ(stored->origins, (std::vector<std::string>{kRelayA, kRelayB}));
  // While it is current it is not fetched again, even when asked to refresh.
  const size_t asked = Requests(kDiscoveryRoute);
  EXPECT_EQ(auth->Directory(ctx_, true)->origins, stored->origins);
  EXPECT_EQ(Requests(kDiscoveryRoute), asked);

  // Out of date: the stored one serves a lookup, a refresh fetches the cloud's new one.
  cloud_->SetRecommendedOrigin(kRelayB);
  clock_.Advance(10 * 60'000);
  EXPECT_EQ(auth->Directory(ctx_, false)->preferred, kRelayA);
  auto fetched = auth->Directory(ctx_, true);
  ASSERT_TRUE(fetched);
  EXPECT_EQ(Requests(kDiscoveryRoute), asked + 1);
  EXPECT_EQ(fetched->preferred, kRelayB);
  EXPECT_EQ(fetched->origins, (std::vector<std::string>{kRelayA, kRelayB}));
}

TEST_F(FleetRelayAuthTest, AnOfficialOriginsCredentialIsProvisionedOnceThroughTheAccount) {
  SignIn();
  auto auth = Provider();
  ASSERT_FALSE(auth->AccessKey(kRelayB).second);
  ASSERT_TRUE(auth->EnsureRelayOrigin(ctx_, kRelayB));
  const std::string issued = IssuedFor(kRelayB);
  ASSERT_FALSE(issued.empty());
  EXPECT_EQ(auth->AccessKey(kRelayB), (std::pair<std::string, bool>{issued, true}));
  const size_t asked = Requests(kCredentialRoute);
  EXPECT_TRUE(auth->EnsureRelayOrigin(ctx_, kRelayB));
  EXPECT_EQ(Requests(kCredentialRoute), asked);

  // A draining origin gets its credential too.
  auth->EnsureDrainingRelayOrigin(ctx_, kRelayA);
  EXPECT_TRUE(auth->AccessKey(kRelayA).second);

  // An origin the cloud refuses: no key, and no new request for a minute.
  EXPECT_FALSE(auth->EnsureRelayOrigin(ctx_, "https://relay-z.example.com"));
  const size_t refused = Requests(kCredentialRoute);
  EXPECT_FALSE(auth->EnsureRelayOrigin(ctx_, "https://relay-z.example.com"));
  EXPECT_EQ(Requests(kCredentialRoute), refused);
}

TEST_F(FleetRelayAuthTest, WithoutAnAccountOnlyAKeyAtHandCounts) {
  auto keyed = Provider({"", "env-key"});
  EXPECT_TRUE(keyed->EnsureRelayOrigin(ctx_, relayclient::kOfficialOrigin));
  auto bare = Provider();
  EXPECT_FALSE(bare->EnsureRelayOrigin(ctx_, relayclient::kOfficialOrigin));
  EXPECT_FALSE(bare->EnsureRelayOrigin(ctx_, kRelayB));
  EXPECT_TRUE(cloud_->Requests().empty());
}

}  // namespace
}  // namespace zuvi::daemon
