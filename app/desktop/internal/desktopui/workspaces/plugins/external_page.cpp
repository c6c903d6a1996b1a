#include "app/desktop/internal/desktopui/workspaces/plugins/external_page.h"

#include <algorithm>

#include "app/desktop/internal/desktopkit/forms.h"
#include "app/desktop/internal/desktopkit/sheet.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/live/live_mutations.h"
#include "app/desktop/internal/desktopui/sidebar_width.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/installs.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/instance_panel.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/lifecycle.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/page_state.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/plugin_images.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/settings_form.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/settings_section.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/sync_policy.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/wetype_pairing.h"

namespace zuvi::desktopui::plugins {
namespace {

// The failure policy select's usual width.
constexpr float kFailureBoxWidth = 220;

using desktopkit::TextStyle;

bool Has(const std::vector<std::string>& words, std::string_view w) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

bool Busy(const ViewState& v) { return v.live && v.live->busy; }
bool BusyShown(const ViewState& v) { return v.live && ShowBusy(*v.live); }

// What the page derives from the plugin record every frame.
struct Traits {
  bool processor = false, guard = false, sync_backend = false, keyboard_app = false;
};

Traits TraitsOf(const api::PluginInfo& p) {
  Traits t;
  t.processor = Has(p.capabilities, "processor");
  t.guard = t.processor && p.processor_stage == "guard";
  t.sync_backend = Has(p.capabilities, "sync_backend");
  t.keyboard_app = IsKeyboardAppPlugin(p);
  return t;
}

void Caption(gui::Ui& ui, const desktopkit::Kit& kit, std::string_view key, std::string_view text) {
  ui.Box(gui::Key(key)).Children([&] {
    kit.Text(ui, text,
             TextStyle{.Kind = desktopkit::TextCaption, .Tone = desktopkit::TextSecondary});
  });
}

bool PageButton(gui::Ui& ui, const desktopkit::Kit& kit, std::string_view key,
                std::string_view text, const desktopkit::ButtonProps& props) {
  ui.NextKey(gui::Key(key));
  gui::El el = kit.Button(ui, text, props);
  return el.Clicked() && !props.Disabled && !props.Busy;
}

void ProcessorPolicy(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit,
                     const api::PluginInfo& p, bool guard, config::Config& cfg) {
  std::optional<std::string> picked;
  ui.Column("external-plugin-control").Children([&] {
    std::string note =
        guard ? Tr(v, "此插件运行在前置拦截阶段，始终先于常规处理器与所有同步后端执行。") : "";
    desktopkit::SettingsGroup(kit, ui, Tr(v, "处理策略"), nullptr, note, [&] {
      ui.Column("external-plugin-on-error").Children([&] {
        desktopkit::SettingsRow(
            kit, ui, Tr(v, "处理失败时"),
            Tr(v, "当此插件运行出错或超时时，决定是否允许该条剪贴板继续同步。重启后生效。"), false,
            nullptr, [&] { picked = FailurePolicySelect(ui, v, kit, cfg, p.id); });
      });
    });
  });
  if (!picked) return;
  config::Instance inst;
  if (auto it = cfg.plugins.instances.find(p.id); it != cfg.plugins.instances.end()) {
    inst = it->second;
  }
  inst.on_error = *picked;
  cfg.plugins.instances[p.id] = inst;
  SaveLiveConfig(v, cfg);
}

// Why the service runs without the plugin, and what the user can do about it.
void StartFailure(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit, const api::PluginInfo& p) {
  ui.Column("external-plugin-failure").Children([&] {
    desktopkit::SettingsGroup(kit, ui, Tr(v, "启动失败"), nullptr, "", [&] {
      ui.Column("failure-row").Children([&] {
        // A plugin installed from a folder of this computer has no uninstall on its page.
        desktopkit::SettingsRow(
            kit, ui,
            Tr(v, p.source == "local"
                      ? "服务启动时此插件未能运行，服务已在没有它的情况下启动。可以停用它。"
                      : "服务启动时此插件未能运行，服务已在没有它的情况下启动。可以停用或卸载它。"),
            p.error, false, nullptr, nullptr);
      });
    });
  });
}

void ActionsGroup(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit, const api::PluginInfo& p) {
  ui.Column("external-plugin-actions").Children([&] {
    desktopkit::SettingsGroup(kit, ui, Tr(v, "动作"), nullptr, "", [&] {
      for (const api::PluginActionInfo& a : p.actions) {
        ui.Column(gui::Key("act-" + a.id)).Children([&] {
          desktopkit::SettingsRow(kit, ui, Tr(v, a.title), ActionAcceptsText(v, a.accepts), false,
                                  nullptr, nullptr);
        });
      }
    });
  });
}

void UsageNotes(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit,
                const api::MarketplaceEntry& entry) {
  if (!entry.how_to.empty()) {
    ui.Column("external-howto").Gap(6).Children([&] {
      ui.Box("h").Children([&] {
        kit.Text(ui, Tr(v, "如何使用"),
                 TextStyle{.Kind = desktopkit::TextCaption,
                           .Tone = desktopkit::TextSecondary,
                           .Strong = true});
      });
      ui.Box("card").Children([&] { PluginHowToCard(ui, kit, entry.how_to); });
    });
  }
  if (!entry.privacy.empty()) PluginPrivacyCard(ui, kit, v, entry.privacy);
}

void TechFacts(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit, PageState& page,
               const api::PluginInfo& p) {
  bool toggle = false;
  ui.Row("detail-tech-row").Justify(gui::Justify::kCenter).Children([&] {
    toggle = PageButton(ui, kit, "detail-toggle-tech", Tr(v, "查看来源与技术信息"),
                        {.Variant = desktopkit::ButtonLink,
                         .Icon = page.detail_tech_open ? "chevronDown" : "chevronRight"});
  });
  if (toggle) page.detail_tech_open = !page.detail_tech_open;
  if (!page.detail_tech_open) return;
  ui.Column("external-plugin-facts").Children([&] {
    desktopkit::FactList(kit, ui, Tr(v, "来源信息"), ExternalTechFacts(v, p));
  });
}

void ManageGroup(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit, PageState& page,
                 const api::PluginInfo& p, const std::string& name, bool installing) {
  const bool local = p.source == "local";
  if (!p.has_previous && local) return;
  const bool inert = installing || BusyShown(v);
  const bool refused = installing || Busy(v);
  ui.Column("external-plugin-manage").Children([&] {
    desktopkit::SettingsGroup(kit, ui, Tr(v, "管理"), nullptr, "", [&] {
      if (p.has_previous) {
        ui.Column("rollback-row").Children([&] {
          desktopkit::SettingsRow(
              kit, ui, Tr(v, "回滚至上一版本"), "v" + p.previous_version, false, nullptr, [&] {
                bool click =
                    PageButton(ui, kit, "rollback-btn", Tr(v, "回滚"),
                               {.Variant = desktopkit::ButtonSecondary, .Disabled = inert});
                if (click && !refused) {
                  page.rollback_open = true;
                  page.rollback_id = p.id;
                  page.rollback_name = name;
                  page.rollback_ver = p.previous_version;
                }
              });
        });
      }
      if (!local) {
        ui.Column("uninstall-row").Children([&] {
          desktopkit::SettingsRow(
              kit, ui, Tr(v, "卸载插件"), Tr(v, "重启时移除程序文件，保留剪贴板历史与本地配置。"),
              false, nullptr, [&] {
                bool click = PageButton(
                    ui, kit, "uninstall-btn", Tr(v, "卸载"),
                    {.Variant = desktopkit::ButtonDanger, .Icon = "delete", .Disabled = inert});
                if (click && !refused) {
                  page.uninstall_open = true;
                  page.uninstall_id = p.id;
                  page.uninstall_name = name;
                }
              });
        });
      }
    });
  });
}

}  // namespace

bool ExternalUpdateAvailable(const ViewState& v, const api::PluginInfo& p) {
  std::optional<api::MarketplaceEntry> e = InstalledPluginCatalog(v, p);
  if (!e) return false;
  const api::PluginInfo* record = &p;
  if (e->id != p.id) {
    if (const api::PluginInfo* other = InstalledExternalPlugin(v, e->id)) record = other;
  }
  return MarketplaceUpdateAvailable(*e, record);
}

std::string ActionAcceptsText(const ViewState& v, const std::vector<std::string>& accepts) {
  std::string kinds;
  for (const std::string& a : accepts) {
    if (!kinds.empty()) kinds += " · ";
    kinds += a == "text"    ? Tr(v, "文本")
             : a == "files" ? Tr(v, "文件")
             : a == "image" ? Tr(v, "图片")
                            : a;
  }
  return Tr(v, "接受：") + kinds;
}

std::vector<HeaderBadge> ExternalHeaderBadges(const ViewState& v, const api::PluginInfo& p,
                                              const api::MarketplaceEntry* entry) {
  std::vector<HeaderBadge> badges;
  if (entry && entry->official) {
    badges.push_back({Tr(v, "官方"), "blue"});
  } else {
    badges.push_back({Tr(v, "社区"), "gray"});
  }
  if (entry && entry->zero_config) badges.push_back({Tr(v, "免配置"), "gray"});
  if (TraitsOf(p).guard) badges.push_back({Tr(v, "前置拦截"), "purple"});
  StatusLabel status = ExternalPluginStatus(v, p);
  std::string color =
      status.tone == desktopkit::ToneSuccess                                            ? "green"
      : status.tone == desktopkit::ToneWarning || status.tone == desktopkit::ToneDanger ? "orange"
                                                                                        : "gray";
  badges.push_back({Tr(v, status.label), color});
  return badges;
}

std::string ExternalSubtitle(const api::PluginInfo& p, std::string_view summary) {
  if (!summary.empty()) return std::string(summary);
  if (!p.implementation_id.empty() && p.implementation_id != p.id) {
    return p.implementation_id + " · v" + p.version;
  }
  return "v" + p.version;
}

std::vector<FactItem> ExternalSummaryFacts(const ViewState& v, const api::PluginInfo& p,
                                           const api::MarketplaceEntry* entry, bool update) {
  std::string version = "—";
  if (!p.version.empty()) {
    version = update && entry ? "v" + p.version + " → v" + entry->version : "v" + p.version;
  }
  std::string author = entry && !entry->author.empty() ? entry->author
                       : p.source == "local"           ? Tr(v, "本地")
                                                       : "—";
  return {{Tr(v, "版本"), version, false},
          {Tr(v, "作者"), author, false},
          {Tr(v, "能力与阶段"), ExternalPluginCapsLabel(v, p), false}};
}

std::vector<desktopkit::Fact> ExternalTechFacts(const ViewState& v, const api::PluginInfo& p) {
  Traits t = TraitsOf(p);
  std::vector<desktopkit::Fact> facts = {
      {.ID = "id", .Label = Tr(v, "插件标识"), .Value = p.id, .Monospace = true},
      {.ID = "ver", .Label = Tr(v, "安装版本"), .Value = "v" + p.version, .Monospace = true},
      {.ID = "run",
       .Label = Tr(v, "运行版本"),
       .Value = p.running_version.empty() ? Tr(v, "未运行") : "v" + p.running_version,
       .Monospace = true}};
  if (t.processor) {
    facts.push_back({.ID = "stage",
                     .Label = Tr(v, "处理阶段"),
                     .Value = Tr(v, t.guard ? "前置拦截（guard）" : "常规处理（annotate）")});
  }
  if (!p.repository.empty()) {
    facts.push_back(
        {.ID = "repo", .Label = Tr(v, "开源仓库"), .Value = p.repository, .Monospace = true});
  }
  if (p.commit.size() > 11) {
    facts.push_back(
        {.ID = "commit", .Label = "Commit", .Value = p.commit.substr(0, 12), .Monospace = true});
  }
  return facts;
}

std::optional<std::string> FailurePolicySelect(gui::Ui& ui, ViewState& v,
                                               const desktopkit::Kit& kit,
                                               const config::Config& cfg, std::string_view id) {
  std::string current = "inherit";
  if (auto it = cfg.plugins.instances.find(std::string(id));
      it != cfg.plugins.instances.end() && !it->second.on_error.empty()) {
    current = it->second.on_error;
  }
  std::string global = Tr(v, cfg.plugins.on_error == "block_sync" ? "禁止同步此条目" : "继续处理");
  std::string value = current;
  std::vector<desktopkit::SelectItem> items = {{"inherit", TrFormat(v, "跟随全局（%s）", global)},
                                               {"continue", Tr(v, "继续处理")},
                                               {"block_sync", Tr(v, "禁止同步此条目")}};
  bool changed = false;
  // As wide as its longest label needs to show whole.
  ui.Box("on-error-box").Width(SelectWidthFitting(ui, items, kFailureBoxWidth)).Children([&] {
    changed = desktopkit::Select(kit, ui,
                                 {.Items = std::move(items),
                                  .Value = &value,
                                  .Label = Tr(v, "处理失败时"),
                                  .Disabled = BusyShown(v)})
                  .second;
  });
  if (!changed || value == current || Busy(v)) return std::nullopt;
  return value == "inherit" ? "" : value;
}

void ExternalPluginUpdateButton(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit,
                                const PluginsEnv& env, const std::string& name,
                                const InstallTask* task, const api::MarketplaceEntry* entry) {
  PluginsModel& m = *env.model;
  if (task) {
    bool cancel =
        PageButton(ui, kit, "update-cancel", Tr(v, task->cancelling ? "正在取消…" : "取消更新"),
                   {.Variant = desktopkit::ButtonQuiet,
                    .Size = desktopkit::SizeSmall,
                    .Disabled = task->cancelling,
                    .Busy = task->cancelling});
    if (cancel) CancelPluginInstall(m, task->track_id);
    PageButton(ui, kit, "update", Tr(v, "正在更新…"),
               {.Variant = desktopkit::ButtonPrimary,
                .Size = desktopkit::SizeSmall,
                .Disabled = true,
                .Busy = true});
    return;
  }
  if (!entry) return;
  const bool dirty = m.page.form && m.page.form->IsDirty();
  bool click = PageButton(ui, kit, "update", TrFormat(v, "更新至 v%s", entry->version),
                          {.Variant = desktopkit::ButtonPrimary,
                           .Size = desktopkit::SizeSmall,
                           .Tooltip = dirty ? Tr(v, "有未保存的更改。") : "",
                           .Disabled = dirty || BusyShown(v)});
  if (click && !dirty && !Busy(v)) {
    InstallMarketplacePlugin(v, env, name, entry->id, EntryInstallRequest(*entry, true));
  }
}

void ExternalPluginDetail(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit,
                          const PluginsEnv& env, const api::PluginInfo& p, config::Config& cfg,
                          const HubPages& pages) {
  PluginsModel& m = *env.model;
  const Traits t = TraitsOf(p);
  std::optional<api::MarketplaceEntry> catalogued = InstalledPluginCatalog(v, p);
  const api::MarketplaceEntry* entry = catalogued ? &*catalogued : nullptr;
  const InstallTask* task = FindInstallTask(m, CatalogueKey(p));
  const bool installing = task != nullptr;
  const bool update = ExternalUpdateAvailable(v, p);
  PluginNames names = PluginDisplay(v, p);

  // 1. Header.
  PluginIcon pi = PluginPresentationIcon(entry ? entry->category : "", p.capabilities,
                                         {p.icon, entry ? std::string_view(entry->icon) : ""});
  bool toggled = false, wanted = p.configured_enabled;
  ui.Column("external-plugin-header").Children([&] {
    PluginDetailHeaderCard(
        ui, kit, pi.icon, pi.tone, InstalledPluginImage(v, m.pictures, p, entry, 44), names.name,
        ExternalSubtitle(p, names.summary), ExternalHeaderBadges(v, p, entry), [&] {
          ui.Row("header-end").Gap(10).AlignItems(gui::Align::kCenter).Children([&] {
            if (update || installing) {
              ExternalPluginUpdateButton(ui, v, kit, env, names.name, task, entry);
            }
            ui.Box("header-enable").Children([&] {
              bool value = p.configured_enabled;
              kit.Base().Switch(ui, &value,
                                {.Label = Tr(v, "启用"),
                                 .LabelHidden = true,
                                 .Disabled = installing || BusyShown(v)});
              if (value != p.configured_enabled && !installing && !Busy(v)) {
                toggled = true;
                wanted = value;
              }
            });
          });
        });
  });
  if (toggled) SetExternalPluginEnabled(v, env, p.id, wanted, cfg);
  if (!p.error.empty()) StartFailure(ui, v, kit, p);

  // 2. Summary facts.
  ui.Column("external-plugin-summary-facts").Children([&] {
    PluginFactStrip(ui, kit, ExternalSummaryFacts(v, p, entry, update));
  });
  if (pages.external_detail) pages.external_detail(ui, v, kit, p, cfg);

  // 3. Processing policy.
  if (t.processor) ProcessorPolicy(ui, v, kit, p, t.guard, cfg);
  // 4. Zero configuration.
  const bool plain = !p.has_settings && !t.sync_backend;
  if (plain) {
    ui.Box("external-zero-config").Children([&] {
      PluginZeroConfigCard(
          ui, kit, Tr(v, "免配置插件"),
          Tr(v, "此插件无需账号或参数设置。保持启用状态，即可在剪贴板条目的动作菜单中一键触发。"));
    });
  }
  // 5. Actions.
  if (!p.actions.empty()) ActionsGroup(ui, v, kit, p);
  // 6. How to use it.
  if (entry && plain) UsageNotes(ui, v, kit, *entry);
  // 7. The keyboard app's pairing, else a further instance of a sync backend.
  const bool ready = t.keyboard_app && WeTypeReady(v, p);
  if (t.keyboard_app) {
    WeTypePairingContent(ui, v, kit, env, ExternalPluginStatus(v, p).label, ready, p);
  } else if (t.sync_backend && p.kind == "process") {
    ui.Column("create-instance").Children([&] { CreatePluginInstance(ui, v, kit, env, p); });
  }
  // 8. The sync policy and the notes of sync backends.
  if (t.sync_backend) {
    SyncPluginPolicy(ui, v, kit, m.page, p.id, cfg);
    if (p.external_channels && !t.keyboard_app) {
      Caption(ui, kit, "external-channels",
              Tr(v, "此后端使用外部渠道。请在插件设置中配置授权。无需设备指纹或设备配对码。"));
    } else if (!p.external_channels && p.transport_kind == "object_store") {
      Caption(ui, kit, "object-store", Tr(v, "对象存储设备协议尚未实现。此类型暂不可用。"));
    }
  }
  // 9. Settings.
  if (p.has_settings) ExternalPluginSettings(ui, v, kit, env, installing, p);
  // 10. The keyboard app's connection options.
  if (t.keyboard_app) WeTypeConnectionOptions(ui, v, kit, env, ready, p);
  // 11. Source and technical facts; 12. manage.
  TechFacts(ui, v, kit, m.page, p);
  ManageGroup(ui, v, kit, m.page, p, names.name, installing);
}

}  // namespace zuvi::desktopui::plugins
