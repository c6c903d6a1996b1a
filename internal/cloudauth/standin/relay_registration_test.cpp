// The cloud account against a real zuvi-relay: the stand-in admits each credential it issues on
// the relay's admin socket and revokes it there, so a relay client holding the key the manager
// got is served until the sign-out and refused after it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/fs.h"
#include "base/random.h"
#include "internal/cloudauth/manager.h"
#include "internal/cloudauth/signin_test_util.h"
#include "internal/cloudauth/standin/cloud_standin.h"
#include "internal/cloudauth/standin/relay_admin.h"
#include "internal/identity/identity.h"
#include "internal/relayclient/client.h"
#include "internal/relayclient/test_certificates.h"
#include "internal/relaycrypto/envelope.h"
#include "internal/relaycrypto/relaycrypto.h"
#include "platform/process.h"

namespace zuvi::cloudauth {
namespace {

// The value of key=VALUE in the relay's startup line.
std::string Field(const std::string& line, const std::string& key) {
  const size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return "";
  const size_t from = at + key.size() + 2;
  return line.substr(from, line.find(' ', from) - from);
}

// zuvi-relay as the program itself, over https with a test authority, its data in dir.
class RelayProgram {
 public:
  base::Status Start(const std::string& bin_dir, const std::string& dir) {
    if (!relayclient::testing::MakeTestCertificates(dir)) {
      return base::Err("could not make test certificates");
    }
    ca_file_ = dir + "/ca.pem";
    platform::SpawnOptions opts;
    opts.argv = {bin_dir + "/zuvi-relay", "--listen",  "127.0.0.1:0",      "--storage-listen",
                 "127.0.0.1:0",           "--data",    dir + "/data",      "--tls-cert",
                 dir + "/server.pem",     "--tls-key", dir + "/server.key"};
    ZUVI_ASSIGN_OR_RETURN(proc_, platform::Spawn(opts));
    std::string line;
    uint8_t c = 0;
    while (line.size() < 1024) {
      ZUVI_ASSIGN_OR_RETURN(size_t n, proc_->stdout_pipe().Read(std::span<uint8_t>(&c, 1)));
      if (n == 0 || c == '\n') break;
      line.push_back(static_cast<char>(c));
    }
    if (!line.starts_with("zuvi-relay listening ")) return base::Err("relay said: " + line);
    origin_ = Field(line, "origin");
    admin_ = Field(line, "admin");
    return {};
  }

  const std::string& origin() const { return origin_; }
  const std::string& admin() const { return admin_; }
  const std::string& ca_file() const { return ca_file_; }

 private:
  std::unique_ptr<platform::Process> proc_;  // killed and reaped when the test ends
  std::string origin_, admin_, ca_file_;
};

class RelayRegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bin = getenv("ZUVI_BIN_DIR");
    if (bin == nullptr) GTEST_SKIP() << "ZUVI_BIN_DIR not set";
    dir_ = ::testing::TempDir() + "cloudauth-relay-" + base::RandomHex(8);
    ASSERT_TRUE(base::MkdirAll(dir_ + "/relay", 0700));
    ASSERT_TRUE(base::MkdirAll(dir_ + "/profile", 0700));
    auto started = relay_.Start(bin, dir_ + "/relay");
    ASSERT_TRUE(started) << started.error().message();
    ASSERT_TRUE(relay_.origin().starts_with("https://127.0.0.1:")) << relay_.origin();

    standin::Options opts;
    opts.auto_approve = false;
    opts.relay_origins = {relay_.origin()};
    opts.recommended_origin = relay_.origin();
    standin::RegisterWithRelay(opts, relay_.admin());
    auto cloud = standin::CloudStandin::Start(std::move(opts));
    ASSERT_TRUE(cloud) << cloud.error().message();
    cloud_ = std::move(*cloud);
    manager_ = NewManager({.profile_dir = dir_ + "/profile",
                           .http = NewCurlHttpClient(10'000),
                           .device_name = [] { return std::string("desk"); }});
  }
  void TearDown() override {
    if (!dir_.empty()) (void)base::RemoveAll(dir_);
  }

