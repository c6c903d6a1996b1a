#include "internal/cloudauth/session_file.h"

#include <gtest/gtest.h>

#include <string>

#include "base/fs.h"
#include "base/random.h"

namespace zuvi::cloudauth {
namespace {

class SessionFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = ::testing::TempDir() + "cloudauth-" + base::RandomHex(8);
    dir_ = root_ + "/profile";
  }
  void TearDown() override { (void)base::RemoveAll(root_); }

  void WriteRaw(const std::string& text) {
    ASSERT_TRUE(base::MkdirAll(dir_, 0700));
    ASSERT_TRUE(base::AtomicReplace(SessionPath(dir_), text));
  }
  std::string ReadRaw() { return *base::ReadFile(SessionPath(dir_), 1 << 20); }
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    auto entries = base::ReadDir(dir_);
    for (const auto& e : *entries) out.push_back(e.name);
    return out;
  }

  std::string root_;
  std::string dir_;
};

constexpr char kFull[] = R"({
  "relay_url": "https://r.example.com",
  "trusted_relay_origins": ["https://r.example.com"],
  "trusted_relay_origins_expires_at_ms": 99,
  "state": "STATE",
  "cloud_url": "CLOUD",
  "access_token": "at",
  "access_expires_at_ms": 7,
  "refresh_token": "RT",
  "device_name": "desk",
  "user": {"clerkUserId": "u1", "email": "a@b.c", "unknown": 1},
  "signed_in_at_ms": 5,
  "device_credential": {"id": "c1", "key_prefix": "zk_", "credential": "secret",
                        "relay_url": "RELAY", "max_transfer_bytes": 10,
                        "expires_at_ms": 0, "rotate_after_ms": 0},
  "relay_credentials": {"https://q.example.com": {"id": "c2", "key_prefix": "p",
      "credential": "s2", "relay_url": "http://q.example.com", "max_transfer_bytes": 0,
      "expires_at_ms": 0, "rotate_after_ms": 0}},
  "extra_key": true
})";

std::string Fill(std::string state, std::string cloud, std::string refresh, std::string relay) {
  std::string s = kFull;
  auto put = [&s](const std::string& what, const std::string& with) {
    s.replace(s.find(what), what.size(), with);
  };
  put("STATE", state);
  put("CLOUD", cloud);
  put("RT", refresh);
  put("RELAY", relay);
  return s;
}

TEST_F(SessionFileTest, LoadNormalisesByEffectiveState) {
  struct Case {
    const char* name;
    std::string text;
    bool present;
    const char* state;
  };
  const Case cases[] = {
      {"active", Fill("active", "https://cloud.example.com/", "rt", "https://r.example.com/"), true,
       "active"},
      {"other state text", Fill("whatever", "https://cloud.example.com", "rt", ""), true, "active"},
      {"reauth", Fill("reauth_required", "https://cloud.example.com", "rt", ""), true,
       "reauth_required"},
      {"empty cloud url", Fill("active", " ", "rt", ""), false, ""},
      {"refused cloud url", Fill("active", "http://cloud.example.com", "rt", ""), false, ""},
      {"no refresh token", Fill("active", "https://cloud.example.com", "", ""), false, ""},
  };
  for (const Case& c : cases) {
    WriteRaw(c.text);
    auto got = LoadSession(dir_);
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(got->present, c.present) << c.name;
    if (!c.present) continue;
    const Session& s = got->session;
    EXPECT_EQ(s.state, c.state) << c.name;
    EXPECT_EQ(s.cloud_url, "https://cloud.example.com") << c.name;
    EXPECT_EQ(s.user.email, "a@b.c");
    if (std::string(c.state) == "reauth_required") {
      EXPECT_TRUE(s.access_token.empty() && s.refresh_token.empty()) << c.name;
      EXPECT_EQ(s.access_expires_at_ms, 0);
      EXPECT_FALSE(s.device_credential);
      EXPECT_TRUE(s.relay_credentials.empty());
      EXPECT_FALSE(s.trusted_origins.has_value());
      EXPECT_TRUE(s.recommended_origin.empty());
      EXPECT_EQ(s.device_name, "desk");
      EXPECT_EQ(s.signed_in_at_ms, 5);
    } else {
      ASSERT_TRUE(s.device_credential) << c.name;
      EXPECT_EQ(s.device_credential->relay_url,
                std::string(c.name) == "active" ? "https://r.example.com" : "");
      // Other relay credentials load unchanged, even an http one.
      EXPECT_EQ(s.relay_credentials.at("https://q.example.com").relay_url, "http://q.example.com");
    }
  }
}

