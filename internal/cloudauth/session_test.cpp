#include "internal/cloudauth/session.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace zuvi::cloudauth {
namespace {

constexpr int64_t kNow = 1'700'000'000'000;

DeviceCredential Cred(std::string relay_url, std::string secret = "secret") {
  DeviceCredential c;
  c.id = "cred-" + relay_url;
  c.key_prefix = "zk_";
  c.credential = std::move(secret);
  c.scopes = {"relay"};
  c.relay_url = std::move(relay_url);
  return c;
}

Session Active() {
  Session s;
  s.cloud_url = "https://cloud.example.com";
  s.refresh_token = "rt";
  s.access_token = "at";
  return s;
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value == nullptr) {
      unsetenv(name);
    } else {
      setenv(name, value, 1);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ResolveCloudURLTest, AcceptsHttpsAndLoopbackHttpOnly) {
  struct Case {
    const char* arg;
    const char* env;
    const char* want;  // nullptr: want_err
    const char* want_err;
  };
  const char* kInvalid = "cloud URL must be a valid http(s) origin";
  const char* kHttps = "cloud URL must use https (or loopback http for local testing)";
  const Case cases[] = {
      {"", "http://localhost:8080/", "http://localhost:8080", nullptr},
      {"", "http://127.0.0.1:9/", "http://127.0.0.1:9", nullptr},
      {"", "http://[::1]:9//", "http://[::1]:9", nullptr},
      {"", " HTTPS://Cloud.Example.com/base/ ", "https://Cloud.Example.com/base", nullptr},
      {"https://arg.example.com", "https://env.example.com", "https://arg.example.com", nullptr},
      {"", "", "https://cloud.zuvi.app", nullptr},
      {"", "http://cloud.example.com", nullptr, kHttps},
      {"", "ftp://cloud.example.com", nullptr, kHttps},
      {"", "https://cloud.example.com/?x=1", nullptr, kInvalid},
      {"", "https://cloud.example.com/#f", nullptr, kInvalid},
      {"", "https://user@cloud.example.com", nullptr, kInvalid},
      {"", "cloud.example.com", nullptr, kInvalid},
      {"", "https://", nullptr, kInvalid},
  };
  for (const Case& c : cases) {
    ScopedEnv env("ZUVI_CLOUD_URL", c.env);
    auto got = ResolveCloudURL(c.arg);
    if (c.want != nullptr) {
      ASSERT_TRUE(got) << c.env << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.env;
    } else {
      ASSERT_FALSE(got) << c.env;
      EXPECT_EQ(got.error().message(), c.want_err) << c.env;
    }
  }
}

TEST(SessionTest, EffectiveStateAndStatus) {
  struct Case {
    std::string state;
    std::string refresh;
    std::string want;
  };
  const Case cases[] = {{"active", "rt", "active"},
                        {"weird", " rt ", "active"},
                        {" reauth_required ", "rt", "reauth_required"},
                        {"active", "  ", ""},
                        {"", "", ""}};
  for (const Case& c : cases) {
    Session s = Active();
    s.state = c.state;
    s.refresh_token = c.refresh;
    EXPECT_EQ(s.EffectiveState(), c.want) << c.state;
  }

  Session s = Active();
  s.user.last_name = " Li ";
  s.device_name = " desk ";
  s.signed_in_at_ms = 5;
  s.device_credential = Cred(" https://relay.example.com ");
  s.device_credential->expires_at_ms = 9;
  EXPECT_EQ(s.Status(false).state, "signed_out");
  EXPECT_FALSE(s.Status(false).signed_in);
  StatusSnapshot st = s.Status(true);
  EXPECT_TRUE(st.signed_in);
  EXPECT_EQ(st.account, "Li");
  EXPECT_EQ(st.device_name, "desk");
  EXPECT_EQ(st.relay_url, "https://relay.example.com");
  EXPECT_EQ(st.credential_prefix, "zk_");
  EXPECT_EQ(st.credential_expires_at_ms, 9);
  EXPECT_EQ(*base::json::Marshal(st),
            R"({"signed_in":true,"state":"active","cloud_url":"https://cloud.example.com",)"
            R"("account":"Li","device_name":"desk","signed_in_at_ms":5,)"
            R"("relay_url":"https://relay.example.com","credential_prefix":"zk_",)"
            R"("credential_expires_at_ms":9})");
  s.state = "reauth_required";
  st = s.Status(true);
  EXPECT_TRUE(st.reauth_required);
  EXPECT_FALSE(st.signed_in);
  EXPECT_TRUE(st.relay_url.empty());
}

TEST(SessionTest, DisplayLabel) {
  struct Case {
    User u;
    const char* want;
  };
  const Case cases[] = {{{"id", " a@b.c ", "A", "B", ""}, "a@b.c"},
                        {{"", "", " Ann ", " Bo ", ""}, "Ann Bo"},
                        {{"", "", "", "Bo", ""}, "Bo"},
                        {{"id", " ", "", "", "img"}, "Zuvi Cloud"}};
  for (const Case& c : cases) EXPECT_EQ(c.u.DisplayLabel(), c.want);
}

TEST(SessionTest, DirectoryValidationAndCurrency) {
  RelayDiscovery d;
  d.trusted_origins = std::vector<std::string>{
      "https://a.example.com",  "https://a.example.com",     "https://b.example.com/path",
      "http://c.example.com",   "https://D.example.com",     "https://e.example.com:443",
      "https://f.example.com/", "https://g.example.com:8443"};
  d.recommended_origin = "https://b.example.com/path";
  d.origins_expire_at_ms = kNow + 3'600'000;
  RelayDiscovery v = d.validated(kNow);
  EXPECT_EQ(*v.trusted_origins,
            (std::vector<std::string>{"https://a.example.com", "https://g.example.com:8443"}));
  EXPECT_EQ(v.recommended_origin, "");
  EXPECT_EQ(v.origins_expire_at_ms, kNow + 300'000);

  d.recommended_origin = "https://a.example.com";
  d.origins_expire_at_ms = 0;
  v = d.validated(kNow);
  EXPECT_EQ(v.recommended_origin, "https://a.example.com");
  EXPECT_EQ(v.origins_expire_at_ms, 0);

  EXPECT_EQ(RelayDiscovery{}.validated(kNow), RelayDiscovery{});
  RelayDiscovery none;
  none.trusted_origins = std::vector<std::string>{"http://x"};
  none.recommended_origin = "http://x";
  EXPECT_EQ(none.validated(kNow).trusted_origins, std::vector<std::string>{});

  struct Case {
    bool list;
    int64_t expiry;
    bool want;
  };
  const Case cases[] = {{true, kNow + 120'000, true},
                        {true, kNow + 600'000, false},
                        {true, kNow + 300'000, true},
                        {true, kNow, false},
                        {false, kNow + 120'000, false}};
  for (const Case& c : cases) {
    RelayDiscovery x;
    if (c.list) x.trusted_origins.emplace();
    x.origins_expire_at_ms = c.expiry;
    EXPECT_EQ(x.current(kNow), c.want) << c.expiry - kNow;
  }
}

TEST(SessionTest, NeedsRotation) {
  struct Case {
    const char* name;
    bool directory_current;
    std::string recommended;
    std::string cred_origin;  // "-" for no credential
    int64_t expires;
    int64_t rotate_after;
    bool want;
  };
  const Case cases[] = {
      {"matching credential", true, "https://r.example.com", "https://r.example.com", 0, 0, false},
      {"other origin, current directory", true, "https://s.example.com", "https://r.example.com", 0,
       0, true},
      {"other origin, stale directory", false, "https://s.example.com", "https://r.example.com", 0,
       0, false},
      {"no credential", false, "", "-", 0, 0, true},
      {"expired", false, "", "https://r.example.com", kNow, 0, true},
      {"rotation time reached", false, "", "https://r.example.com", 0, kNow, true},
      {"rotation time ahead", false, "", "https://r.example.com", kNow + 1, kNow + 1, false},
      {"http credential", false, "", "http://r.example.com", 0, 0, true},
  };
  for (const Case& c : cases) {
    Session s = Active();
    s.trusted_origins = std::vector<std::string>{c.recommended};
    s.recommended_origin = c.recommended;
    s.origins_expire_at_ms = c.directory_current ? kNow + 1000 : kNow - 1;
    if (std::string(c.cred_origin) != "-") {
      s.device_credential = Cred(c.cred_origin);
      s.device_credential->expires_at_ms = c.expires;
      s.device_credential->rotate_after_ms = c.rotate_after;
    }
    EXPECT_EQ(s.NeedsRotation(kNow), c.want) << c.name;
  }
}

TEST(SessionTest, SetRelayCredentialKeepsThePreviousPrimaryUsable) {
  Session s = Active();
  s.setRelayCredential(true, Cred(""));
  ASSERT_TRUE(s.device_credential);
  EXPECT_TRUE(s.relay_credentials.empty());
  auto official = s.RelayCredential(kOfficialRelayOrigin, kNow);
  ASSERT_TRUE(official);
  EXPECT_EQ(official->relay_url, "");

  s.setRelayCredential(true, Cred("https://r.example.com", "second"));
  EXPECT_EQ(s.device_credential->credential, "second");
  ASSERT_EQ(s.relay_credentials.count(std::string(kOfficialRelayOrigin)), 1u);
  EXPECT_EQ(s.RelayCredential(kOfficialRelayOrigin, kNow)->credential, "secret");
  EXPECT_EQ(s.RelayCredential("https://r.example.com", kNow)->credential, "second");

  // A non-primary credential for the primary's origin replaces the primary.
  s.setRelayCredential(false, Cred("https://r.example.com", "third"));
  EXPECT_EQ(s.device_credential->credential, "third");
  EXPECT_EQ(s.relay_credentials.count("https://r.example.com"), 0u);
  // One for another origin goes into the map.
  s.setRelayCredential(false, Cred("https://q.example.com", "fourth"));
  EXPECT_EQ(s.relay_credentials.at("https://q.example.com").credential, "fourth");

  // An unusable entry in the map does not fall back to the primary.
  s.relay_credentials["https://r.example.com"] = Cred("https://r.example.com", "");
  EXPECT_FALSE(s.RelayCredential("https://r.example.com", kNow));
  // Expired, or not active: none.
  s.relay_credentials["https://q.example.com"].expires_at_ms = kNow;
  EXPECT_FALSE(s.RelayCredential("https://q.example.com", kNow));
  s.state = "reauth_required";
  EXPECT_FALSE(s.RelayCredential(kOfficialRelayOrigin, kNow));
}

TEST(SessionTest, CloneKeepsAbsentAndEmptyDirectoriesApart) {
  Session s = Active();
  s.trusted_origins = std::vector<std::string>{};
  Session c = s.Clone();
  ASSERT_TRUE(c.trusted_origins.has_value());
  EXPECT_TRUE(c.trusted_origins->empty());
  s.trusted_origins.reset();
  EXPECT_FALSE(s.Clone().trusted_origins.has_value());
}

TEST(SessionTest, SameSignIn) {
  Session a = Active();
  a.user.clerk_user_id = "u1";
  a.signed_in_at_ms = 10;
  Session b = a;
  b.access_token = "other";
  EXPECT_TRUE(a.SameSignIn(b));
  b.signed_in_at_ms = 11;
  EXPECT_FALSE(a.SameSignIn(b));
  b = a;
  b.user.clerk_user_id = "u1 ";
  EXPECT_FALSE(a.SameSignIn(b));
}

TEST(AdvertisedRelayURLTest, OnlyHttpsOrigins) {
  EXPECT_EQ(*NormalizeAdvertisedRelayURL("  "), "");
  EXPECT_EQ(*NormalizeAdvertisedRelayURL(" HTTPS://R.example.com:443/ "), "https://r.example.com");
  EXPECT_EQ(NormalizeAdvertisedRelayURL("http://r.example.com").error().message(),
            "cloud advertised relay URL must use https");
  EXPECT_EQ(NormalizeAdvertisedRelayURL("https://r.example.com?x=1").error().message(),
            "cloud returned invalid relay URL");
}

}  // namespace
}  // namespace zuvi::cloudauth
