// Plugin and action lists over the socket: every configured built-in instance with its
// declaration, and the running instances' actions under the keys the plugin list names.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/service/internal/daemon/engine_parts.h"
#include "app/service/internal/daemon/service_test_util.h"
#include "engine/plugins/instance.h"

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

}  // namespace
}  // namespace zuvi::daemon