TEST_F(SessionFileTest, AnHttpPrimaryCredentialIsDroppedOnLoadAndSave) {
  WriteRaw(Fill("active", "https://cloud.example.com", "rt", "http://r.example.com"));
  auto got = LoadSession(dir_);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->present);
  EXPECT_FALSE(got->session.device_credential);

  Session s = got->session;
  s.device_credential = DeviceCredential{};
  s.device_credential->relay_url = "http://r.example.com";
  ASSERT_TRUE(SaveSession(dir_, s));
  EXPECT_EQ(ReadRaw().find("device_credential"), std::string::npos);
  EXPECT_TRUE(s.device_credential);  // the caller's copy is not changed
}

TEST_F(SessionFileTest, ReadErrorsAndMissingFiles) {
  auto missing = LoadSession(dir_);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->present);
  EXPECT_FALSE(LoadSession("  ")->present);
  WriteRaw("{not json");
  EXPECT_FALSE(LoadSession(dir_));
  EXPECT_EQ(SaveSession(" ", Session{}).error().message(), "profile directory is required");
  Session bad;
  bad.cloud_url = "http://cloud.example.com";
  EXPECT_EQ(SaveSession(dir_, bad).error().message(),
            "cloud URL must use https (or loopback http for local testing)");
  EXPECT_EQ(ReadRaw(), "{not json");
  EXPECT_TRUE(DeleteSession(dir_));
  EXPECT_TRUE(DeleteSession(dir_));
  EXPECT_FALSE(base::Stat(SessionPath(dir_)));
}

TEST_F(SessionFileTest, SaveWritesKeyOrderIndentModesAndSealsSecrets) {
  Session s;
  s.trusted_origins = std::vector<std::string>{};
  s.state = "odd";
  s.cloud_url = "https://cloud.example.com/";
  s.access_token = "at-secret";
  s.refresh_token = "rt-secret";
  s.user.first_name = "Ann";
  s.signed_in_at_ms = 5;
  s.setRelayCredential(true, DeviceCredential{"c1", "zk_", "cred-secret", {}, "", 1, 0, 0});
  s.setRelayCredential(
      true, DeviceCredential{"c2", "zk_", "cred2-secret", {"a"}, "https://r.x", 1, 0, 0});
  ASSERT_TRUE(SaveSession(dir_, s));

  const std::string text = ReadRaw();
  EXPECT_TRUE(
      text.starts_with("{\n  \"trusted_relay_origins\": [],\n  \"state\": \"active\",\n"
                       "  \"cloud_url\": \"https://cloud.example.com\",\n"
                       "  \"access_token\": \"zuvi-sealed:v1:"))
      << text;
  EXPECT_TRUE(text.ends_with("}\n") && !text.ends_with("\n\n"));
  EXPECT_NE(text.find("\n  \"user\": {\n    \"firstName\": \"Ann\"\n  },\n"), std::string::npos);
  for (const char* secret : {"at-secret", "rt-secret", "cred-secret", "cred2-secret"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(base::Stat(SessionPath(dir_))->mode, 0600u);
  EXPECT_EQ(base::Stat(dir_)->mode, 0700u);

  auto back = LoadSession(dir_);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->session.access_token, "at-secret");
  EXPECT_EQ(back->session.refresh_token, "rt-secret");
  EXPECT_EQ(back->session.device_credential->credential, "cred2-secret");
  EXPECT_EQ(back->session.relay_credentials.at(std::string(kOfficialRelayOrigin)).credential,
            "cred-secret");
  ASSERT_TRUE(back->session.trusted_origins.has_value());
  EXPECT_TRUE(back->session.trusted_origins->empty());

  // null stays absent through a round trip.
  Session n = back->session;
  n.trusted_origins.reset();
  ASSERT_TRUE(SaveSession(dir_, n));
  EXPECT_NE(ReadRaw().find("\"trusted_relay_origins\": null"), std::string::npos);
  EXPECT_FALSE(LoadSession(dir_)->session.trusted_origins.has_value());
}

TEST_F(SessionFileTest, ClearSecretsAreReadAndSealedOnTheNextSave) {
  WriteRaw(Fill("active", "https://cloud.example.com", "clear-rt", ""));
  auto got = LoadSession(dir_);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->session.refresh_token, "clear-rt");
  ASSERT_TRUE(SaveSession(dir_, got->session));
  EXPECT_EQ(ReadRaw().find("clear-rt"), std::string::npos);
  EXPECT_EQ(LoadSession(dir_)->session.refresh_token, "clear-rt");
  // Under another key the sealed values no longer open: the session reads as signed out.
  ASSERT_TRUE(base::Remove(dir_ + "/plugin-secrets.key"));
  EXPECT_FALSE(LoadSession(dir_)->present);
}

