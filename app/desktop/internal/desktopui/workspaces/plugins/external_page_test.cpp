#include "app/desktop/internal/desktopui/workspaces/plugins/external_page.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/workspaces/plugins/page_state.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/plugins_test_util.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/settings_form.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::plugins {
namespace {

using testing::Entry;
using testing::Installed;

std::vector<std::string> Values(const std::vector<desktopkit::Fact>& facts) {
  std::vector<std::string> out;
  for (const desktopkit::Fact& f : facts) out.push_back(f.ID + "=" + f.Value);
  return out;
}

class ExternalPage : public testing::PluginsFixture {
 protected:
  void SetUp() override {
    PluginsFixture::SetUp();
    v().language = "zh-CN";
  }
  void Frame(const api::PluginInfo& p) {
    host.SetView([&](gui::Ui& ui) {
      ui.Root().Children([&] {
        ui.Column("page").Width(gui::Pct(100)).Children([&] {
          config::Config cfg = live().config.config;
          ExternalPluginDetail(ui, v(), kit, env, p, cfg, {});
        });
      });
    });
    host.Frame();
  }
  bool Shown(std::string_view key) { return host.Bounds(key).has_value(); }
  // Whether the control under key is drawn disabled: the element, an ancestor or (for a box
  // around a control) a descendant.
  bool Disabled(std::string_view key) {
    const gui::Tree& t = host.LastTree();
    const uint32_t at = t.FindKey(key);
    for (uint32_t i = at; i != gui::kNoNode; i = t.at(i).parent) {
      if (t.at(i).flags & gui::kFlagDisabled) return true;
    }
    for (uint32_t n = 0; n < t.size(); ++n) {
      if (!(t.at(n).flags & gui::kFlagDisabled)) continue;
      for (uint32_t i = n; i != gui::kNoNode; i = t.at(i).parent) {
        if (i == at) return true;
      }
    }
    return false;
  }

  gui::HeadlessHost host{clock, gui::HeadlessOptions{{900, 2400}, 1}};
  desktopkit::Kit kit = desktopkit::For(false);
};

TEST_F(ExternalPage, TechnicalFactsFollowTheRecord) {
  struct Case {
    std::string commit, repository, stage;
    std::vector<std::string> capabilities;
    std::string running;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"0123456789ab", "", "", {}, "", {"id=p", "ver=v1.0.0", "run=未运行", "commit=0123456789ab"}},
      {"0123456789a",
       "https://r",
       "",
       {},
       "1.0.0",
       {"id=p", "ver=v1.0.0", "run=v1.0.0", "repo=https://r"}},
      {"0123456789abcdef",
       "",
       "guard",
       {"processor"},
       "",
       {"id=p", "ver=v1.0.0", "run=未运行", "stage=前置拦截（guard）", "commit=0123456789ab"}},
      {"",
       "",
       "annotate",
       {"processor"},
       "",
       {"id=p", "ver=v1.0.0", "run=未运行", "stage=常规处理（annotate）"}},
  };
  for (const Case& c : cases) {
    api::PluginInfo p = Installed("p");
    p.commit = c.commit;
    p.repository = c.repository;
    p.processor_stage = c.stage;
    p.capabilities = c.capabilities;
    p.running_version = c.running;
    EXPECT_EQ(Values(ExternalTechFacts(v(), p)), c.want) << c.commit;
  }
}

TEST_F(ExternalPage, AcceptedKindsBadgesAndSummaryFacts) {
  EXPECT_EQ(ActionAcceptsText(v(), {"text", "image", "url"}), "接受：文本 · 图片 · url");
  EXPECT_EQ(ActionAcceptsText(v(), {"files"}), "接受：文件");
  EXPECT_EQ(ActionAcceptsText(v(), {}), "接受：");

  api::PluginInfo p = Installed("p");
  p.capabilities = {"processor"};
  p.processor_stage = "guard";
  p.running_version = "1.0.0";
  api::MarketplaceEntry e = Entry("p", "1.1.0");
  e.official = true;
  e.zero_config = true;
  e.author = "Ada";
  auto texts = [](const std::vector<HeaderBadge>& badges) {
    std::vector<std::string> out;
    for (const HeaderBadge& b : badges) out.push_back(b.text + "/" + b.color);
    return out;
  };
  EXPECT_EQ(
      texts(ExternalHeaderBadges(v(), p, &e)),
      (std::vector<std::string>{"官方/blue", "免配置/gray", "前置拦截/purple", "运行中/green"}));
  p.capabilities.clear();
  p.running_version.clear();
  p.needs_settings = true;
  EXPECT_EQ(texts(ExternalHeaderBadges(v(), p, nullptr)),
            (std::vector<std::string>{"社区/gray", "需要配置/orange"}));

  auto facts = [&](const api::PluginInfo& q, const api::MarketplaceEntry* entry, bool update) {
    std::vector<std::string> out;
    for (const FactItem& f : ExternalSummaryFacts(v(), q, entry, update)) out.push_back(f.value);
    return out;
  };
  EXPECT_EQ(facts(p, &e, true), (std::vector<std::string>{"v1.0.0 → v1.1.0", "Ada", "—"}));
  api::PluginInfo local = Installed("l", "", "local");
  local.capabilities = {"action", "sync_backend"};
  EXPECT_EQ(facts(local, nullptr, false),
            (std::vector<std::string>{"—", "本地", "动作 (Action) · 同步后端 (Sync)"}));

  EXPECT_EQ(ExternalSubtitle(p, "Summary"), "Summary");
  api::PluginInfo inst = Installed("backup2");
  inst.implementation_id = "backup";
  EXPECT_EQ(ExternalSubtitle(inst, ""), "backup · v1.0.0");
  EXPECT_EQ(ExternalSubtitle(Installed("x"), ""), "v1.0.0");
}

