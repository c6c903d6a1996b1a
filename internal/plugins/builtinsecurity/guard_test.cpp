#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/plugins/builtinsecurity/builtinsecurity.h"
#include "internal/plugins/plugintest/fake_process_context.h"

namespace zuvi::builtinsecurity {
namespace {

using plugins::plugintest::FakeProcessContext;
using plugins::plugintest::TextItem;

const std::string kSecret = "-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA";

class RecordingHost final : public plugin::Host {
 public:
  void Notify(const base::Context&, std::string_view message) override {
    notices.emplace_back(message);
  }
  std::vector<std::string> notices;
};

struct GuardRun {
  plugin::Policy policy;
  std::vector<std::string> notices;
};

GuardRun RunGuard(const std::string& settings_json, plugin::Item item,
                  std::string event = "clipboard.captured") {
  RecordingHost host;
  Guard guard;
  plugin::Config config;
  if (!settings_json.empty()) {
    auto v = base::json::Parse(settings_json);
    EXPECT_TRUE(v);
    config["security"] = *v;
  }
  auto st = guard.Init(base::Context::Background(), host, config);
  EXPECT_TRUE(st) << (st ? "" : st.error().message());
  FakeProcessContext pc(std::move(item), std::move(event));
  auto ps = guard.Process(base::Context::Background(), pc);
  EXPECT_TRUE(ps) << (ps ? "" : ps.error().message());
  return {pc.Policy(), host.notices};
}

TEST(GuardTest, ModesShapePersistSyncAndExpiry) {
  struct Case {
    std::string settings;
    bool persist, sync;
    std::chrono::nanoseconds expire;
    std::vector<std::string> tags;
  };
  const Case cases[] = {
      {"", false, false, std::chrono::nanoseconds(0), {}},
      {R"({"mode":"block_sync"})", true, false, std::chrono::nanoseconds(0), {"sensitive"}},
      {R"({"mode":"expire"})", true, false, std::chrono::seconds(300), {"sensitive"}},
      {R"({"mode":"expire","expire_seconds":30,"tag":"secret"})",
       true,
       false,
       std::chrono::seconds(30),
       {"secret"}},
  };
  for (const Case& c : cases) {
    GuardRun r = RunGuard(c.settings, TextItem(kSecret));
    EXPECT_EQ(r.policy.persist, c.persist) << c.settings;
    EXPECT_EQ(r.policy.sync, c.sync) << c.settings;
    EXPECT_EQ(r.policy.expire_after, c.expire) << c.settings;
    EXPECT_EQ(r.policy.tags, c.tags) << c.settings;
  }
}

TEST(GuardTest, HarmlessTextPassesUntouched) {
  GuardRun r = RunGuard("", TextItem("lunch at noon?"));
  EXPECT_TRUE(r.policy.persist);
  EXPECT_TRUE(r.policy.sync);
  EXPECT_TRUE(r.policy.tags.empty());
  EXPECT_TRUE(r.notices.empty());
}

TEST(GuardTest, NoticeNamesOnlyTheFamily) {
  GuardRun r = RunGuard("", TextItem(kSecret));
  ASSERT_EQ(r.notices.size(), 1u);
  EXPECT_EQ(r.notices[0], "检测到敏感内容：私钥");
  GuardRun quiet = RunGuard(R"({"notify":false})", TextItem(kSecret));
  EXPECT_TRUE(quiet.notices.empty());
}

plugin::Item FromApp(plugin::Item item, std::string identifier, std::string name = "") {
  sourceapp::Application app;
  app.platform = "linux";
  app.identifier = std::move(identifier);
  app.name = std::move(name);
  item.source_application = std::move(app);
  return item;
}

TEST(GuardTest, Applications) {
  // An allowed application skips every rule.
  GuardRun allowed =
      RunGuard(R"({"allowed_apps":["CODE.EXE"]})", FromApp(TextItem(kSecret), "code"));
  EXPECT_TRUE(allowed.policy.sync);
  // A blocked application is always sensitive.
  GuardRun blocked =
      RunGuard(R"({"blocked_apps":["Vault.app"]})", FromApp(TextItem("hi"), "x", "vault"));
  EXPECT_FALSE(blocked.policy.persist);
  EXPECT_EQ(blocked.notices, std::vector<std::string>{"检测到敏感内容：已屏蔽的应用"});
  // Content of a password manager, unless that family is off.
  GuardRun pm = RunGuard("", FromApp(TextItem("hunter"), "org.keepassxc.KeePassXC"));
  EXPECT_FALSE(pm.policy.sync);
  GuardRun pm_off =
      RunGuard(R"({"detect_password_managers":false})", FromApp(TextItem("hunter"), "KeePassXC"));
  EXPECT_TRUE(pm_off.policy.sync);
}

TEST(GuardTest, SecretFileNames) {
  for (std::string name : {".env", "id_rsa", "server.PEM", "tls.key", "vault.kdbx", ".env.local",
                           "/home/ann/.ssh/id_ed25519"}) {
    plugin::Item item;
    item.type = "files";
    item.files = {{"notes.txt", 10}, {name, 100}};
    EXPECT_FALSE(RunGuard("", item).policy.sync) << name;
    EXPECT_TRUE(RunGuard(R"({"detect_sensitive_files":false})", item).policy.sync) << name;
  }
  for (std::string name : {"id_rsa.pub", ".env.example", "keynote.txt", "pem", "report.pdf"}) {
    plugin::Item item;
    item.type = "files";
    item.files = {{name, 100}};
    EXPECT_TRUE(RunGuard("", item).policy.sync) << name;
  }
}

TEST(GuardTest, ReceivedContentFollowsInterceptReceived) {
  EXPECT_FALSE(RunGuard("", TextItem(kSecret), "clipboard.received").policy.sync);
  EXPECT_TRUE(RunGuard(R"({"intercept_received":false})", TextItem(kSecret), "clipboard.received")
                  .policy.sync);
}

TEST(GuardTest, OnlyTheFirstMaxScanBytesAreExamined) {
  std::string text(2000, ' ');
  text += kSecret;
  EXPECT_TRUE(RunGuard(R"({"max_scan_bytes":1024})", TextItem(text)).policy.sync);
  EXPECT_FALSE(RunGuard(R"({"max_scan_bytes":4096})", TextItem(text)).policy.sync);
}

TEST(GuardTest, CustomPatternsAndKeywords) {
  EXPECT_FALSE(
      RunGuard(R"({"custom_patterns":["EMP-[0-9]{6}"]})", TextItem("id EMP-123456")).policy.sync);
  EXPECT_FALSE(
      RunGuard(R"({"custom_keywords":["Falcon"]})", TextItem("about FALCON launch")).policy.sync);
}

TEST(GuardTest, InitRefusesInvalidSettingsWithoutEchoingThem) {
  RecordingHost host;
  Guard guard;
  auto v = base::json::Parse(R"({"custom_patterns":["(topsecret"]})");
  ASSERT_TRUE(v);
  auto st = guard.Init(base::Context::Background(), host, {{"security", *v}});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(plugin::kErrInvalidConfig));
  EXPECT_EQ(st.error().message().find("topsecret"), std::string::npos);
  EXPECT_EQ(guard.Spec().processor_stage, "guard");
}

}  // namespace
}  // namespace zuvi::builtinsecurity

