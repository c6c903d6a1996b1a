#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/fs.h"
#include "base/json.h"
#include "base/random.h"
#include "internal/cloudauth/manager.h"
#include "internal/cloudauth/signin_test_util.h"
#include "internal/cloudauth/standin/cloud_standin.h"

namespace zuvi::cloudauth {
namespace {

using standin::CloudStandin;
using standin::Fault;
using standin::IssuedCredential;
using ::testing::HasSubstr;

constexpr char kCredentialPath[] = "/api/v1/device-credentials/relay";
constexpr char kDiscoveryPath[] = "/api/v1/device-credentials/relay/discovery";
constexpr char kRefreshPath[] = "/api/auth/refresh";

// Sends through curl, running a hook first (to act while a request is in flight).
class HookedClient final : public HttpClient {
 public:
  std::function<void(const HttpRequest&)> before;
  base::Result<HttpResponse> Do(const base::Context& ctx, const HttpRequest& req) override {
    if (before) before(req);
    return inner_->Do(ctx, req);
  }

 private:
  std::shared_ptr<HttpClient> inner_ = NewCurlHttpClient(10'000);
};

class FlowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ::testing::TempDir() + "cloudauth-flows-" + base::RandomHex(8);
    standin::Options opts;
    opts.clock = &clock_;
    opts.auto_approve = true;
    opts.on_issue = [this](const IssuedCredential& c) {
      std::lock_guard lock(mu_);
      issued_.push_back(c);
      return base::Status();
    };
    opts.on_revoke = [this](const IssuedCredential& c) {
      std::lock_guard lock(mu_);
      revoked_keys_.push_back(c.credential);
    };
    auto s = CloudStandin::Start(std::move(opts));
    ASSERT_TRUE(s);
    cloud_ = std::move(*s);
    http_ = std::make_shared<HookedClient>();
    manager_ = NewManager({.profile_dir = dir_,
                           .http = http_,
                           .clock = &clock_,
                           .device_name = [] { return std::string("desk"); },
                           .on_revoked = [this] { ++revocations_; }});
  }
  void TearDown() override { (void)base::RemoveAll(dir_); }

