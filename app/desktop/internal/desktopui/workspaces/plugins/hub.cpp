#include "app/desktop/internal/desktopui/workspaces/plugins/hub.h"

#include <algorithm>
#include <iterator>

#include "app/desktop/internal/desktopkit/forms.h"
#include "app/desktop/internal/desktopkit/sheet.h"
#include "app/desktop/internal/desktopkit/toolbar.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/live/live_mutations.h"
#include "app/desktop/internal/desktopui/toasts.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/builtin_plugins.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/classification_settings.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/dialogs.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/external_page.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/installs.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/instance_panel.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/marketplace.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/order.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/plugin_images.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/presentation.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/preview_settings.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/security_settings.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/settings_section.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/sync_policy.h"

namespace zuvi::desktopui::plugins {
namespace {

using desktopkit::SidebarNavItem;
using desktopkit::SidebarNavSection;

constexpr std::string_view kUnsavedToast = "plugin-unsaved";

std::string Join(const ViewState& v, std::span<const std::string_view> words) {
  std::string out;
  for (std::string_view w : words) {
    if (!out.empty()) out += " · ";
    out += Tr(v, w);
  }
  return out;
}

bool HubBusy(const ViewState& v) { return v.live && v.live->busy; }
bool HubBusyShown(const ViewState& v) { return v.live && ShowBusy(*v.live); }

void ClassifyFailurePolicy(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit,
                           const BuiltinPluginEntry& entry, config::Config& cfg) {
  config::Instance inst;
  if (auto it = cfg.plugins.instances.find(std::string(entry.id));
      it != cfg.plugins.instances.end()) {
    inst = it->second;
  }
  bool save = false;
  ui.Column(gui::Key("plugin-detail-" + std::string(entry.id))).Children([&] {
    desktopkit::SettingsGroup(kit, ui, Tr(v, "分类策略"), nullptr,
                              Tr(v, "以下策略保存后立即生效，仍受全局同步设置限制。"), [&] {
                                ui.Column("failure").Children([&] {
                                  desktopkit::SettingsRow(
                                      kit, ui, Tr(v, "处理失败时"), Tr(v, "重启后生效。"), false,
                                      nullptr, [&] {
                                        if (std::optional<std::string> picked =
                                                FailurePolicySelect(ui, v, kit, cfg, entry.id)) {
                                          inst.on_error = *picked;
                                          save = true;
                                        }
                                      });
                                });
                              });
  });
  if (save) {
    cfg.plugins.instances[std::string(entry.id)] = inst;
    SaveLiveConfig(v, cfg);
  }
}

void BuiltinDetail(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit, PageState& page,
                   const BuiltinPluginEntry& entry, config::Config& cfg, const HubPages& pages) {
  std::string id(entry.id);
  auto it = cfg.plugins.instances.find(id);
  bool exists = it != cfg.plugins.instances.end();
  bool enabled = BuiltinEnabled(cfg, id);
  HeaderBadge status{"", ""};
  if (PluginsRestartPending(v)) {
    status = {Tr(v, "需要重启"), "orange"};
  } else if (!enabled) {
    status = {Tr(v, "已停用"), "gray"};
  } else {
    status = {Tr(v, "已启用"), "green"};
  }
  std::string name = Tr(v, entry.name);
  std::function<void()> actions;
  bool toggled = false;
  bool wanted = enabled;
  if (entry.id != "builtin.p2p") {
    actions = [&] {
      ui.Box("header-enable").Children([&] {
        bool value = enabled;
        gui::El sw = kit.Base().Switch(
            ui, &value,
            {.Label = Tr(v, "启用") + name, .LabelHidden = true, .Disabled = HubBusyShown(v)});
        (void)sw;
        if (value != enabled && !HubBusy(v)) {
          toggled = true;
          wanted = value;
        }
      });
    };
  }
  PluginDetailHeaderCard(ui, kit, entry.icon, entry.tone, nullptr, name, Tr(v, entry.description),
                         {{Tr(v, "内置"), "gray"}, status}, actions);
  if (toggled) {
    config::Instance inst = exists ? it->second : config::Instance{};
    inst.enabled = wanted;
    cfg.plugins.instances[id] = inst;
    SaveLiveConfig(v, cfg);
  }
  std::string events;
  for (std::string_view e : entry.events) {
    if (!events.empty()) events += ", ";
    events += e;
  }
  PluginFactStrip(ui, kit,
                  {{Tr(v, "能力"), Join(v, entry.capabilities), false},
                   {Tr(v, "流水线阶段"), std::string(entry.stage), false},
                   {Tr(v, "订阅事件"), events.empty() ? "—" : events, !events.empty()}});
  if (entry.zero_config) {
    PluginZeroConfigCard(
        ui, kit, Tr(v, "开箱即用 · 无需配置"),
        Tr(v, "启用后，在剪贴板历史中右键图片条目即可使用「导出」动作将其原样保存为本地文件。"));
    return;
  }
  if (entry.id == "builtin.p2p") SyncPluginPolicy(ui, v, kit, page, entry.id, cfg);
  if (entry.id == kPreviewPluginID) SmartPreviewSettings(ui, v, kit, page, cfg);
  if (entry.id == kSecurityPluginID) SecurityGuardSettings(ui, v, kit, page, cfg);
  if (entry.id == kClassifyPluginID) {
    ClassifyFailurePolicy(ui, v, kit, entry, cfg);
    ClassificationRules(ui, v, kit, page, cfg);
  }
  if (pages.builtin_settings) pages.builtin_settings(ui, v, kit, entry.id, cfg);
}

}  // namespace

std::string HubPage(const ViewState& v, const PageState& page) {
  if (!page.id.empty()) {
    if (FindBuiltinPlugin(page.id)) return "builtin";
    if (InstalledExternalPlugin(v, page.id)) return "external";
    return "missing";
  }
  if (page.view == "order" || page.view == "advanced") return page.view;
  return "marketplace";
}

void NormalizeSelection(PageState& page) {
  if (page.id.empty() && page.view.empty()) page.view = "marketplace";
}

std::string PluginsTitle(const ViewState& v, const PageState& page) {
  if (!page.id.empty()) {
    if (const BuiltinPluginEntry* b = FindBuiltinPlugin(page.id)) return Tr(v, b->name);
    if (const api::PluginInfo* p = InstalledExternalPlugin(v, page.id)) {
      return PluginDisplay(v, *p).name;
    }
    return Tr(v, "插件");
  }
  if (page.view == "order") return Tr(v, "执行顺序");
  if (page.view == "advanced") return Tr(v, "高级设置");
  return Tr(v, "插件市场");
}

std::string NavValue(const PageState& page) {
  if (!page.id.empty()) return page.id;
  if (page.view == "order" || page.view == "advanced") return page.view;
  return "marketplace";
}

void ApplyNavigationChange(ViewState& v, const PluginsEnv& env, std::string_view value) {
  PageState& page = env.model->page;
  page.form.reset();
  v.toasts.Dismiss(kUnsavedToast);
  page.channel_pair.reset();
  page.detail_tech_open = false;
  page.market_detail_open = false;
  page.instance_name.clear();
  if (value == "order" || value == "advanced") {
    page.id.clear();
    page.view = std::string(value);
  } else if (value == "marketplace") {
    page.id.clear();
    page.view = "marketplace";
    EnsureMarketplaceLoaded(v, env, LoadReason::kFrame);
  } else {
    page.id = std::string(value);
    page.view.clear();
  }
  if (v.compact) v.sidebar_hidden = true;
}

bool BuiltinEnabled(const config::Config& cfg, std::string_view id) {
  auto it = cfg.plugins.instances.find(std::string(id));
  return it == cfg.plugins.instances.end() || it->second.enabled.value_or(true);
}

bool PluginsRestartPending(const ViewState& v) {
  if (!v.live) return false;
  for (const std::string& k : v.live->config.restart_required) {
    if (k == "plugins" || k.starts_with("plugins.")) return true;
  }
  return false;
}

std::unique_ptr<PluginsNav> BuildPluginsNav(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit,
                                            PluginsModel& m) {
  auto nav = std::make_unique<PluginsNav>();
  PluginsNav& n = *nav;
  const config::Config& cfg = v.live ? v.live->config.config : config::Config{};

  SidebarNavSection market{.ID = "plugins-market", .Icon = "globe"};
  SidebarNavItem item{
      .ID = "marketplace", .Label = Tr(v, "插件市场"), .Icon = "globe", .Accent = true};
  int updates = PluginUpdateCount(v);
  size_t entries = v.live ? v.live->marketplace.plugins.size() : 0;
  if (updates > 0) {
    item.Badge = TrFormat(v, "%d 更新", std::to_string(updates));
    item.BadgeTone = desktopkit::ToneInfo;
  } else if (entries > 0) {
    item.Count = std::to_string(entries);
  }
  market.Items.push_back(std::move(item));
  n.sections.push_back(std::move(market));

  SidebarNavSection builtin{.ID = "plugins-builtin",
                            .Title = Tr(v, "内置插件"),
                            .Count = std::to_string(BuiltinPlugins().size()),
                            .Icon = "package"};
  for (const BuiltinPluginEntry& e : BuiltinPlugins()) {
    bool on = BuiltinEnabled(cfg, e.id);
    n.tones.push_back(on ? desktopkit::ToneSuccess : desktopkit::ToneNeutral);
    const desktopkit::Kit* k = &kit;
    gui::Ui* u = &ui;
    std::string key = "sb-ico-" + std::string(e.id);
    builtin.Items.push_back({.ID = std::string(e.id),
                             .Label = Tr(v, e.name),
                             .Icon = std::string(e.icon),
                             .Leading =
                                 [u, k, e, key, on] {
                                   PluginSidebarIcon(*u, *k, e.icon, e.tone, nullptr, !on,
                                                     gui::Key(key));
                                 },
                             .Muted = !on,
                             .Indicator = &n.tones.back()});
  }
  n.sections.push_back(std::move(builtin));

  // The service lists its built-in instances too (the peer transport as a process of its own);
  // they have their own section above.
  std::vector<api::PluginInfo> plugins;
  if (v.live) {
    std::copy_if(v.live->external_plugins.begin(), v.live->external_plugins.end(),
                 std::back_inserter(plugins),
                 [](const api::PluginInfo& p) { return IsExternalPluginRecord(p.kind, p.id); });
  }
  SidebarNavSection external{.ID = "plugins-external",
                             .Title = Tr(v, "第三方插件"),
                             .Count = std::to_string(plugins.size()),
                             .Icon = "plugins"};
  n.placeholder.Text = Tr(v, "尚未安装第三方插件，可在上方「插件市场」一键安装。");
  if (plugins.empty()) external.Placeholder = &n.placeholder;
  for (const api::PluginInfo& p : plugins) {
    std::string label = PluginDisplay(v, p).name;
    if (CatalogueKey(p) != p.id && label != p.id) label += " · " + p.id;
    std::optional<api::MarketplaceEntry> entry = InstalledPluginCatalog(v, p);
    PluginIcon pi = PluginPresentationIcon(entry ? entry->category : "", p.capabilities,
                                           {p.icon, entry ? std::string_view(entry->icon) : ""});
    ImagePtr image = InstalledPluginImage(v, m.pictures, p, entry ? &*entry : nullptr, 18);
    // A plugin that did not start is marked as failed whatever else it offers.
    n.tones.push_back(!p.error.empty()                ? desktopkit::ToneDanger
                      : ExternalUpdateAvailable(v, p) ? desktopkit::ToneInfo
                      : p.configured_enabled          ? desktopkit::ToneSuccess
                                                      : desktopkit::ToneNeutral);
    const desktopkit::Kit* k = &kit;
    gui::Ui* u = &ui;
    std::string key = "sb-ico-" + p.id;
    bool muted = !p.configured_enabled;
    external.Items.push_back({.ID = p.id,
                              .Label = std::move(label),
                              .Icon = pi.icon,
                              .Leading =
                                  [u, k, pi, image, key, muted] {
                                    PluginSidebarIcon(*u, *k, pi.icon, pi.tone, image, muted,
                                                      gui::Key(key));
                                  },
                              .Muted = muted,
                              .Indicator = &n.tones.back()});
  }
  n.sections.push_back(std::move(external));

  SidebarNavSection manage{
      .ID = "plugins-manage", .Title = Tr(v, "管理"), .Separator = true, .Icon = "settings"};
  manage.Items.push_back({.ID = "order", .Label = Tr(v, "执行顺序"), .Icon = "list"});
  manage.Items.push_back({.ID = "advanced", .Label = Tr(v, "高级设置"), .Icon = "settings"});
  n.sections.push_back(std::move(manage));
  return nav;
}

void PluginsToolbarActions(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit,
                           const PluginsEnv& env, float toolbar_width) {
  PageState& page = env.model->page;
  bool loading = v.live && v.live->marketplace_loading;
  gui::El refresh = desktopkit::ToolbarTextOrIconButton(
      kit, ui, toolbar_width, Tr(v, "检查更新"),
      {.Icon = "retry", .Disabled = loading, .Busy = loading}, "tb-refresh-marketplace");
  if (refresh.Clicked() && !loading) EnsureMarketplaceLoaded(v, env, LoadReason::kRefresh);
  auto [menu, chosen] = desktopkit::ToolbarIconMenu(
      kit, ui,
      {.Entries = {{.ID = "manual", .Label = Tr(v, "从链接手动安装"), .Icon = "link"},
                   {.ID = "order", .Label = Tr(v, "执行顺序"), .Icon = "list"},
                   {.ID = "advanced", .Label = Tr(v, "高级设置"), .Icon = "settings"}},
       .Icon = "more",
       .Label = Tr(v, "更多")},
      "tb-plugin-more");
  (void)menu;
  if (chosen == "manual") {
    page.manual_open = true;
    page.install_error.clear();
  } else if (chosen == "order" || chosen == "advanced") {
    page.id.clear();
    page.view = chosen;
  }
}

void BuiltinPluginsContent(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit,
                           const PluginsEnv& env, const HubPages& pages, float width) {
  EnsureMarketplaceLoaded(v, env, LoadReason::kFrame);
  PageState& page = env.model->page;
  config::Config cfg = v.live ? v.live->config.config : config::Config{};
  std::string which = HubPage(v, page);
  if (which == "missing") {
    page.id.clear();
    page.view = "marketplace";
    page.form.reset();
    which = "marketplace";
  }
  if (which == "marketplace") {
    MarketplaceWorkspace(ui, v, kit, env, width);
  } else {
    std::string title = PluginsTitle(v, page);
    desktopkit::SettingsContent(kit, ui, title, [&] {
      if (which == "builtin") {
        BuiltinDetail(ui, v, kit, page, *FindBuiltinPlugin(page.id), cfg, pages);
      } else if (which == "external") {
        api::PluginInfo p = *InstalledExternalPlugin(v, page.id);
        ExternalPluginDetail(ui, v, kit, env, p, cfg, pages);
      } else if (which == "advanced") {
        PluginsAdvancedView(ui, v, kit, env, cfg);
      } else if (which == "order") {
        PluginsOrderView(ui, v, kit, *env.model, cfg);
      }
    });
  }
  PluginDialogs(ui, v, kit, env);
}

}  // namespace zuvi::desktopui::plugins