TEST_F(SessionFileTest, AReauthSessionIsSavedStripped) {
  Session s;
  s.state = "reauth_required";
  s.cloud_url = "https://cloud.example.com";
  s.refresh_token = "rt";
  s.access_token = "at";
  s.device_name = "desk";
  s.trusted_origins = std::vector<std::string>{"https://r.example.com"};
  s.device_credential = DeviceCredential{};
  ASSERT_TRUE(SaveSession(dir_, s));
  EXPECT_EQ(ReadRaw(),
            "{\n  \"trusted_relay_origins\": null,\n  \"state\": \"reauth_required\",\n"
            "  \"cloud_url\": \"https://cloud.example.com\",\n  \"device_name\": \"desk\",\n"
            "  \"user\": {},\n  \"signed_in_at_ms\": 0\n}\n");
}

class FailingSteps : public SessionFileSteps {
 public:
  explicit FailingSteps(std::string fail) : fail_(std::move(fail)) {}
  base::Status Write(base::File& f, std::span<const uint8_t> bytes) override {
    if (fail_ == "write") return base::Err("injected write failure");
    return SessionFileSteps::Write(f, bytes);
  }
  base::Status Sync(base::File& f) override {
    if (fail_ == "sync") return base::Err("injected sync failure");
    return SessionFileSteps::Sync(f);
  }
  base::Status Close(base::File& f) override {
    if (fail_ == "close") return base::Err("injected close failure");
    return SessionFileSteps::Close(f);
  }
  base::Status Rename(std::string_view from, std::string_view to) override {
    if (fail_ == "rename") return base::Err("injected rename failure");
    return SessionFileSteps::Rename(from, to);
  }

 private:
  std::string fail_;
};

TEST_F(SessionFileTest, AFailedWriteLeavesTheOldFileAndNoTemporary) {
  WriteRaw("old");
  for (const char* step : {"write", "sync", "close", "rename"}) {
    FailingSteps steps(step);
    Session s;
    s.cloud_url = "https://cloud.example.com";
    auto st = SaveSession(dir_, s, steps);
    ASSERT_FALSE(st) << step;
    EXPECT_EQ(st.error().message(), std::string("injected ") + step + " failure");
    EXPECT_EQ(ReadRaw(), "old") << step;
    for (const std::string& name : Names()) {
      EXPECT_FALSE(name.starts_with(".cloud-session-")) << step << ": " << name;
    }
  }
}

}  // namespace
}  // namespace zuvi::cloudauth