TEST_F(ExternalPage, AnInstanceComparesItsEntryWithThePluginOfTheEntrysID) {
  api::PluginInfo main = Installed("backup", "2.0.0");
  api::PluginInfo second = Installed("backup-2", "1.0.0");
  second.implementation_id = "backup";
  live().external_plugins = {main, second};
  live().marketplace.plugins = {Entry("backup", "2.0.0")};
  // The instance's own version differs, the installed "backup" is current: no update.
  EXPECT_FALSE(ExternalUpdateAvailable(v(), second));
  live().marketplace.plugins = {Entry("backup", "2.1.0")};
  EXPECT_TRUE(ExternalUpdateAvailable(v(), second));
  api::PluginInfo local = Installed("backup", "1.0.0", "local");
  live().external_plugins = {local};
  EXPECT_FALSE(ExternalUpdateAvailable(v(), local));
}

TEST_F(ExternalPage, SectionsFollowTheKindOfPlugin) {
  struct Case {
    std::string name;
    api::PluginInfo plugin;
    std::vector<std::string> shown, hidden;
  };
  api::PluginInfo plain = Installed("plain");
  plain.actions = {{.id = "go", .title = "Go", .accepts = {"text"}}};
  api::PluginInfo local = Installed("loc", "1.0.0", "local");
  api::PluginInfo local_prev = local;
  local_prev.has_previous = true;
  local_prev.previous_version = "0.9.0";
  api::PluginInfo processor = Installed("proc");
  processor.capabilities = {"processor"};
  processor.has_settings = true;
  api::PluginInfo channels = Installed("chan");
  channels.capabilities = {"sync_backend"};
  channels.external_channels = true;
  api::PluginInfo store = Installed("store");
  store.capabilities = {"sync_backend"};
  store.transport_kind = "object_store";
  const Case cases[] = {
      {"plain",
       plain,
       {"external-plugin-header", "external-plugin-summary-facts", "external-zero-config", "act-go",
        "external-howto", "privacy", "detail-tech-row", "uninstall-row"},
       {"external-plugin-control", "rollback-row", "update", "schema-loading"}},
      {"local", local, {"external-zero-config"}, {"external-plugin-manage", "external-howto"}},
      {"local with a previous version", local_prev, {"rollback-row"}, {"uninstall-row"}},
      {"processor",
       processor,
       {"external-plugin-control", "external-plugin-on-error", "schema-loading"},
       {"external-zero-config", "external-howto"}},
      {"external channels",
       channels,
       {"external-channels"},
       {"external-zero-config", "object-store"}},
      {"object store", store, {"object-store"}, {"external-channels"}},
  };
  api::MarketplaceEntry e = Entry("plain");
  e.how_to = {"Step one"};
  e.privacy = "Stays here.";
  live().marketplace.plugins = {e};
  live().busy = true;  // the settings section only shows its retry row
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    live().external_plugins = {c.plugin};
    Frame(c.plugin);
    for (const std::string& k : c.shown) EXPECT_TRUE(Shown(k)) << k;
    for (const std::string& k : c.hidden) EXPECT_FALSE(Shown(k)) << k;
  }
}

