// Plugin and action lists over the socket: every configured built-in instance with its
// declaration, and the running instances' actions under the keys the plugin list names; enabling
// and disabling saved in the configuration, and the changes the built-in plugins refuse.
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "app/service/internal/daemon/engine_parts.h"
#include "app/service/internal/daemon/service_test_util.h"
#include "base/encoding.h"
#include "base/fs.h"
#include "base/json.h"
#include "engine/plugins/instance.h"
#include "engine/plugins/test_util.h"
#include "plugin/plugin_json.h"
#include "internal/localapi/errors.h"

namespace zuvi::daemon {
namespace {

using PluginRoutesTest = testing::ServiceTest;

TEST_F(PluginRoutesTest, EveryConfiguredInstanceIsListedWithItsDeclaration) {
  auto listed = client_.Plugins(ctx_);
  ASSERT_TRUE(listed.ok()) << listed.error().message();
  const config::Config cfg = svc_->config().Current();
  std::set<std::string> want;
  for (const auto& inst : BuiltinInstances(cfg)) want.insert(engine::plugins::InstanceID(inst));
  ASSERT_FALSE(want.empty());
  std::set<std::string> got;
  const auto running = svc_->plugin_host().Instances();
  for (const api::PluginInfo& p : *listed) {
    got.insert(p.id);
    EXPECT_EQ(p.source, "builtin") << p.id;
    EXPECT_EQ(p.configured_enabled, cfg.PluginEnabled(p.id)) << p.id;
    auto it = running.find(p.id);
    if (it == running.end()) {
      EXPECT_TRUE(p.running_version.empty()) << p.id;
      continue;
    }
    const plugin::Spec spec = it->second->Spec();
    EXPECT_EQ(p.implementation_id, spec.id);
    EXPECT_EQ(p.version, spec.version);
    EXPECT_EQ(p.running_version, spec.version);
    EXPECT_EQ(p.capabilities, spec.capabilities);
    EXPECT_EQ(p.actions.size(), spec.actions.size()) << p.id;
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(got.size(), listed->size());  // each once
}

TEST_F(PluginRoutesTest, ActionsAreTheRunningInstancesUnderTheListedKeys) {
  auto actions = client_.Actions(ctx_);
  ASSERT_TRUE(actions.ok()) << actions.error().message();
  auto listed = client_.Plugins(ctx_);
  ASSERT_TRUE(listed.ok()) << listed.error().message();
  std::set<std::string> from_plugins;
  for (const api::PluginInfo& p : *listed) {
    if (p.running_version.empty()) continue;
    for (const api::PluginActionInfo& a : p.actions) {
      EXPECT_EQ(a.key, p.id + "/" + a.id);
      from_plugins.insert(a.key);
    }
  }
  std::set<std::string> keys;
  for (const api::Action& a : *actions) {
    EXPECT_TRUE(a.key.starts_with(a.plugin_id + "/")) << a.key;
    EXPECT_FALSE(a.title.empty()) << a.key;
    keys.insert(a.key);
  }
  auto by_key = [](const api::Action& a, const api::Action& b) { return a.key < b.key; };
  EXPECT_TRUE(std::is_sorted(actions->begin(), actions->end(), by_key));
  EXPECT_EQ(keys, from_plugins);
  EXPECT_EQ(keys.size(), actions->size());
}

const api::PluginInfo* Find(const std::vector<api::PluginInfo>& list, std::string_view id) {
  for (const api::PluginInfo& p : list) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

TEST_F(PluginRoutesTest, StopAndStartAreSavedAndWaitForARestart) {
  const std::string id(engine::plugins::kBuiltinPreview);
  ASSERT_TRUE(svc_->plugin_host().Instances().contains(id));
  auto stopped = client_.StopPlugin(ctx_, id);
  ASSERT_TRUE(stopped.ok()) << stopped.error().message();
  EXPECT_EQ(stopped->id, id);
  EXPECT_FALSE(stopped->configured_enabled);
  EXPECT_FALSE(stopped->running_version.empty());  // runs until the service starts again
  EXPECT_TRUE(stopped->restart_required);
  EXPECT_FALSE(svc_->config().Current().PluginEnabled(id));
  // Stopping again changes nothing.
  auto again = client_.StopPlugin(ctx_, id);
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_FALSE(again->configured_enabled);
  const std::string revision = svc_->config().State().revision;
  auto repeat = client_.StopPlugin(ctx_, id);
  ASSERT_TRUE(repeat.ok());
  EXPECT_EQ(svc_->config().State().revision, revision);

  // The next start of the service leaves it out; starting it waits for the one after.
  ASSERT_TRUE(svc_->Shutdown());
  svc_.reset();
  Reopen();
  ASSERT_NE(svc_, nullptr);
  EXPECT_FALSE(svc_->plugin_host().Instances().contains(id));
  auto listed = client_.Plugins(ctx_);
  ASSERT_TRUE(listed.ok()) << listed.error().message();
  const api::PluginInfo* off = Find(*listed, id);
  ASSERT_NE(off, nullptr);
  EXPECT_FALSE(off->configured_enabled);
  EXPECT_TRUE(off->running_version.empty());
  EXPECT_FALSE(off->restart_required);
  auto started = client_.StartPlugin(ctx_, id);
  ASSERT_TRUE(started.ok()) << started.error().message();
  EXPECT_TRUE(started->configured_enabled);
  EXPECT_TRUE(started->running_version.empty());
  EXPECT_TRUE(started->restart_required);
  ASSERT_TRUE(svc_->Shutdown());
  svc_.reset();
  Reopen();
  ASSERT_NE(svc_, nullptr);
  EXPECT_TRUE(svc_->plugin_host().Instances().contains(id));
}

TEST_F(PluginRoutesTest, RefusedChangesAnswerWithTheirReason) {
  const std::string builtin = "/v1/plugins/" + std::string(engine::plugins::kBuiltinClassify);
  struct Case {
    std::string method;
    std::string target;
    std::string body;
    int status;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"POST", "/v1/plugins/test.missing/start", "", 404, "not_found"},
      {"POST", "/v1/plugins/test.missing/stop", "", 404, "not_found"},
      {"DELETE", "/v1/plugins/test.missing", "", 404, "not_found"},
      {"POST", "/v1/plugins/test.missing/rollback", "", 404, "not_found"},
      {"GET", "/v1/plugins/test.missing/settings", "", 404, "not_found"},
      {"PUT", "/v1/plugins/test.missing/settings", R"({"revision":"1","values":{}})", 404,
       "not_found"},
      {"DELETE", builtin, "", 409, "invalid_state"},
      {"POST", builtin + "/rollback", "", 409, "invalid_state"},
      {"GET", builtin + "/settings", "", 404, "not_found"},
      {"PUT", builtin + "/settings", R"({"revision":"1","values":{"a":1}})", 404, "not_found"},
      {"PUT", builtin + "/settings", R"({"revision":)", 400, "invalid_argument"},
  };
  const std::string revision = svc_->config().State().revision;
  for (const Case& c : cases) {
    base::Status st = client_.DoWithStatus(ctx_, c.method, c.target, c.body, nullptr, 200);
    ASSERT_FALSE(st) << c.method << " " << c.target;
    const api::Error* e = api::FindError(st.error());
    ASSERT_NE(e, nullptr) << st.error().message();
    EXPECT_EQ(e->status, c.status) << c.method << " " << c.target << ": " << e->message;
    EXPECT_EQ(e->reason, c.reason) << c.method << " " << c.target << ": " << e->message;
  }
  // Nothing was saved, and the built-in plugin still runs.
  EXPECT_EQ(svc_->config().State().revision, revision);
  EXPECT_TRUE(svc_->plugin_host().Instances().contains(std::string(engine::plugins::kBuiltinClassify)));
}

// A profile running an external channel backend "test.cloud" and an action plugin "test.shout",
// both as the test plugin executable.
class PluginInstanceRoutesTest : public testing::ServiceTest {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("ZUVI_BIN_DIR");
    if (bin == nullptr) GTEST_SKIP() << "ZUVI_BIN_DIR not set";
    bin_ = std::string(bin) + "/zuvi_testplugin";
    // Read in one go: the sanitized executable is tens of megabytes.
    const std::string data = base::ReadFile(bin_, size_t{1} << 30).value_or(std::string());
    uint8_t digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const uint8_t*>(data.data()), data.size());
    pin_ = base::EncodeHex(std::span<const uint8_t>(digest));
    ServiceTest::SetUp();
  }
  std::vector<engine::plugins::PluginInstance> MakePlugins() override {
    plugin::Spec cloud = engine::plugins::testing::SpecOf("test.cloud", {"sync_backend"});
    cloud.external_channels = true;
    return {Process(cloud), Process(engine::plugins::testing::SpecOf("test.shout", {"action"}))};
  }
  engine::plugins::PluginInstance Process(const plugin::Spec& spec) {
    const std::string file = dir_ + "/" + spec.id + ".json";
    auto wire = base::json::Marshal(spec);
    EXPECT_TRUE(wire);
    std::ofstream(file) << "{\"spec\":" << *wire << "}";
    engine::plugins::PluginInstance inst;
    inst.process = engine::plugins::PluginProcess{};
    inst.process->path = bin_;
    inst.process->sha256 = pin_;
    inst.process->args = {file};
    inst.process->spec = spec;
    inst.process->options.process_timeout_ms = 5000;
    inst.process->options.stop_timeout_ms = 2000;
    return inst;
  }
  api::Reply<api::PluginInfo> Create(std::string_view id, std::string_view implementation) {
    return client_.CreatePluginInstance(ctx_, id, implementation,
                                        svc_->config().State().revision);
  }