namespace zuvi::builtinsecurity {
namespace {

class AuditedProcessContext final : public plugin::ProcessContext, public AuditReasonSetter {
 public:
  explicit AuditedProcessContext(plugin::Item item) : inner_(std::move(item)) {}
  std::string Event() const override { return inner_.Event(); }
  plugin::Item Item() const override { return inner_.Item(); }
  plugin::Policy Policy() const override { return inner_.Policy(); }
  base::Status AddTag(std::string_view t) override { return inner_.AddTag(t); }
  base::Status RemoveTag(std::string_view t) override { return inner_.RemoveTag(t); }
  base::Status SetPersist(bool p) override { return inner_.SetPersist(p); }
  base::Status SetSync(bool s) override { return inner_.SetSync(s); }
  base::Status SetExpire(std::chrono::nanoseconds d) override { return inner_.SetExpire(d); }
  void SetAuditReason(std::string_view reason) override { reason_ = reason; }
  std::string reason_;

 private:
  plugins::plugintest::FakeProcessContext inner_;
};

TEST(GuardTest, GivesTheFamilyAsAuditReason) {
  struct Case {
    std::string text;
    std::string reason;
  };
  const Case cases[] = {{kSecret, "private_key"},
                        {"postgres://u:hunter22@db/x", "connection_string"},
                        {"token ghp_" + std::string(36, 'a'), "api_token"},
                        {"passwd: 9vQ!x7Lp", "credential"}};
  for (const Case& c : cases) {
    Guard guard;
    AuditedProcessContext pc(plugins::plugintest::TextItem(c.text));
    ASSERT_TRUE(guard.Process(base::Context::Background(), pc));
    EXPECT_EQ(pc.reason_, c.reason) << c.reason;
  }
}

}  // namespace
}  // namespace zuvi::builtinsecurity
