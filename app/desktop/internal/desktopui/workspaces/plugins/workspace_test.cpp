#include "app/desktop/internal/desktopui/workspaces/plugins/workspace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/desktop/internal/desktopui/toasts.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/hub.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/plugins_test_util.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/settings_form.h"
#include "gui/headless_host.h"
#include "gui/image_loader.h"

namespace zuvi::desktopui::plugins {
namespace {

using testing::Entry;
using testing::FindToast;
using testing::Installed;

class WorkspaceTest : public testing::PluginsFixture {
 protected:
  void SetUp() override {
    PluginsFixture::SetUp();
    ws = NewPluginsWorkspace(v(), {.calls = calls});
    m = PluginsWorkspaceModel(*ws);
    host.ui().SetImageLoader(&loader);
  }
  void TearDown() override {
    host.ui().SetImageLoader(nullptr);
    PluginsFixture::TearDown();
  }

  // Draws one frame of the workspace at a logical width, the way the shell lays it out.
  // scale: the window's zoom (its logical width is width / scale).
  WorkspaceLayout Frame(float width = 1100, bool dark = false, float scale = 1) {
    host.SetSize({width, 700});
    kit = desktopkit::For(dark);
    WorkspaceLayout layout;
    host.SetView([&](gui::Ui& ui) {
      WorkspaceFrame f{ui, v(), kit, dark, scale, width / scale, hosts};
      layout = ws->Build(f);
      ui.Root().Background(kit.WorkspaceCanvas()).Direction(gui::Direction::kRow).Children([&] {
        ui.Column("sidebar").Width(gui::Length::Px(220)).Shrink(0).Children(layout.props.Sidebar);
        ui.Column("main")
            .Grow(1)
            .Basis(gui::Length::Px(0))
            .MinWidth(gui::Length::Px(0))
            .Children([&] {
              ui.Row("toolbar").Shrink(0).Gap(8).Children(layout.props.Toolbar);
              layout.content();
            });
      });
    });
    host.Frame();
    loader.RunPending();
    return layout;
  }
  bool Shown(std::string_view key) { return host.Bounds(key).has_value(); }
  void Shot(const std::string& name) {
    const char* dir = std::getenv("ZUVI_SCREENSHOT_DIR");
    if (!dir) return;
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(host.SavePng(std::filesystem::path(dir) / (name + ".png")).has_value());
  }
  void LoadCatalogue(std::vector<api::MarketplaceEntry> entries) {
    calls->SetMarketplace({.plugins = std::move(entries)});
    Frame();
    ASSERT_TRUE(PumpUntil([&] { return live().marketplace_loaded; }));
  }