  std::string bin_;
  std::string pin_;
};

TEST_F(PluginInstanceRoutesTest, AFurtherInstanceIsConfiguredAndRunsAtOnce) {
  auto made = Create("test.cloud.work", "test.cloud");
  ASSERT_TRUE(made.ok()) << made.error().message();
  EXPECT_EQ(made->id, "test.cloud.work");
  EXPECT_EQ(made->implementation_id, "test.cloud");
  EXPECT_EQ(made->kind, "process");
  EXPECT_EQ(made->running_version, "1");
  EXPECT_TRUE(made->configured_enabled);
  EXPECT_FALSE(made->restart_required);

  // In the file: the instance names its implementation, is enabled and is in the order.
  const config::Config cfg = svc_->config().Current();
  ASSERT_TRUE(cfg.plugins.instances.contains("test.cloud.work"));
  EXPECT_EQ(cfg.plugins.instances.at("test.cloud.work").implementation, "test.cloud");
  EXPECT_TRUE(cfg.PluginEnabled("test.cloud.work"));
  EXPECT_EQ(cfg.plugins.order.back(), "test.cloud.work");
  // Running: a sync backend of its own beside the first instance.
  std::set<std::string> backends;
  for (const auto& b : svc_->plugin_host().Backends()) backends.insert(b->ID());
  EXPECT_EQ(backends, (std::set<std::string>{"test.cloud", "test.cloud.work"}));
  auto listed = client_.Plugins(ctx_);
  ASSERT_TRUE(listed.ok());
  ASSERT_NE(Find(*listed, "test.cloud.work"), nullptr);

  // The same ID again is refused, now that the configuration has it.
  auto again = Create("test.cloud.work", "test.cloud");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), "backend instance ID already exists");
  EXPECT_EQ(api::ReasonOf(again.status), "conflict");
}