  // Signs in through the sign-in page as a user would and hands the session to the manager.
  void SignIn() {
    LoginOptions o;
    o.cloud_url = cloud_->url();
    o.device_name = "desk";
    o.open_browser = [](const std::string& url) -> base::Status {
      ZUVI_ASSIGN_OR_RETURN(signin_test::LandedPage page, signin_test::FollowSignIn(url, "allow"));
      if (page.status != 200) return base::Err("callback page " + std::to_string(page.status));
      return {};
    };
    auto s = Login(ctx_, o);
    ASSERT_TRUE(s) << s.error().message();
    ASSERT_TRUE(manager_->SetSession(ctx_, *s));
  }

  std::unique_ptr<relayclient::Client> RelayClient(const std::string& key) {
    relayclient::Config cfg;
    cfg.base_url = relay_.origin();
    cfg.access_key = key;
    cfg.ca_file = relay_.ca_file();
    return relayclient::Client::New(std::move(cfg)).value();
  }

  std::string dir_;
  RelayProgram relay_;
  std::unique_ptr<standin::CloudStandin> cloud_;
  std::unique_ptr<Manager> manager_;
  base::Context ctx_ = base::Context::Background();
  std::shared_ptr<const relaycrypto::Signer> device_ = relaycrypto::IdentitySigner(
      identity::Identity::FromSeed(std::vector<uint8_t>(32, 0x42)).value());
};

TEST_F(RelayRegistrationTest, TheRelayServesTheIssuedKeyUntilSignOut) {
  SignIn();
  auto cred = manager_->EnsureDeviceCredential(ctx_);
  ASSERT_TRUE(cred) << cred.error().message();
  EXPECT_EQ(cred->credential.relay_url, relay_.origin());
  const std::string mailbox =
      relaycrypto::DeriveMailboxID(relay_.origin(), device_->Public()).value();

  // A key the cloud never issued is refused, so the listing below is the issued key's doing.
  auto stranger = RelayClient("zrk_live_not-issued")->ListTransfers(ctx_, device_.get(), mailbox);
  ASSERT_FALSE(stranger);
  ASSERT_NE(relayclient::AsRelayError(stranger.error()), nullptr) << stranger.error().message();
  EXPECT_EQ(relayclient::AsRelayError(stranger.error())->status, 401);

  auto client = RelayClient(cred->credential.credential);
  auto listed = client->ListTransfers(ctx_, device_.get(), mailbox);
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_TRUE(listed->empty());

  ASSERT_TRUE(manager_->Logout(ctx_));
  EXPECT_TRUE(cloud_->LiveCredentials().empty());
  auto refused = client->ListTransfers(ctx_, device_.get(), mailbox);
  ASSERT_FALSE(refused);
  ASSERT_NE(relayclient::AsRelayError(refused.error()), nullptr) << refused.error().message();
  EXPECT_EQ(relayclient::AsRelayError(refused.error())->status, 401);
}

// The expiry the cloud gives a key reaches the relay, and a relay that cannot be reached fails the
// registration (so the cloud answers 503 instead of handing out a key nobody accepts).
TEST_F(RelayRegistrationTest, TheAdminClientCarriesExpiryAndReportsFailures) {
  const standin::RelayAdmin admin(relay_.admin());
  const std::string mailbox =
      relaycrypto::DeriveMailboxID(relay_.origin(), device_->Public()).value();
  const int64_t now = base::RealClock().Now();
  auto client = RelayClient("zrk_live_expiring");

  ASSERT_TRUE(admin.AddKey("zrk_live_expiring", now - 1000));
  auto expired = client->ListTransfers(ctx_, device_.get(), mailbox);
  ASSERT_FALSE(expired);
  ASSERT_NE(relayclient::AsRelayError(expired.error()), nullptr) << expired.error().message();
  EXPECT_EQ(relayclient::AsRelayError(expired.error())->status, 401);

  ASSERT_TRUE(admin.AddKey("zrk_live_expiring", now + 3'600'000));
  auto renewed = client->ListTransfers(ctx_, device_.get(), mailbox);
  EXPECT_TRUE(renewed) << renewed.error().message();

  EXPECT_TRUE(admin.RevokeKey("zrk_live_expiring"));
  EXPECT_TRUE(admin.RevokeKey("zrk_live_never-added"));

  const standin::RelayAdmin nobody(dir_ + "/relay/no-such.sock");
  EXPECT_FALSE(nobody.AddKey("zrk_live_x", 0));
  EXPECT_FALSE(nobody.RevokeKey("zrk_live_x"));
}

}  // namespace
}  // namespace zuvi::cloudauth