TEST_F(ExternalPage, ActionTitlesShowInTheLanguageWhereTheCatalogueHasThem) {
  api::PluginInfo p = Installed("tidy");
  p.actions = {{.id = "tidy", .title = "整理空白", .accepts = {"text"}},
               {.id = "own", .title = "自己的动作", .accepts = {"text"}}};
  live().external_plugins = {p};
  v().language = "en";
  live().config.config.desktop.language = "en";
  Frame(p);
  const std::string shown = host.Accessibility().Dump();
  EXPECT_NE(shown.find("Tidy white space"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("整理空白"), std::string::npos) << shown;
  // A title the catalogue does not know is the plugin's own, shown as it gave it.
  EXPECT_NE(shown.find("自己的动作"), std::string::npos) << shown;
}

TEST_F(ExternalPage, ManageRowsOpenTheirConfirmationsUnlessAnInstallRuns) {
  api::PluginInfo p = Installed("p");
  p.has_previous = true;
  p.previous_version = "0.9.0";
  live().external_plugins = {p};
  live().marketplace.plugins = {Entry("p", "1.1.0")};
  Frame(p);
  ASSERT_TRUE(Shown("update"));
  EXPECT_FALSE(Disabled("update"));
  host.Click(host.Center("rollback-btn"));
  Frame(p);
  EXPECT_TRUE(model().page.rollback_open);
  EXPECT_EQ(model().page.rollback_id, "p");
  EXPECT_EQ(model().page.rollback_ver, "0.9.0");
  EXPECT_EQ(model().page.rollback_name, "Installed p");
  host.Click(host.Center("uninstall-btn"));
  Frame(p);
  EXPECT_TRUE(model().page.uninstall_open);
  EXPECT_EQ(model().page.uninstall_id, "p");

  // A running update replaces the button and disables the lifecycle controls.
  model().page.rollback_open = model().page.uninstall_open = false;
  auto [task_ctx, cancel] = base::WithCancel(base::Context::Background(clock));
  model().installs["p"] = InstallTask{.track_id = "p", .cancel = std::move(cancel)};
  Frame(p);
  EXPECT_TRUE(Shown("update-cancel"));
  EXPECT_TRUE(Disabled("update"));
  EXPECT_TRUE(Disabled("rollback-btn"));
  EXPECT_TRUE(Disabled("uninstall-btn"));
  EXPECT_TRUE(Disabled("header-enable"));
  host.Click(host.Center("rollback-btn"));
  Frame(p);
  EXPECT_FALSE(model().page.rollback_open);
  host.Click(host.Center("update-cancel"));
  Frame(p);
  EXPECT_TRUE(task_ctx.Done());
  EXPECT_TRUE(model().installs["p"].cancelling);
  model().installs.clear();
}

// A plugin the service set aside says what failed and offers what its page has: uninstall for one
// from the marketplace, only the switch for one installed from a folder of this computer.
TEST_F(ExternalPage, AFailedStartSaysWhatThePageOffers) {
  const struct {
    std::string source;
    bool uninstall;
    std::string said;
  } cases[] = {
      {"marketplace", true,
       "服务启动时此插件未能运行，服务已在没有它的情况下启动。可以停用或卸载它。"},
      {"local", false, "服务启动时此插件未能运行，服务已在没有它的情况下启动。可以停用它。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    api::PluginInfo p = Installed("p");
    p.source = c.source;
    p.configured_enabled = true;
    p.error = "Init failed: the interpreter /x its first line names is missing";
    live().external_plugins = {p};
    Frame(p);
    EXPECT_EQ(Shown("uninstall-btn"), c.uninstall);
    EXPECT_TRUE(Shown("header-enable"));
    bool said = false;
    const gui::Tree& t = host.LastTree();
    for (const gui::Node& n : t.nodes()) said = said || t.Text(n) == c.said;
    EXPECT_TRUE(said);
  }
}

TEST_F(ExternalPage, AnUpdateWaitsForUnsavedSettings) {
  api::PluginInfo p = Installed("p");
  live().external_plugins = {p};
  live().marketplace.plugins = {Entry("p", "1.1.0")};
  auto form = std::make_shared<PluginSettingsForm>();
  api::PluginSettings stored{.revision = "r1"};
  stored.schema.text =
      R"({"$schema":"https://json-schema.org/draft/2020-12/schema","x-zuvi-settings-version":1,)"
      R"("type":"object","additionalProperties":false,"properties":{"a":{"type":"string"}}})";
  stored.values.text = R"({"a":"x"})";
  ASSERT_TRUE(form->Load(stored));
  form->values["a"] = base::json::Value::String("y");
  model().page.form = form;
  Frame(p);
  EXPECT_TRUE(Disabled("update"));
  host.Click(host.Center("update"));
  Frame(p);
  EXPECT_TRUE(model().installs.empty());
}

TEST_F(ExternalPage, AFailurePolicyPickSavesTheInstanceEntry) {
  api::PluginInfo p = Installed("proc");
  p.capabilities = {"processor"};
  live().external_plugins = {p};
  live().config.config.plugins.on_error = "block_sync";
  Frame(p);
  host.Click(host.Center("on-error-box"));
  Frame(p);
  Frame(p);
  ASSERT_TRUE(Shown("block_sync")) << "the select's list";
  host.Click(host.Center("block_sync"));
  Frame(p);
  ASSERT_TRUE(PumpUntil([&] { return !live().busy; }));
  ASSERT_FALSE(fake->saved_toml().empty());
  const std::string saved = fake->saved_toml().back();
  EXPECT_NE(saved.find("on_error = \"block_sync\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("[plugins.instances.proc]"), std::string::npos) << saved;
}

}  // namespace
}  // namespace zuvi::desktopui::plugins
