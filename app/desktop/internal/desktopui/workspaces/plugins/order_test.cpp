#include "app/desktop/internal/desktopui/workspaces/plugins/order.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/plugins_test_util.h"

namespace zuvi::desktopui::plugins {
namespace {

using testing::Entry;
using testing::Installed;
using Ids = std::vector<std::string>;

TEST(StageEffectiveOrder, UnlistedMembersLeadInTheirOwnOrder) {
  struct Case {
    Ids order, members, want;
  } cases[] = {
      {{}, {"b", "a"}, {"b", "a"}},
      {{"a", "b"}, {"b", "a"}, {"a", "b"}},
      {{"x", "b", "stale"}, {"a", "b", "c"}, {"a", "c", "b"}},
      {{"b"}, {"a", "a", "b"}, {"a", "a", "b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(StageEffectiveOrder(c.order, c.members), c.want);
}

TEST(ReorderPluginStage, KeepsOtherAndStaleIDsInFront) {
  struct Case {
    Ids order, stage;
    int i, delta;
    Ids want;
  } cases[] = {
      {{"stale", "g1", "a2"}, {"a1", "a2", "a3"}, 1, -1, {"stale", "g1", "a2", "a1", "a3"}},
      {{"stale", "a2"}, {"a1", "a2"}, 0, 1, {"stale", "a2", "a1"}},
      {{"x"}, {"a1", "a2"}, 0, -1, {"x"}},  // out of the stage: unchanged
      {{"x"}, {"a1", "a2"}, 1, 1, {"x"}},
      {{"x"}, {}, 0, 1, {"x"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReorderPluginStage(c.order, c.stage, c.i, c.delta), c.want);
  }
}

TEST(CollectPluginStages, EnabledPluginsByCapability) {
  ViewState v;
  v.live = std::make_unique<LiveState>();
  api::PluginInfo guard = Installed("g");
  guard.capabilities = {"processor"};
  guard.processor_stage = "guard";
  guard.configured_enabled = true;
  api::PluginInfo both = Installed("both");
  both.capabilities = {"processor", "enricher"};
  both.configured_enabled = true;
  api::PluginInfo off = Installed("off");
  off.capabilities = {"processor"};
  off.running_version = "1";
  api::PluginInfo sync = Installed("a.sync");
  sync.capabilities = {"sync_backend"};
  sync.configured_enabled = true;
  v.live->external_plugins = {guard, both, off, sync};

  config::Config cfg;
  PluginStages s = CollectPluginStages(v, cfg);
  EXPECT_EQ(s.guard, (Ids{"builtin.security", "g"}));
  EXPECT_EQ(s.annotate, (Ids{"builtin.classify", "both"}));
  EXPECT_EQ(s.enricher, (Ids{"builtin.preview", "both"}));
  EXPECT_EQ(s.sync, (Ids{"a.sync", "builtin.p2p"}));

  cfg.plugins.instances["builtin.security"].enabled = false;
  cfg.plugins.order = {"builtin.p2p", "both", "builtin.classify"};
  s = CollectPluginStages(v, cfg);
  EXPECT_EQ(s.guard, Ids{"g"});
  EXPECT_EQ(s.annotate, (Ids{"both", "builtin.classify"}));
  EXPECT_EQ(s.sync, (Ids{"a.sync", "builtin.p2p"}));  // by ID, whatever the order says
}

// The service lists its built-in instances among the plugins (the classifier and the guard as
// processors, the peer transport as a process): each stage holds them once, so a reorder
// saves no ID twice (which the service refuses).
TEST(CollectPluginStages, BuiltInInstancesTheServiceListsStandOnce) {
  ViewState v;
  v.live = std::make_unique<LiveState>();
  auto listed = [](std::string id, std::string kind, std::string stage) {
    api::PluginInfo p = Installed(std::move(id));
    p.kind = std::move(kind);
    p.capabilities = {kind == "process" ? "sync_backend" : "processor"};
    p.processor_stage = std::move(stage);
    p.configured_enabled = true;
    return p;
  };
  api::PluginInfo tagger = listed("me.tagger", "lua", "annotate");
  v.live->external_plugins = {listed("builtin.classify", "builtin", "annotate"),
                              listed("builtin.security", "builtin", "guard"),
                              listed("builtin.p2p", "process", ""), tagger};
  config::Config cfg;
  PluginStages s = CollectPluginStages(v, cfg);
  EXPECT_EQ(s.guard, Ids{"builtin.security"});
  EXPECT_EQ(s.annotate, (Ids{"builtin.classify", "me.tagger"}));
  EXPECT_EQ(s.sync, Ids{"builtin.p2p"});
  EXPECT_EQ(ReorderPluginStage(cfg.plugins.order, s.annotate, 1, -1),
            (Ids{"me.tagger", "builtin.classify"}));
}

TEST(PluginOrderDisplayName, BuiltinInstalledCatalogueOrID) {
  ViewState v;
  v.language = "zh-CN";
  v.live = std::make_unique<LiveState>();
  v.live->external_plugins = {Installed("inst")};
  v.live->marketplace.plugins = {Entry("cat")};
  EXPECT_EQ(PluginOrderDisplayName(v, "builtin.preview"), "智能预览");
  EXPECT_EQ(PluginOrderDisplayName(v, "inst"), "Installed inst");
  EXPECT_EQ(PluginOrderDisplayName(v, "cat"), "Name of cat");
  EXPECT_EQ(PluginOrderDisplayName(v, "nobody"), "nobody");
}

}  // namespace
}  // namespace zuvi::desktopui::plugins
