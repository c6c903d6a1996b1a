// Plugin and action lists over the socket: every configured built-in instance with its
// declaration, and the running instances' actions under the keys the plugin list names; enabling
// and disabling saved in the configuration, and the changes the built-in plugins refuse.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/service/internal/daemon/engine_parts.h"
#include "app/service/internal/daemon/service_test_util.h"
#include "engine/plugins/instance.h"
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

}  // namespace
}  // namespace zuvi::daemon
