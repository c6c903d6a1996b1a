// The service's relay configuration as its engine receives it: the settings at start and after a
// change, and a relay on 127.0.0.1 that lets the engine follow its mailbox with the configured
// key (or the environment's).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/service/internal/daemon/service_test_util.h"
#include "base/fs.h"
#include "internal/cloudauth/session_file.h"
#include "internal/relayserver/service.h"

namespace zuvi::daemon {
namespace {

constexpr std::string_view kKey = "relay-test-key-6f1d0c";

std::string RelayToml(std::string_view url, std::string_view key, std::string_view cap) {
  std::string text = "[sync]\nenabled = true\n[sync.relay]\nenabled = true\nurl = \"";
  text += url;
  text += "\"\n";
  if (!key.empty()) text += "access_key = \"" + std::string(key) + "\"\n";
  text += "max_bytes = \"" + std::string(cap) + "\"\n";
  return text;
}

// Waits, bounded, for a condition the service's threads make true.
template <typename F>
bool Within(F f, int seconds = 20) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!f()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class RelaySettingsTest : public testing::ServiceTest {
 protected:
  void PrepareProfile(const std::string& state_dir) override {
    relay::Options ro;
    ro.data_dir = dir_ + "/relay";
    auto server = relay::Service::Start(ro);
    ASSERT_TRUE(server.has_value()) << server.error().message();
    server_ = std::move(*server);
    ASSERT_NE(server_->relay()
                  .HandleAdmin(ctx_, "{\"op\":\"add_key\",\"key\":\"" + std::string(kKey) + "\"}")
                  .find("true"),
              std::string::npos);
    ASSERT_TRUE(base::MkdirAll(state_dir, 0700));
    ASSERT_TRUE(base::AtomicReplace(state_dir + "/config.toml", Toml()));
  }
  void Configure(ServiceOptions& o) override { o.logger = &lines_; }
  void TearDown() override {
    ServiceTest::TearDown();
    if (server_) server_->Stop();
    ::unsetenv("ZUVI_RELAY_URL");
    ::unsetenv("ZUVI_RELAY_ACCESS_KEY");
  }
  virtual std::string Toml() { return RelayToml(server_->origin(), kKey, "10MiB"); }

  engine::RelaySyncSettings Relay() {
    base::Result<engine::State> st = svc_->engine().GetState(ctx_);
    EXPECT_TRUE(st) << st.error().message();
    return st ? st->settings.value.sync.relay : engine::RelaySyncSettings{};
  }
  bool Polled(std::string_view result) {
    return Within(
        [&] { return lines_.Has("relay_step=mailbox_poll", "result=" + std::string(result)); });
  }

  testing::LinesLogger lines_;
  std::unique_ptr<relay::Service> server_;
};

TEST_F(RelaySettingsTest, TheConfiguredRelayAndKeyReachTheEngine) {
  engine::RelaySyncSettings r = Relay();
  EXPECT_TRUE(r.enabled);
  EXPECT_EQ(r.url, server_->origin());
  EXPECT_TRUE(r.has_access_key);
  EXPECT_TRUE(r.access_key.empty());  // never handed out
  EXPECT_EQ(r.max_bytes, 10 << 20);
  EXPECT_TRUE(Polled("succeeded"));
  auto reported = client_.Config(ctx_);
  ASSERT_TRUE(reported.ok()) << reported.error().message();
  EXPECT_TRUE(reported->config.sync.relay.access_key_set);
  EXPECT_FALSE(reported->config.sync.relay.env_access_key_set);

  // A changed configuration follows: the file without its key takes the key away, and the
  // mailbox, followed again, has none to present.
  ASSERT_TRUE(
      base::AtomicReplace(dir_ + "/home/config.toml", RelayToml(server_->origin(), "", "20MiB")));
  ASSERT_TRUE(Within([&] { return Relay().max_bytes == 20 << 20; }));
  EXPECT_FALSE(Relay().has_access_key);
  EXPECT_TRUE(
      Within([&] { return lines_.Has("relay_step=mailbox_poll", "relay_code=auth_unavailable"); }));
  EXPECT_FALSE(lines_.Mentions(kKey));
}

class RelayFromEnvironmentTest : public RelaySettingsTest {
 protected:
  std::string Toml() override {
    EXPECT_EQ(::setenv("ZUVI_RELAY_URL", server_->origin().c_str(), 1), 0);
    EXPECT_EQ(::setenv("ZUVI_RELAY_ACCESS_KEY", std::string(kKey).c_str(), 1), 0);
    return RelayToml("", "", "10MiB");
  }
};

TEST_F(RelayFromEnvironmentTest, ABlankURLAndKeyTakeTheEnvironments) {
  EXPECT_EQ(Relay().url, server_->origin());
  EXPECT_FALSE(Relay().has_access_key);  // the environment's key stays with the service
  EXPECT_TRUE(Polled("succeeded"));
  EXPECT_FALSE(lines_.Mentions(kKey));
  auto reported = client_.Config(ctx_);
  ASSERT_TRUE(reported.ok()) << reported.error().message();
  EXPECT_TRUE(reported->config.sync.relay.env_access_key_set);
  EXPECT_FALSE(reported->config.sync.relay.access_key_set);
}

class RelayFromSessionTest : public RelaySettingsTest {
 protected:
  std::string Toml() override { return RelayToml(server_->origin(), "", "10MiB"); }
};

TEST_F(RelayFromSessionTest, ASignInWithACredentialForTheRelayLetsTheMailboxBeFollowed) {
  ASSERT_TRUE(
      Within([&] { return lines_.Has("relay_step=mailbox_poll", "relay_code=auth_unavailable"); }));
  EXPECT_FALSE(lines_.Has("relay_step=mailbox_poll", "result=succeeded"));

  // The account signs in elsewhere (the desktop's own process); the service sees the file.
  cloudauth::Session s;
  s.state = std::string(cloudauth::kStateActive);
  s.cloud_url = "https://cloud.example.com";
  s.access_token = "access-token-never-logged";
  s.refresh_token = "refresh-token-never-logged";
  s.signed_in_at_ms = 1;
  cloudauth::DeviceCredential cred;
  cred.id = "c1";
  cred.key_prefix = "zk_";
  cred.credential = std::string(kKey);
  cred.relay_url = server_->origin();
  s.relay_credentials[server_->origin()] = cred;
  ASSERT_TRUE(cloudauth::SaveSession(dir_ + "/home", s));

  EXPECT_TRUE(Polled("succeeded"));
  EXPECT_FALSE(lines_.Mentions(kKey));
  EXPECT_FALSE(lines_.Mentions("never-logged"));
}

}  // namespace
}  // namespace zuvi::daemon