  std::unique_ptr<Workspace> ws;
  std::shared_ptr<PluginsModel> m;
  gui::ImageLoader loader{{.threads = 0}};
  gui::HeadlessHost host{clock, gui::HeadlessOptions{{1100, 700}, 1}};
  desktopkit::Kit kit = desktopkit::For(false);
  HostToolbars hosts;
};

// The window's restart notice counts the plugin open on the pages: one of the service's plugins
// that waits for a restart itself, or whose settings form last answered that it does.
TEST_F(WorkspaceTest, TheOpenPluginsRestartShowsTheRestartNotice) {
  struct Case {
    const char* what;
    std::string open;
    bool plugin_restart, form_restart;
    bool notice;
  } cases[] = {
      {"the plugin waits for a restart", "ext.a", true, false, true},
      {"its settings form says so", "ext.a", false, true, true},
      {"neither", "ext.a", false, false, false},
      {"a plugin the service does not list", "ext.gone", true, true, false},
      {"no plugin open", "", true, true, false},
  };
  v().page = "plugins";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    api::PluginInfo p = Installed("ext.a");
    p.restart_required = c.plugin_restart;
    live().external_plugins = {p};
    m->page.id = c.open;
    m->page.form = std::make_shared<PluginSettingsForm>();
    m->page.form->state.restart_required = c.form_restart;
    SyncStateToasts(v());
    const vadorir::ToastStore::Record* t = FindToast(v(), "restart-required");
    ASSERT_EQ(t != nullptr, c.notice);
    if (t) {
      EXPECT_EQ(t->title, "插件设置已保存。请退出并重新启动桌面端以生效。");
    }
  }
}

TEST_F(WorkspaceTest, FirstFrameShowsTheMarketplace) {
  WorkspaceLayout layout = Frame();
  EXPECT_EQ(layout.props.Title, "插件市场");
  EXPECT_EQ(m->page.view, "marketplace");
  EXPECT_EQ(layout.props.DetailOpen, &m->page.market_detail_open);
  EXPECT_EQ(layout.props.BackLabel, "返回列表");
  EXPECT_TRUE(live().marketplace_loading);
  EXPECT_EQ(ws->Page(), "plugins");
}

TEST_F(WorkspaceTest, UnavailableCatalogueShowsItsCardAndBacksOff) {
  calls->Fail("marketplace", "unavailable", "unavailable");
  Frame();
  ASSERT_TRUE(PumpUntil([&] { return !live().marketplace_loading; }));
  for (int i = 0; i < 30; ++i) Frame();
  EXPECT_EQ(calls->calls("marketplace"), 1);
  EXPECT_TRUE(Shown("market-unavailable"));
  EXPECT_FALSE(Shown("market-empty"));
  EXPECT_FALSE(Shown("no-match"));
  Shot("marketplace-unavailable-light");
  Frame(1100, true);
  EXPECT_TRUE(Shown("market-unavailable"));
  Shot("marketplace-unavailable-dark");
  int toasts = 0;
  for (const auto& t : v().toasts.items()) toasts += t.id == "marketplace-load";
  EXPECT_EQ(toasts, 1);

  calls->Succeed("marketplace");
  calls->SetMarketplace({.plugins = {Entry("a")}});
  host.Click(host.Center("market-unavailable"));  // a click beside the button does nothing
  Frame();
  EXPECT_FALSE(live().marketplace_loading);
  ws->Enter(v());  // entering the page asks at once
  ASSERT_TRUE(PumpUntil([&] { return live().marketplace_loaded; }));
  Frame();
  EXPECT_TRUE(Shown("card-a"));
}

TEST_F(WorkspaceTest, WideAndNarrowLayouts) {
  api::MarketplaceEntry a = Entry("a");
  a.summary = "Adds things";
  a.how_to = {"one", "two", "three"};
  a.highlights = {"fast"};
  api::MarketplaceEntry b = Entry("b", "2.0.0");
  live().external_plugins = {Installed("b", "1.0.0")};
  LoadCatalogue({a, b, Entry("c")});
  Frame();
  EXPECT_TRUE(Shown("card-a"));
  EXPECT_TRUE(Shown("market-inspector"));
  EXPECT_TRUE(Shown("update-banner"));
  EXPECT_TRUE(Shown("2"));  // the third how-to row of the selected entry
  Shot("marketplace-wide-light");
  Frame(1100, true);
  Shot("marketplace-wide-dark");

  host.Click(host.Center("card-b"));
  Frame(700);
  Frame(700);
  EXPECT_TRUE(m->page.market_detail_open);
  EXPECT_EQ(m->page.market_selected, "b");
  EXPECT_FALSE(Shown("market-list"));
  EXPECT_TRUE(Shown("market-detail"));
  Shot("marketplace-narrow-light");
  EXPECT_TRUE(ws->Escape(v(), 700));
  EXPECT_FALSE(m->page.market_detail_open);
  Frame(700, true);
  Shot("marketplace-narrow-dark");
  EXPECT_FALSE(ws->Escape(v(), 700));
}

// A card whose state leaves its name too little room beside it puts the state under the name: the
// name's words stay whole at every width of the list.
TEST_F(WorkspaceTest, ACardsNameKeepsItsWordsWhole) {
  v().language = "de";
  api::MarketplaceEntry e = Entry("otp");
  e.name = "Ablaufende Einmalcodes";
  e.summary = "Kopierte Nachrichten mit einem Einmalcode bekommen einen Tag.";
  e.zero_config = true;
  LoadCatalogue({e});
  gui::HeadlessHost probe{clock, gui::HeadlessOptions{{400, 100}, 1}};
  probe.SetView([&](gui::Ui& ui) {
    ui.Column().AlignItems(gui::Align::kStart).Children([&] {
      ui.NextKey("word");
      kit.Text(ui, "Einmalcodes", {.Strong = true});
    });
  });
  probe.Frame();
  const float word = probe.Bounds("word")->w;
  int roomy = 0;
  for (float width = 700; width <= 1100; width += 6) {
    SCOPED_TRACE(width);
    Frame(width);
    const gui::Tree& t = host.LastTree();
    for (uint32_t i = 0; i < t.size(); ++i) {
      const gui::Node& n = t.at(i);
      if (n.kind != gui::NodeKind::kText || t.Text(n) != e.name) continue;
      // The card's column of texts: the name's row, its row with the state, their column.
      const gui::Node& column = t.at(t.at(t.at(n.parent).parent).parent);
      if (column.geo.w < word) continue;  // a word wider than the whole line breaks
      ++roomy;
      EXPECT_GE(n.geo.w, word) << "the name's widest word fits its line";
    }
  }
  EXPECT_GT(roomy, 0);
}

// The toolbar's "check for updates" keeps its text while the toolbar has room for it and shows
// its icon alone in a narrow one (a 760 px window at 150%), so the title beside it is not cut.
TEST_F(WorkspaceTest, TheRefreshButtonGoesIconOnlyInANarrowToolbar) {
  LoadCatalogue({Entry("a")});
  struct Case {
    float width, scale;
    bool icon_only;
  } cases[] = {{1100, 1, false}, {760, 1, false}, {760, 1.5f, true}, {1100, 1.5f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << " at " << c.scale);
    Frame(c.width, false, c.scale);
    Frame(c.width, false, c.scale);
    std::optional<gui::Rect> b = host.Bounds("tb-refresh-marketplace");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->w == 28, c.icon_only) << b->w;
    const gui::Tree& t = host.LastTree();
    bool text = false;
    for (const gui::Node& n : t.nodes()) text |= t.Text(n) == "检查更新";
    EXPECT_EQ(text, !c.icon_only);
  }
}

