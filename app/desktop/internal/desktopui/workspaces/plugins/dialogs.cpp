#include "app/desktop/internal/desktopui/workspaces/plugins/dialogs.h"

#include "app/desktop/internal/desktopkit/dialog.h"
#include "app/desktop/internal/desktopkit/forms.h"
#include "app/desktop/internal/desktopkit/sheet.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/live/live_mutations.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/installs.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/lifecycle.h"
#include "base/http_url.h"
#include "base/text.h"

namespace zuvi::desktopui::plugins {
namespace {

// clang-format off
constexpr std::string_view kUninstallText = "重启时将停止并移除该插件程序。已保存的剪贴板历史不会被删除，随时可以在插件市场重新安装。";
// clang-format on

std::string OfficialMirrorHost() {
  std::optional<base::HttpUrlParts> parts = base::SplitHttpUrl(OfficialMirrorURL());
  return parts ? std::string(parts->host) : std::string(OfficialMirrorURL());
}

bool Busy(const ViewState& v) { return v.live && v.live->busy; }
bool BusyShown(const ViewState& v) { return v.live && ShowBusy(*v.live); }

void SaveMirror(ViewState& v, const config::Config& cfg, std::string url) {
  config::Config copy = cfg;
  copy.plugins.mirror_url = std::move(url);
  SaveLiveConfig(v, copy);
}

void MirrorGroup(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit, PageState& page,
                 const config::Config& cfg) {
  std::string mode = MirrorMode(page, cfg);
  gui::El group = ui.Column("plugin-mirror-group");
  group.Children([&] {
    desktopkit::SettingsGroup(kit, ui, Tr(v, "插件市场镜像"), nullptr, "", [&] {
      std::string description = Tr(v, "用于加速插件市场目录与安装包下载（官方镜像：") +
                                OfficialMirrorHost() +
                                Tr(v, "）；不可达或未收录时自动回退直连 GitHub。立即生效。");
      ui.Column("plugin-mirror-select").Children([&] {
        desktopkit::SettingsRow(kit, ui, Tr(v, "下载源"), description, false, nullptr, [&] {
          std::string picked = mode;
          auto [el, changed] = desktopkit::Select(kit, ui,
                                                  {.Items = {{"direct", Tr(v, "直连 GitHub")},
                                                             {"official", Tr(v, "官方镜像")},
                                                             {"custom", Tr(v, "自定义镜像")}},
                                                   .Value = &picked,
                                                   .Label = Tr(v, "下载源"),
                                                   .Disabled = BusyShown(v)});
          (void)el;
          if (changed && picked != mode && !Busy(v)) {
            ApplyPluginMirrorMode(v, page, picked, cfg);
            mode = MirrorMode(page, v.live->config.config);
            if (picked == "custom") mode = "custom";
          }
        });
      });
      if (mode != "custom") return;
      ui.Column("plugin-mirror-custom").Padding(10, 14).Gap(8).Children([&] {
        ui.Column("mirror-url-input").Children([&] {
          desktopkit::FormField(kit, ui,
                                {.Label = Tr(v, "镜像地址"),
                                 .Value = &page.mirror_draft,
                                 .Placeholder = std::string(OfficialMirrorURL()),
                                 .Error = page.mirror_error,
                                 .Disabled = BusyShown(v)});
        });
        ui.Row("mirror-url-actions").Justify(gui::Justify::kEnd).Gap(8).Children([&] {
          gui::El save = ui.Box("save-mirror");
          save.Children([&] {
            gui::El b =
                kit.Button(ui, Tr(v, "保存"),
                           {.Variant = desktopkit::ButtonPrimary, .Disabled = BusyShown(v)});
            if (b.Clicked() && !Busy(v)) SaveCustomMirror(v, page, cfg);
          });
        });
      });
    });
  });
}

void ManualDialog(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit, const PluginsEnv& env) {
  PageState& page = env.model->page;
  if (!page.manual_open) return;
  std::string repo(base::TrimSpace(page.manual_repo));
  const InstallTask* task = FindInstallTask(*env.model, repo);
  bool locked = task != nullptr;
  gui::El host = ui.Box("manual-install-dialog");
  host.Children([&] {
    desktopkit::Dialog(
        kit, ui, &page.manual_open, Tr(v, "从链接手动安装"),
        Tr(v, "推荐优先使用插件市场。手动安装适用于测试未上架插件，请确保来源可信。"),
        [&] {
          ui.Column("manual-fields").Gap(12).Width(gui::Pct(100)).Children([&] {
            ui.Column("manual-repo").Children([&] {
              desktopkit::FormField(kit, ui,
                                    {.Label = Tr(v, "仓库链接"),
                                     .Value = &page.manual_repo,
                                     .Placeholder = "https://github.com/owner/zuvi-plugin",
                                     .Error = page.install_error,
                                     .Disabled = locked});
            });
            ui.Column("manual-ref").Children([&] {
              desktopkit::FormField(kit, ui,
                                    {.Label = Tr(v, "版本 Ref（可选）"),
                                     .Value = &page.manual_ref,
                                     .Placeholder = Tr(v, "留空使用默认分支"),
                                     .Disabled = locked});
            });
            ui.Column("manual-path").Children([&] {
              desktopkit::FormField(kit, ui,
                                    {.Label = Tr(v, "子目录（可选）"),
                                     .Value = &page.manual_path,
                                     .Placeholder = "plugins/example",
                                     .Disabled = locked});
            });
            ui.Box("manual-build").Children([&] {
              kit.Checkbox(ui, &page.manual_build, Tr(v, "无预编译产物时从源码构建"), false,
                           locked);
            });
            ui.Box("manual-enable").Children([&] {
              kit.Checkbox(ui, &page.manual_enable, Tr(v, "安装后自动启用"), false, locked);
            });
            ui.Row("manual-actions")
                .Justify(gui::Justify::kEnd)
                .Gap(8)
                .Width(gui::Pct(100))
                .Children([&] {
                  ui.Box("manual-cancel").Children([&] {
                    if (kit.Button(ui, Tr(v, locked ? "关闭" : "取消"), {}).Clicked()) {
                      page.manual_open = false;
                    }
                  });
                  if (task) {
                    ui.Box("manual-abort").Children([&] {
                      gui::El b =
                          kit.Button(ui, Tr(v, task->cancelling ? "正在取消…" : "取消安装"),
                                     {.Disabled = task->cancelling, .Busy = task->cancelling});
                      if (b.Clicked() && !task->cancelling) CancelPluginInstall(*env.model, repo);
                    });
                  }
                  ui.Box("manual-submit").Children([&] {
                    if (task) {
                      kit.Button(
                          ui, Tr(v, "正在安装…"),
                          {.Variant = desktopkit::ButtonPrimary, .Disabled = true, .Busy = true});
                      return;
                    }
                    bool ok = ManualLinkAccepted(repo);
                    gui::El b = kit.Button(ui, Tr(v, "安装"),
                                           {.Variant = desktopkit::ButtonPrimary, .Disabled = !ok});
                    if (b.Clicked() && ok) {
                      InstallMarketplacePlugin(
                          v, env, "", repo,
                          {.repository = repo,
                           .ref = std::string(base::TrimSpace(page.manual_ref)),
                           .path = std::string(base::TrimSpace(page.manual_path)),
                           .build = page.manual_build,
                           .enable = page.manual_enable});
                    }
                  });
                });
          });
        },
        480);
  });
}

void Confirmations(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit, const PluginsEnv& env) {
  PageState& page = env.model->page;
  bool busy_shown = BusyShown(v);
  if (page.uninstall_open) {
    gui::El host = ui.Box("uninstall-plugin-alert");
    desktopkit::AlertResult r;
    host.Children([&] {
      r = desktopkit::AlertDialog(kit, ui, nullptr,
                                  {.Open = &page.uninstall_open,
                                   .Title = TrFormat(v, "卸载「%s」？", page.uninstall_name),
                                   .Description = Tr(v, kUninstallText),
                                   .ConfirmLabel = Tr(v, "卸载"),
                                   .CancelLabel = Tr(v, "取消"),
                                   .Destructive = true,
                                   .KeepOpen = true,
                                   .ConfirmDisabled = busy_shown});
    });
    if (r.Confirmed && !Busy(v)) {
      UninstallExternalPlugin(v, env, page.uninstall_id, page.uninstall_name);
    }
  }
  if (page.rollback_open) {
    gui::El host = ui.Box("rollback-plugin-alert");
    desktopkit::AlertResult r;
    host.Children([&] {
      r = desktopkit::AlertDialog(
          kit, ui, nullptr,
          {.Open = &page.rollback_open,
           .Title = TrFormat(v, "回滚「%s」？", page.rollback_name),
           .Description =
               TrFormat(v, "将切换回上一安装版本 v%s，重启桌面端后生效。", page.rollback_ver),
           .ConfirmLabel = Tr(v, "确认回滚"),
           .CancelLabel = Tr(v, "取消"),
           .KeepOpen = true,
           .ConfirmDisabled = busy_shown});
    });
    if (r.Confirmed && !Busy(v)) {
      RollbackExternalPlugin(v, env, page.rollback_id, page.rollback_name);
    }
  }
}

}  // namespace

std::string_view OfficialMirrorURL() { return config::kDefaultPluginMirrorURL; }

std::string MirrorMode(PageState& page, const config::Config& cfg) {
  std::string m(base::TrimSpace(cfg.plugins.mirror_url));
  if (m != page.mirror_synced) {
    page.mirror_synced = m;
    page.mirror_draft = m;
    page.mirror_error.clear();
    page.mirror_custom_open = !m.empty() && m != OfficialMirrorURL();
  }
  if (page.mirror_custom_open) return "custom";
  if (m == OfficialMirrorURL()) return "official";
  return m.empty() ? "direct" : "custom";
}

void ApplyPluginMirrorMode(ViewState& v, PageState& page, std::string_view mode,
                           const config::Config& cfg) {
  page.mirror_error.clear();
  if (mode == "custom") {
    page.mirror_custom_open = true;
    if (page.mirror_draft == OfficialMirrorURL()) page.mirror_draft.clear();
  } else if (mode == "direct") {
    page.mirror_custom_open = false;
    page.mirror_draft.clear();
    SaveMirror(v, cfg, "");
  } else if (mode == "official") {
    page.mirror_custom_open = false;
    page.mirror_draft = std::string(OfficialMirrorURL());
    SaveMirror(v, cfg, std::string(OfficialMirrorURL()));
  }
}

void SaveCustomMirror(ViewState& v, PageState& page, const config::Config& cfg) {
  std::string url(base::TrimSpace(page.mirror_draft));
  if (url.size() < 8 || !url.starts_with("https://")) {
    page.mirror_error = Tr(v, "请输入有效的 HTTPS 镜像地址。");
    return;
  }
  page.mirror_error.clear();
  SaveMirror(v, cfg, std::move(url));
}

bool ManualLinkAccepted(std::string_view repository) {
  return repository.starts_with(kGitHubPrefix);
}

void PluginsAdvancedView(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit,
                         const PluginsEnv& env, const config::Config& cfg) {
  PageState& page = env.model->page;
  ui.Column("plugin-global-error").Children([&] {
    desktopkit::SettingsGroup(kit, ui, Tr(v, "异常处理"), nullptr, "", [&] {
      ui.Column("global-on-error").Children([&] {
        desktopkit::SettingsRow(
            kit, ui, Tr(v, "当插件运行出错时"),
            Tr(v, "决定是否允许该条剪贴板继续同步到其他设备。重启后生效。"), false, nullptr, [&] {
              std::string value = cfg.plugins.on_error.empty() ? "continue" : cfg.plugins.on_error;
              std::string before = value;
              ui.Box("global-on-error-select").Children([&] {
                auto [el, changed] =
                    desktopkit::Select(kit, ui,
                                       {.Items = {{"continue", Tr(v, "继续处理")},
                                                  {"block_sync", Tr(v, "禁止同步此条目")}},
                                        .Value = &value,
                                        .Label = Tr(v, "当插件运行出错时"),
                                        .Disabled = BusyShown(v)});
                (void)el;
                if (changed && value != before && !Busy(v)) {
                  config::Config copy = cfg;
                  copy.plugins.on_error = value;
                  SaveLiveConfig(v, copy);
                }
              });
            });
      });
    });
  });
  MirrorGroup(ui, v, kit, page, cfg);
  ui.Column("plugin-dev-group").Children([&] {
    desktopkit::SettingsGroup(kit, ui, Tr(v, "手动安装与开发调试"), nullptr, "", [&] {
      ui.Column("manual-install-row").Children([&] {
        desktopkit::SettingsRow(
            kit, ui, Tr(v, "从 Git 仓库链接手动安装"),
            Tr(v, "从公开 GitHub 仓库安装尚未上架插件市场的扩展。"), false, nullptr, [&] {
              ui.Box("open-manual-install").Children([&] {
                gui::El b = kit.Button(ui, Tr(v, "从链接安装…"), {.Disabled = BusyShown(v)});
                if (b.Clicked() && !Busy(v)) {
                  page.manual_open = true;
                  page.install_error.clear();
                }
              });
            });
      });
    });
  });
}

void PluginDialogs(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit, const PluginsEnv& env) {
  ManualDialog(ui, v, kit, env);
  Confirmations(ui, v, kit, env);
}

}  // namespace zuvi::desktopui::plugins