TEST_F(PluginInstanceRoutesTest, RefusalsChangeNothing) {
  struct Case {
    std::string id;
    std::string implementation;
    std::string revision;  // empty: the current one
    std::string message;
    std::string reason;
  } cases[] = {
      {"test.cloud.home", "test.cloud", "stale", "configuration changed; read it again",
       "conflict"},
      {"Test Cloud", "test.cloud", "", "invalid backend instance identity", "invalid_argument"},
      {"builtin.cloud", "test.cloud", "", "invalid backend instance identity",
       "invalid_argument"},
      {"test.cloud.home", "builtin.p2p", "", "invalid backend instance identity",
       "invalid_argument"},
      {"test.cloud", "test.cloud", "", "backend instance ID already exists", "conflict"},
      {"test.cloud.home", "test.none", "", "no such plugin implementation", "not_found"},
      {"test.shout.two", "test.shout", "", "this plugin cannot be started live", "unsupported"},
  };
  const std::string revision = svc_->config().State().revision;
  const size_t plugins = svc_->plugin_host().Plugins().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + " of " + c.implementation);
    auto made = client_.CreatePluginInstance(ctx_, c.id, c.implementation,
                                             c.revision.empty() ? revision : c.revision);
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error().message(), c.message);
    EXPECT_EQ(api::ReasonOf(made.status), c.reason);
  }
  EXPECT_EQ(svc_->config().State().revision, revision);
  EXPECT_EQ(svc_->plugin_host().Plugins().size(), plugins);
  EXPECT_FALSE(svc_->plugin_host().Instances().contains("test.cloud.home"));
}

}  // namespace
}  // namespace zuvi::daemon