// A long catalogue builds only the cards in view; the query, a reloaded catalogue and a list
// refilled in place are followed, and an unchanged frame finds nothing again.
TEST_F(WorkspaceTest, ALongCatalogueBuildsTheCardsInViewAndFollowsItsChanges) {
  std::vector<api::MarketplaceEntry> entries;
  for (int i = 0; i < 300; ++i) entries.push_back(Entry("p" + std::to_string(i)));
  entries[250].summary = "the only tidy one";
  LoadCatalogue(entries);
  Frame();
  auto built = [&] {
    int n = 0;
    for (int i = 0; i < 300; ++i) n += Shown("card-p" + std::to_string(i));
    return n;
  };
  EXPECT_TRUE(Shown("card-p0"));
  EXPECT_TRUE(Shown("card-p299")) << "the last card is always built";
  EXPECT_LT(built(), 30);
  const uint64_t generation = m->market_visible.generation;
  Frame();
  EXPECT_EQ(m->market_visible.generation, generation) << "nothing changed";

  m->page.market_query = "TIDY";
  Frame();
  EXPECT_EQ(built(), 1);
  EXPECT_TRUE(Shown("card-p250"));
  EXPECT_EQ(m->page.market_selected, "p250");

  // Reloaded with another summary: the query now finds another entry.
  entries[250].summary.clear();
  entries[7].summary = "tidy too";
  calls->SetMarketplace({.plugins = entries});
  EnsureMarketplaceLoaded(v(), {m, calls}, LoadReason::kRefresh);
  ASSERT_TRUE(PumpUntil([&] { return !live().marketplace_loading; }));
  Frame();
  EXPECT_TRUE(Shown("card-p7"));
  EXPECT_FALSE(Shown("card-p250"));

  // Refilled in place: a renamed entry is searched by its new name.
  m->page.market_query = "renamed";
  Frame();
  EXPECT_EQ(built(), 0);
  live().marketplace.plugins[3].name = "Renamed";
  Frame();
  EXPECT_TRUE(Shown("card-p3"));
}

