#include "app/desktop/internal/desktopui/workspaces/settings/relay.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/workspaces/settings/settings_test_util.h"
#include "app/desktop/internal/desktopui/workspaces/settings/state.h"
#include "app/desktop/internal/desktopui/workspaces/settings/sync_values.h"

namespace zuvi::desktopui::settings {
namespace {

using gui::Role;

std::vector<std::string> Values(const std::vector<desktopkit::SelectItem>& items) {
  std::vector<std::string> out;
  for (const auto& it : items) out.push_back(it.Value + "=" + it.Label);
  return out;
}

TEST(RelayValues, SizeOptionsSortAnUnknownValueIn) {
  ViewState v;
  struct Case {
    int64_t stored;
    std::vector<std::string> items;
  } cases[] = {
      {0, {"10485760=10 MiB", "26214400=25 MiB（默认）", "52428800=50 MiB", "104857600=100 MiB"}},
      {31457280,
       {"10485760=10 MiB", "26214400=25 MiB（默认）", "31457280=30 MiB", "52428800=50 MiB",
        "104857600=100 MiB"}},
      {1000000,
       {"1000000=1000000 B", "10485760=10 MiB", "26214400=25 MiB（默认）", "52428800=50 MiB",
        "104857600=100 MiB"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Values(RelaySizeItems(v, c.stored)), c.items) << c.stored;
}

TEST(RelayValues, AccessKeyBounds) {
  struct Case {
    const char* name;
    std::string draft;
    std::optional<std::string> key;
    const char* err;
  } cases[] = {
      {"512 bytes", std::string(512, 'k'), std::string(512, 'k'), ""},
      {"trimmed", "  abc \t", "abc", ""},
      {"513 bytes", std::string(513, 'k'), std::nullopt, "密钥格式无效"},
      {"line feed", "ab\ncd", std::nullopt, "密钥格式无效"},
      {"carriage return", "ab\rcd", std::nullopt, "密钥格式无效"},
      {"zero byte", std::string("ab\0cd", 5), std::nullopt, "密钥格式无效"},
      {"spaces only", "   ", std::nullopt, "请输入密钥"},
  };
  for (const Case& c : cases) {
    base::Result<std::string> r = CheckRelayAccessKey(c.draft);
    if (c.key) {
      ASSERT_TRUE(r.has_value()) << c.name;
      EXPECT_EQ(*r, *c.key) << c.name;
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().message(), c.err) << c.name;
    }
  }
}

TEST(RelayValues, Facts) {
  auto device = [](std::vector<DeviceBinding> bindings) {
    Device d;
    d.bindings = std::move(bindings);
    return d;
  };
  DeviceBinding ready{
      .instance_id = "builtin.p2p", .state = "authorized", .relay_route_ready = true};
  DeviceBinding trusted{.instance_id = "builtin.p2p", .state = "authorized"};
  DeviceBinding pending{
      .instance_id = "builtin.p2p", .state = "pending", .relay_route_ready = true};
  DeviceBinding other{.instance_id = "ext.chat", .state = "authorized", .relay_route_ready = true};
  std::vector<Device> devices = {device({ready, trusted}), device({trusted}), device({pending}),
                                 device({other}), device({trusted})};
  config::Config cfg;
  cfg.sync.relay.enabled = true;
  RelayFacts f = RelayFactsOf(cfg, devices);
  EXPECT_EQ(f.peers, 3);
  EXPECT_EQ(f.ready, 1);
  EXPECT_TRUE(f.official);
  EXPECT_TRUE(f.official_usage);
  EXPECT_FALSE(f.relay_off);
  EXPECT_FALSE(f.has_key);
  cfg.sync.relay.env_access_key_set = true;
  cfg.sync.relay.official_mode = false;
  cfg.sync.enabled = false;
  f = RelayFactsOf(cfg, {});
  EXPECT_TRUE(f.has_key);
  EXPECT_FALSE(f.official_usage);
  EXPECT_TRUE(f.sync_paused);
  EXPECT_TRUE(f.relay_off);
}

TEST(RelayURL, CommitNormalisesOrRefuses) {
  struct Case {
    const char* typed;
    const char* stored;  // nullptr: refused
  } cases[] = {
      {"HTTPS://Relay.Example:443/", "https://relay.example"},
      {"  http://10.0.0.2:8080  ", "http://10.0.0.2:8080"},
      {"", ""},
      {"https://relay.example/?x=1", nullptr},
      {"https://user@relay.example", nullptr},
      {"ftp://relay.example", nullptr},
  };
  for (const Case& c : cases) {
    ViewState v;
    config::Config cfg;
    cfg.sync.relay.url = "https://old.example";
    bool changed = false;
    Pages(v).relay_url_draft = c.typed;
    CommitRelayURLDraft(v, cfg, changed, {});
    if (c.stored) {
      EXPECT_TRUE(changed) << c.typed;
      EXPECT_EQ(cfg.sync.relay.url, c.stored) << c.typed;
      EXPECT_EQ(Pages(v).relay_url_draft, c.stored) << c.typed;
      EXPECT_EQ(Pages(v).relay_url_error, "");
    } else {
      EXPECT_FALSE(changed) << c.typed;
      EXPECT_EQ(cfg.sync.relay.url, "https://old.example") << c.typed;
      EXPECT_EQ(Pages(v).relay_url_error, "请输入有效的 http(s) 地址") << c.typed;
    }
  }
}

TEST(RelayURL, ResetToOfficialResetsTheKeyEditorAndTheAccount) {
  struct Case {
    const char* name;
    bool signed_in;
    bool env_key;
    bool enabled_after;
  } cases[] = {
      {"signed out, no environment key", false, false, false},
      {"signed in", true, false, true},
      {"environment key", false, true, true},
  };
  for (const Case& c : cases) {
    ViewState v;
    Pages(v).relay_editing_key = true;
    Pages(v).relay_access_key_draft = "half typed";
    config::Config cfg;
    cfg.sync.relay = {.enabled = true,
                      .url = "https://relay.example",
                      .access_key_set = true,
                      .env_access_key_set = c.env_key};
    int forgotten = 0;
    CloudAccount cloud{.relay_changed = [&](ViewState&) { ++forgotten; }};
    bool changed = false;
    SetRelayURL(v, cfg, changed, cloud, c.signed_in, "");
    EXPECT_TRUE(changed);
    EXPECT_EQ(cfg.sync.relay.url, "");
    EXPECT_EQ(cfg.sync.relay.enabled, c.enabled_after) << c.name;
    EXPECT_FALSE(cfg.sync.relay.access_key_set);
    EXPECT_FALSE(Pages(v).relay_editing_key);
    EXPECT_EQ(Pages(v).relay_access_key_draft, "");
    EXPECT_EQ(forgotten, 1);
    // The same address again changes nothing but still saves.
    changed = false;
    SetRelayURL(v, cfg, changed, cloud, c.signed_in, "");
    EXPECT_TRUE(changed);
    EXPECT_EQ(forgotten, 1);
  }
}

class RelayGroupTest : public testing::SettingsFixture {
 protected:
  struct Calls {
    int login = 0, provision = 0, logout = 0;
    bool provision_flag = false;
  };
  SettingsHooks WithCloud(CloudSnapshot snap) {
    SettingsHooks h;
    h.cloud.read = [snap](const ViewState&) { return snap; };
    h.cloud.login = [this](ViewState&, bool provision, const config::Config&) {
      ++calls.login;
      calls.provision_flag = provision;
    };
    h.cloud.provision = [this](ViewState&, const config::Config&) { ++calls.provision; };
    h.cloud.logout = [this](ViewState&, const config::Config&) { ++calls.logout; };
    return h;
  }
  Calls calls;
};

TEST_F(RelayGroupTest, SwitchOnFollowsTheRelaysMode) {
  struct Case {
    const char* name;
    std::string url;
    bool key_set;
    CloudSnapshot cloud;
    bool saved_on;
    int login, provision;
  } cases[] = {
      {"official, signed out: sign in", "", false, {}, false, 1, 0},
      {"official, signed in without credential: provision",
       "",
       false,
       {.signed_in = true},
       false,
       0,
       1},
      {"official with a credential",
       "",
       false,
       {.signed_in = true, .has_active_credential = true},
       true,
       0,
       0},
      {"official with a manual key", "", true, {}, true, 0, 0},
      {"self-hosted without key", "https://relay.example", false, {}, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls = {};
    config::Config cfg;
    cfg.sync.relay.url = c.url;
    cfg.sync.relay.access_key_set = c.key_set;
    Open(cfg, "sync", WithCloud(c.cloud));
    Toggle("启用混合中转");
    if (c.saved_on) {
      SettleSave();
      ASSERT_EQ(Saved().size(), 1u);
      EXPECT_TRUE(Saved()[0].sync.relay.enabled);
    } else {
      EXPECT_TRUE(fake->saved_toml().empty());
      Frame();
      EXPECT_FALSE(SwitchOn("启用混合中转")) << "stays off until provisioned";
    }
    EXPECT_EQ(calls.login, c.login);
    EXPECT_EQ(calls.provision, c.provision);
    if (c.login) {
      EXPECT_TRUE(calls.provision_flag);
    }
    desk->Close();
    desk.reset();
    fake = std::make_shared<desktopui::testing::FakeClient>();
  }
}

TEST_F(RelayGroupTest, PausedSyncMakesTheGroupInert) {
  config::Config cfg;
  cfg.sync.enabled = false;
  cfg.sync.relay.url = "https://relay.example";
  Open(cfg, "sync", WithCloud({}));
  tree = host.Accessibility();
  EXPECT_NE(tree.Dump().find("同步已暂停"), std::string::npos);
  for (const char* key : {"relay-enabled", "relay-url", "relay-size", "relay-key"}) {
    EXPECT_TRUE(Dimmed(key)) << key;
  }
  EXPECT_TRUE(Disabled(Role::kSwitch, "启用混合中转"));
  EXPECT_TRUE(Disabled(Role::kButton, "填写密钥"));
  EXPECT_TRUE(Disabled(Role::kButton, "恢复默认"));
}

TEST_F(RelayGroupTest, PeersPillAndRouteNote) {
  config::Config cfg;
  cfg.sync.relay.enabled = true;
  cfg.sync.relay.url = "https://relay.example";
  Open(cfg, "sync");
  EXPECT_EQ(Named(Role::kNone, "1/3 台已就绪"), nullptr);
  DeviceBinding ready{
      .instance_id = "builtin.p2p", .state = "authorized", .relay_route_ready = true};
  DeviceBinding trusted{.instance_id = "builtin.p2p", .state = "authorized"};
  v().live->roster.devices.resize(3);
  v().live->roster.devices[0].bindings = {ready};
  v().live->roster.devices[1].bindings = {trusted};
  v().live->roster.devices[2].bindings = {trusted};
  Frame();
  tree = host.Accessibility();
  std::string dump = tree.Dump();
  EXPECT_NE(dump.find("1/3 台已就绪"), std::string::npos) << dump;
  EXPECT_NE(dump.find("部分设备尚未同步配置"), std::string::npos);
}

TEST_F(RelayGroupTest, AccessKeyEditorSavesItsOwnDocumentAndForgetsTheKey) {
  config::Config cfg;
  cfg.sync.relay.url = "https://relay.example";
  Open(cfg, "sync");
  Click(Role::kButton, "填写密钥");
  Frame();
  host.TypeText("s3cret-key");
  Frame();
  host.Click(host.Center("save-key"));
  Frame();
  SettleSave();
  ASSERT_EQ(fake->saved_toml().size(), 1u);
  EXPECT_NE(fake->saved_toml()[0].find("s3cret-key"), std::string::npos);
  EXPECT_FALSE(Pages(v()).relay_editing_key);
  EXPECT_EQ(Pages(v()).relay_access_key_draft, "");
  tree = host.Accessibility();
  EXPECT_EQ(tree.Dump().find("s3cret-key"), std::string::npos) << "never shown";
}

}  // namespace
}  // namespace zuvi::desktopui::settings