  // Signs in against the stand-in (auto-approve) and stores the session, adjusted by edit.
  Session SignIn(const std::function<void(Session&)>& edit = nullptr) {
    LoginOptions o;
    o.cloud_url = cloud_->url();
    o.device_name = "desk";
    o.open_browser = [](const std::string& url) -> base::Status {
      HttpRequest r;
      r.url = url;
      ZUVI_ASSIGN_OR_RETURN(HttpResponse redirect,
                            NewCurlHttpClient(10'000)->Do(base::Context::Background(), r));
      r.url = redirect.Header("Location");
      ZUVI_RETURN_IF_ERROR(NewCurlHttpClient(10'000)->Do(base::Context::Background(), r));
      return {};
    };
    auto s = Login(ctx_, o);
    EXPECT_TRUE(s) << s.error().message();
    if (!s) return {};
    s->access_expires_at_ms = clock_.Now() + 3'600'000;
    if (edit) edit(*s);
    auto stored = manager_->SetSession(ctx_, *s);
    EXPECT_TRUE(stored);
    return *s;
  }
  std::string FileText() { return base::ReadFile(SessionPath(dir_), 1 << 20).value_or(""); }
  size_t Count(const std::string& path) { return cloud_->RequestsTo(path).size(); }

  base::ManualClock clock_{base::RealClock().Now()};
  std::string dir_;
  std::unique_ptr<CloudStandin> cloud_;
  std::shared_ptr<HookedClient> http_;
  std::unique_ptr<Manager> manager_;
  base::Context ctx_ = base::Context::Background();
  std::mutex mu_;
  std::vector<IssuedCredential> issued_;
  std::vector<std::string> revoked_keys_;
  int revocations_ = 0;
};

TEST_F(FlowsTest, TheIssuedCredentialIsStoredAndReusedUntilRotation) {
  SignIn();
  auto first = manager_->EnsureDeviceCredential(ctx_);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->credential.relay_url, "https://relay-a.example.com");
  ASSERT_EQ(issued_.size(), 1u);
  EXPECT_EQ(issued_[0].credential, first->credential.credential);
  EXPECT_EQ(issued_[0].relay_origin, "https://relay-a.example.com");
  EXPECT_EQ(issued_[0].device_name, "desk");
  EXPECT_EQ(FileText().find(first->credential.credential), std::string::npos);
  EXPECT_TRUE(first->session.HasActiveCredential(clock_.Now()));

  // A usable credential is returned without any request.
  const size_t before = cloud_->Requests().size();
  clock_.Advance(60'000);
  auto again = manager_->EnsureDeviceCredential(ctx_);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->credential.credential, first->credential.credential);
  EXPECT_EQ(cloud_->Requests().size(), before);

  // Past its rotation time, a new one comes; the old one stays usable for its origin.
  clock_.Advance(4 * 24 * 3600 * 1000LL);
  auto rotated = manager_->EnsureDeviceCredential(ctx_);
  ASSERT_TRUE(rotated) << rotated.error().message();
  EXPECT_NE(rotated->credential.credential, first->credential.credential);
  EXPECT_EQ(issued_.size(), 2u);
}

TEST_F(FlowsTest, AnAccessTokenNearItsExpiryIsRefreshedFirst) {
  struct Case {
    int64_t expires_in_ms;
    size_t refreshes;
  };
  for (const Case& c : {Case{59'000, 1}, Case{61'000, 0}}) {
    SignIn([&](Session& s) {
      s.access_expires_at_ms = clock_.Now() + c.expires_in_ms;
      s.trusted_origins.reset();
    });
    const size_t refreshes = Count(kRefreshPath);
    auto cred = manager_->EnsureDeviceCredential(ctx_);
    ASSERT_TRUE(cred) << cred.error().message();
    EXPECT_EQ(Count(kRefreshPath) - refreshes, c.refreshes) << c.expires_in_ms;
    // The refresh came before the credential request.
    auto all = cloud_->Requests();
    if (c.refreshes == 1) {
      EXPECT_EQ(all[all.size() - 2].path, kRefreshPath);
    }
  }
}

TEST_F(FlowsTest, ARevokedRefreshLeavesOnlyTheSignInsIdentity) {
  SignIn([&](Session& s) { s.access_expires_at_ms = clock_.Now(); });
  cloud_->InjectFault(kRefreshPath, {Fault::Kind::kStatus, 401, "invalid_grant", 1});
  Session latest;
  auto cred = manager_->EnsureDeviceCredential(ctx_, &latest);
  ASSERT_FALSE(cred);
  EXPECT_EQ(cred.error().message(), "cloud token refresh failed (http 401: invalid_grant)");
  EXPECT_EQ(revocations_, 1);
  EXPECT_EQ(latest.EffectiveState(), "reauth_required");
  auto doc = base::json::Parse(FileText());
  ASSERT_TRUE(doc);
  std::vector<std::string> keys;
  for (const auto& m : doc->members()) keys.push_back(m.key);
  // trusted_relay_origins is always written; null says no directory is known.
  EXPECT_EQ(keys, (std::vector<std::string>{"trusted_relay_origins", "state", "cloud_url",
                                            "device_name", "user", "signed_in_at_ms"}));
  EXPECT_TRUE(doc->Find("trusted_relay_origins")->is_null());
  EXPECT_EQ(doc->Find("state")->string_value(), "reauth_required");
  EXPECT_EQ(manager_->EnsureDeviceCredential(ctx_).error().message(),
            "no active Zuvi Cloud session");
  EXPECT_EQ(revocations_, 1);
}

TEST_F(FlowsTest, AnExpiredTokenAnswerIsRetriedOnceAfterAForcedRefresh) {
  SignIn();
  cloud_->InjectFault(kCredentialPath, {Fault::Kind::kStatus, 401, "expired_token", 1});
  auto cred = manager_->EnsureDeviceCredential(ctx_);
  ASSERT_TRUE(cred) << cred.error().message();
  EXPECT_EQ(Count(kRefreshPath), 1u);
  EXPECT_EQ(Count(kCredentialPath), 2u);

  SignIn();
  cloud_->InjectFault(kCredentialPath, {Fault::Kind::kStatus, 401, "expired_token", 2});
  Session latest;
  auto twice = manager_->EnsureDeviceCredential(ctx_, &latest);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message(),
            "cloud device credential issue failed (http 401: expired_token)");
  EXPECT_EQ(latest.EffectiveState(), "active");
  EXPECT_EQ(manager_->Reload(ctx_)->session.EffectiveState(), "active");
  EXPECT_EQ(revocations_, 0);
}

TEST_F(FlowsTest, AnUnavailableOriginFetchesTheDirectoryAndAsksForTheRecommendedOne) {
  SignIn([](Session& s) { s.set_discovery(RelayDiscovery{}); });
  cloud_->SetRequireOrigin(true);
  cloud_->SetRecommendedOrigin("https://relay-b.example.com");
  auto cred = manager_->EnsureDeviceCredential(ctx_);
  ASSERT_TRUE(cred) << cred.error().message();
  EXPECT_EQ(cred->credential.relay_url, "https://relay-b.example.com");
  std::vector<std::string> paths;
  for (const auto& r : cloud_->Requests()) {
    if (r.path.starts_with("/api/v1/")) paths.push_back(r.path);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{kCredentialPath, kDiscoveryPath, kCredentialPath}));
  EXPECT_THAT(cloud_->RequestsTo(kCredentialPath).back().body,
              HasSubstr(R"("relay_origin":"https://relay-b.example.com")"));
  EXPECT_EQ(cred->session.recommended_origin, "https://relay-b.example.com");

  // Without any directory at the cloud, provisioning ends without a relay and without an error
  // from the directory.
  SignIn([](Session& s) { s.set_discovery(RelayDiscovery{}); });
  cloud_->InjectFault(kDiscoveryPath, {Fault::Kind::kStatus, 404, "", 1});
  EXPECT_EQ(manager_->EnsureDeviceCredential(ctx_).error().message(),
            "no available Cloud-recommended relay");
}

TEST_F(FlowsTest, UsageOfTheSignedInAccount) {
  SignIn();
  ASSERT_TRUE(manager_->EnsureDeviceCredential(ctx_));
  cloud_->AddUsage(1234);
  clock_.Advance(5);
  Session latest;
  auto usage = manager_->GetRelayUsage(ctx_, &latest);
  ASSERT_TRUE(usage) << usage.error().message();
  EXPECT_EQ(usage->used_bytes, 1234);
  EXPECT_EQ(usage->tier, "free");
  EXPECT_EQ(usage->subscribed_at, "");
  EXPECT_EQ(usage->max_transfer_bytes, 104857600);
  EXPECT_EQ(usage->fetched_at_ms, clock_.Now());
  EXPECT_EQ(latest.EffectiveState(), "active");

  // A revoked sign-in marks the file once.
  cloud_->InjectFault("/api/relay/v2/usage", {Fault::Kind::kStatus, 401, "session_revoked", 1});
  auto revoked = manager_->GetRelayUsage(ctx_, &latest);
  ASSERT_FALSE(revoked);
  EXPECT_EQ(latest.EffectiveState(), "reauth_required");
  EXPECT_EQ(revocations_, 1);
  EXPECT_EQ(manager_->GetRelayUsage(ctx_).error().message(),
            "no matching active Zuvi Cloud session");
}

TEST_F(FlowsTest, ASignInDuringTheUsageRequestDiscardsTheUsage) {
  SignIn();
  Session newer;
  bool done = false;
  http_->before = [&](const HttpRequest& req) {
    if (done || req.url.find("/api/relay/v2/usage") == std::string::npos) return;
    done = true;
    // Another process of the profile signs in anew meanwhile.
    auto other = NewManager({.profile_dir = dir_});
    auto loaded = other->Reload(ctx_);
    ASSERT_TRUE(loaded);
    newer = loaded->session;
    newer.signed_in_at_ms += 1000;
    newer.user.clerk_user_id = "someone-else";
    ASSERT_TRUE(other->SetSession(ctx_, newer));
  };
  Session latest;
  auto usage = manager_->GetRelayUsage(ctx_, &latest);
  ASSERT_FALSE(usage);
  EXPECT_EQ(usage.error().message(), "the Zuvi Cloud session changed during the usage request");
  EXPECT_EQ(latest.user.clerk_user_id, "someone-else");
}

TEST_F(FlowsTest, TwoManagersOfOneProcessExcludeEachOtherDuringAFlow) {
  SignIn();
  bool blocked = false;
  http_->before = [&](const HttpRequest& req) {
    if (req.url.find(kCredentialPath) == std::string::npos) return;
    auto other = NewManager({.profile_dir = dir_});
    auto [short_ctx, cancel] = base::WithTimeout(ctx_, 50);
    auto r = other->Reload(short_ctx);
    blocked = !r && r.error().Is(base::kDeadlineExceeded);
  };
  ASSERT_TRUE(manager_->EnsureDeviceCredential(ctx_));
  EXPECT_TRUE(blocked);
}

TEST_F(FlowsTest, SignOutDeletesTheFileWhateverTheCloudAnswers) {
  SignIn();
  auto cred = manager_->EnsureDeviceCredential(ctx_);
  ASSERT_TRUE(cred);
  ASSERT_TRUE(manager_->Logout(ctx_));
  EXPECT_FALSE(base::Stat(SessionPath(dir_)));
  EXPECT_EQ(revoked_keys_, std::vector<std::string>{cred->credential.credential});
  EXPECT_TRUE(cloud_->LiveCredentials().empty());
  EXPECT_EQ(Count("/api/auth/revoke"), 1u);
  EXPECT_EQ(revocations_, 0);

  // A refused revoke (400), and a cloud that is gone.
  SignIn([](Session& s) { s.refresh_token = "unknown"; });
  ASSERT_TRUE(manager_->Logout(ctx_));
  EXPECT_FALSE(base::Stat(SessionPath(dir_)));
  SignIn();
  cloud_.reset();
  ASSERT_TRUE(manager_->Logout(ctx_));
  EXPECT_FALSE(base::Stat(SessionPath(dir_)));
}

TEST_F(FlowsTest, FleetCredentialsAreKeptPerOriginAndARefusedOriginCoolsDown) {
  const Session signed_in = SignIn();
  const std::string b = "https://relay-b.example.com";
  auto cred = manager_->EnsureRelayCredential(ctx_, b, true);
  ASSERT_TRUE(cred) << cred.error().message();
  EXPECT_EQ(cred->relay_url, b);
  const auto sent = cloud_->RequestsTo(kCredentialPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_THAT(sent[0].body, HasSubstr("\"drain\":true"));
  // Kept beside the primary, and not asked for again while usable.
  auto loaded = manager_->Reload(ctx_);
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(loaded->session.relay_credentials.contains(b));
  EXPECT_EQ(manager_->EnsureRelayCredential(ctx_, b, false)->credential, cred->credential);
  EXPECT_EQ(Count(kCredentialPath), 1u);

  // An origin outside the directory is refused, then not asked for until a minute passed.
  const std::string z = "https://relay-z.example.com";
  EXPECT_FALSE(manager_->EnsureRelayCredential(ctx_, z, false));
  EXPECT_FALSE(manager_->EnsureRelayCredential(ctx_, z, false));
  EXPECT_EQ(Count(kCredentialPath), 2u);
  clock_.Advance(60'000);
  EXPECT_FALSE(manager_->EnsureRelayCredential(ctx_, z, false));
  EXPECT_EQ(Count(kCredentialPath), 3u);
  EXPECT_EQ(signed_in.cloud_url, loaded->session.cloud_url);
}

TEST_F(FlowsTest, TheRelayDirectoryIsFetchedOnlyWhenAskedAndOutOfDate) {
  SignIn();
  auto stored = manager_->RelayDirectory(ctx_, true);
  ASSERT_TRUE(stored) << stored.error().message();
  const size_t asked = Count(kDiscoveryPath);
  clock_.Advance(10 * 60'000);
  // A lookup keeps what is stored; a refresh fetches it again.
  ASSERT_TRUE(manager_->RelayDirectory(ctx_, false));
  EXPECT_EQ(Count(kDiscoveryPath), asked);
  auto fresh = manager_->RelayDirectory(ctx_, true);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(Count(kDiscoveryPath), asked + 1);
  EXPECT_TRUE(fresh->current(clock_.Now()));
  ASSERT_TRUE(fresh->trusted_origins);
  EXPECT_EQ(fresh->trusted_origins->size(), 2u);
}

}  // namespace
}  // namespace zuvi::cloudauth