TEST_F(WorkspaceTest, NavigationSections) {
  api::PluginInfo instance = Installed("sync.b");
  instance.implementation_id = "sync";
  instance.name = "Sync";
  api::PluginInfo local = Installed("loc", "1.0.0", "local");
  local.configured_enabled = true;
  live().config.config.plugins.instances["builtin.preview"].enabled = false;
  Frame();
  std::unique_ptr<PluginsNav> nav = BuildPluginsNav(host.ui(), v(), kit, *m);
  ASSERT_EQ(nav->sections.size(), 4u);
  EXPECT_EQ(nav->sections[2].Count, "0");
  ASSERT_NE(nav->sections[2].Placeholder, nullptr);
  EXPECT_EQ(nav->sections[2].Placeholder->Text,
            "尚未安装第三方插件，可在上方「插件市场」一键安装。");
  const desktopkit::SidebarNavItem& preview = nav->sections[1].Items[2];
  EXPECT_EQ(preview.ID, "builtin.preview");
  EXPECT_TRUE(preview.Muted);
  EXPECT_EQ(*preview.Indicator, desktopkit::ToneNeutral);
  EXPECT_EQ(*nav->sections[1].Items[3].Indicator, desktopkit::ToneSuccess);

  // The service lists its built-in instances too: they stay in their own section.
  api::PluginInfo builtin = Installed("builtin.classify");
  builtin.kind = "builtin";
  api::PluginInfo transport = Installed("builtin.p2p");
  transport.kind = "process";
  live().external_plugins = {instance, builtin, transport, local};
  live().marketplace.plugins = {Entry("loc", "9.9.9"), Entry("x")};
  nav = BuildPluginsNav(host.ui(), v(), kit, *m);
  EXPECT_EQ(nav->sections[2].Count, "2");
  EXPECT_EQ(nav->sections[2].Items.size(), 2u);
  EXPECT_EQ(nav->sections[0].Items[0].Count, "2");
  EXPECT_EQ(nav->sections[2].Items[0].Label, "Sync · sync.b");
  EXPECT_EQ(*nav->sections[2].Items[1].Indicator, desktopkit::ToneSuccess);  // local: no update
  EXPECT_TRUE(nav->sections[3].Separator);

  live().external_plugins = {Installed("x", "0.1")};
  nav = BuildPluginsNav(host.ui(), v(), kit, *m);
  EXPECT_EQ(nav->sections[0].Items[0].Badge, "1 更新");
  EXPECT_EQ(*nav->sections[2].Items[0].Indicator, desktopkit::ToneInfo);
  EXPECT_EQ(ws->Mark(v()).badge, 1);
  EXPECT_EQ(ws->Mark(v()).badge_tone, desktopkit::ToneInfo);
}

TEST_F(WorkspaceTest, HubDispatchAndEscape) {
  m->page.id = "builtin.export";
  Frame();
  EXPECT_TRUE(Shown("plugin-zero-config"));
  EXPECT_TRUE(Shown("header-enable"));
  m->page.id = "builtin.p2p";
  Frame();
  EXPECT_FALSE(Shown("header-enable"));
  EXPECT_TRUE(Shown("plugin-facts"));

  live().config.restart_required = {"plugins.instances"};
  m->page.id = "builtin.classify";
  Frame();
  EXPECT_TRUE(Shown("plugin-detail-builtin.classify"));
  EXPECT_TRUE(Shown("b-1"));

  m->page.id = "gone";
  Frame();
  EXPECT_TRUE(m->page.id.empty());
  EXPECT_EQ(m->page.view, "marketplace");

  m->page.id = "builtin.security";
  EXPECT_TRUE(ws->Escape(v(), 1100));
  EXPECT_TRUE(m->page.id.empty());
  EXPECT_FALSE(ws->Escape(v(), 1100));  // the shell switches to the history

  v().toasts.Info("unsaved", {.ID = "plugin-unsaved"});
  ws->Leave(v());
  EXPECT_EQ(FindToast(v(), "plugin-unsaved"), nullptr);
}

TEST_F(WorkspaceTest, NavigationChangeResetsAndToolbarDoesNot) {
  m->page.instance_name = "draft";
  m->page.detail_tech_open = true;
  ApplyNavigationChange(v(), env, "order");
  // env's model is the fixture's; the workspace's own goes through its navigation.
  EXPECT_EQ(model().page.view, "order");
  EXPECT_TRUE(model().page.instance_name.empty());

  m->page.view = "order";
  Frame();
  EXPECT_TRUE(Shown("pipeline-card"));
  EXPECT_TRUE(Shown("plugin-order-group"));
  EXPECT_TRUE(Shown("up-builtin.classify"));
  Shot("plugins-order-light");
  Frame(1100, true);
  Shot("plugins-order-dark");

  m->page.view = "advanced";
  Frame();
  EXPECT_TRUE(Shown("plugin-mirror-group"));
  Shot("plugins-advanced-light");
  Frame(1100, true);
  Shot("plugins-advanced-dark");
  m->page.manual_open = true;
  Frame();
  EXPECT_TRUE(ws->Modal(v()));
  EXPECT_TRUE(Shown("manual-install-dialog"));
  clock.Advance(600);  // past the dialog's entrance
  Frame();
  Shot("plugins-manual-dialog-light");
  Frame(1100, true);
  Shot("plugins-manual-dialog-dark");
  EXPECT_EQ(m->page.instance_name, "draft");  // the toolbar and the page keep the drafts
}

TEST_F(WorkspaceTest, InstancePanelSuggestsAFreeIDAndCreatesIt) {
  api::PluginInfo base = testing::Installed("impl");
  base.implementation_id = "impl";
  base.kind = "process";
  base.capabilities = {"sync_backend"};
  api::PluginInfo second = base;
  second.id = "impl.2";
  live().external_plugins = {base, second};
  live().config.revision = "cfg-7";
  v().page = "plugins";
  m->page.id = "impl";
  Frame();
  ASSERT_TRUE(Shown("create-instance-toggle"));
  EXPECT_FALSE(Shown("create-instance-btn"));
  host.Click(host.Center("create-instance-toggle"));
  Frame();
  EXPECT_EQ(m->page.instance_name, "impl.3");
  Frame();
  ASSERT_TRUE(Shown("create-instance-btn"));
  host.Click(host.Center("create-instance-btn"));
  Frame();
  EXPECT_TRUE(m->page.instance_name.empty());
  ASSERT_TRUE(PumpUntil([&] { return !live().busy; }));
  ASSERT_EQ(calls->created().size(), 1u);
  EXPECT_EQ(calls->created()[0].id, "impl.3");
  EXPECT_EQ(calls->created()[0].implementation_id, "impl");
  EXPECT_EQ(calls->created()[0].revision, "cfg-7");
  EXPECT_EQ(live().message, "实例已创建。请配置并启用。");
}

TEST_F(WorkspaceTest, ExternalPluginSettingsLoadEditAndSave) {
  api::PluginInfo p = testing::Installed("proc");
  p.has_settings = true;
  live().external_plugins = {p};
  api::PluginSettings stored{.revision = "r1"};
  stored.schema.text =
      R"({"$schema":"https://json-schema.org/draft/2020-12/schema","x-zuvi-settings-version":1,)"
      R"("type":"object","additionalProperties":false,"required":["tag"],"properties":{)"
      R"("tag":{"type":"string","title":"Tag","minLength":1},)"
      R"("limit":{"type":"integer","minimum":1,"maximum":10},)"
      R"("token":{"type":"string","writeOnly":true}}})";
  stored.values.text = R"({"tag":"a"})";
  stored.secrets = {{"/token", true}};
  calls->SetSettings("proc", stored);
  v().page = "plugins";
  m->page.id = "proc";
  Frame();  // opens the form and fetches it
  EXPECT_TRUE(Shown("load-plugin-settings"));
  ASSERT_TRUE(PumpUntil([&] { return !live().busy; }));
  Frame();
  ASSERT_TRUE(m->page.form && m->page.form->ready);
  EXPECT_TRUE(Shown("schema-actions"));
  EXPECT_TRUE(Shown("/tag"));
  EXPECT_TRUE(Shown("clear"));  // the stored secret can be cleared
  EXPECT_FALSE(Shown("dirty"));
  Shot("plugin-form-clean-light");

  host.Click(host.Center("input"));
  host.TypeText("b");
  Frame();
  Frame();
  EXPECT_TRUE(m->page.form->IsDirty());
  EXPECT_TRUE(Shown("dirty"));
  v().commands.Get<cmd::SyncPluginToasts>()(v());
  EXPECT_NE(FindToast(v(), "plugin-unsaved"), nullptr);
  Shot("plugin-form-dirty-light");
  Frame(1100, true);
  Shot("plugin-form-dirty-dark");

  host.Click(host.Center("save-plugin-settings"));
  Frame();
  ASSERT_TRUE(PumpUntil([&] { return !live().busy; }));
  Frame();
  ASSERT_EQ(calls->saves().size(), 1u);
  EXPECT_EQ(calls->saves()[0].values.text, R"({"tag":"ab"})");
  EXPECT_FALSE(m->page.form->IsDirty());
  v().commands.Get<cmd::SyncPluginToasts>()(v());
  EXPECT_EQ(FindToast(v(), "plugin-unsaved"), nullptr);
}

TEST_F(WorkspaceTest, BuiltinPagesShowTheirSettings) {
  struct Case {
    std::string id, key;
  };
  const Case cases[] = {{"builtin.preview", "smart-preview-link"},
                        {"builtin.security", "security-interception"},
                        {"builtin.p2p", "plugin-detail-builtin.p2p"},
                        {"builtin.classify", "plugin-detail-builtin.classify"},
                        {"builtin.export", "plugin-zero-config"}};
  v().page = "plugins";
  for (const Case& c : cases) {
    m->page.id = c.id;
    for (bool dark : {false, true}) {
      Frame(1100, dark);
      Frame(1100, dark);
      EXPECT_TRUE(Shown(c.key)) << c.id;
      Shot("builtin-" + c.id + (dark ? "-dark" : "-light"));
    }
  }
}

}  // namespace
}  // namespace zuvi::desktopui::plugins
