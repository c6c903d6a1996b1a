#include "app/desktop/internal/desktopui/workspaces/plugins/settings_section.h"

#include <memory>

#include "app/desktop/internal/desktopkit/sheet.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/page_state.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/settings_form_view.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/settings_jobs.h"

namespace zuvi::desktopui::plugins {
namespace {

using desktopkit::TextStyle;

void StatusNote(gui::Ui& ui, const desktopkit::Kit& kit, std::string_view key,
                std::string_view text, desktopkit::TextTone tone) {
  ui.Box(gui::Key(key)).Children([&] {
    kit.Text(ui, text, TextStyle{.Kind = desktopkit::TextCaption, .Tone = tone});
  });
}

bool Button(gui::Ui& ui, const desktopkit::Kit& kit, std::string_view key, std::string_view text,
            desktopkit::ButtonVariant variant, bool disabled) {
  gui::El el = ui.Button(gui::Key(key));
  kit.DressButton(ui, el, text, {.Variant = variant, .Disabled = disabled});
  return el.Clicked() && !disabled;
}

}  // namespace

bool OpenPluginNeedsRestart(const ViewState& v, const PluginsModel& m) {
  const PageState& page = m.page;
  if (!v.live || page.id.empty()) return false;
  for (const api::PluginInfo& p : v.live->external_plugins) {
    if (p.id == page.id)
      return p.restart_required || (page.form && page.form->state.restart_required);
  }
  return false;
}

void ExternalPluginSettings(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit,
                            const PluginsEnv& env, bool installing, const api::PluginInfo& p) {
  if (!v.live || !env.model) return;
  PageState& page = env.model->page;
  if (!page.form && !installing && !v.live->busy) {
    page.form = std::make_shared<PluginSettingsForm>();
    RefreshPluginForm(v, env, p.id, page.form);
  }
  std::shared_ptr<PluginSettingsForm> form = page.form;
  bool busy = installing || ShowBusy(*v.live);
  if (form && form->ready) {
    form->last_valid = PluginFormTopLevel(ui, v, kit, *form);
    bool valid = form->last_valid;
    bool dirty = form->IsDirty();
    bool reload = false, save = false;
    ui.Row("schema-actions")
        .AlignItems(gui::Align::kCenter)
        .Justify(gui::Justify::kSpaceBetween)
        .Gap(12)
        .Children([&] {
          ui.Box("status").Grow(1).Children([&] {
            if (!valid && (dirty || !form->touched.empty())) {
              StatusNote(ui, kit, "invalid", Tr(v, "请修正无效配置项后再保存。"),
                         desktopkit::TextDanger);
            } else if (form->state.restart_required) {
              StatusNote(ui, kit, "restart", Tr(v, "配置已保存，退出并重新启动桌面端后生效。"),
                         desktopkit::TextSecondary);
            } else if (dirty) {
              StatusNote(ui, kit, "dirty", Tr(v, "有未保存的更改。"), desktopkit::TextSecondary);
            }
          });
          ui.Row("buttons").Gap(8).Children([&] {
            reload = Button(ui, kit, "reload-plugin-settings", Tr(v, "重新加载"),
                            desktopkit::ButtonSecondary, busy);
            save = Button(ui, kit, "save-plugin-settings", Tr(v, "保存"), desktopkit::ButtonPrimary,
                          !valid || busy);
          });
        });
    if (reload && !installing) RefreshPluginForm(v, env, p.id, form);
    if (save && !installing && !v.live->busy) SavePluginForm(v, env, p.id, form);
    return;
  }
  bool retry = false;
  ui.Column("schema-loading").Children([&] {
    desktopkit::SettingsGroup(kit, ui, Tr(v, "插件设置"), nullptr, "", [&] {
      ui.Column("retry-row").Children([&] {
        desktopkit::SettingsRow(kit, ui, Tr(v, "未能加载插件设置"),
                                Tr(v, "点击重试以重新读取当前插件配置。"), false, nullptr, [&] {
                                  retry = Button(ui, kit, "load-plugin-settings", Tr(v, "重试"),
                                                 desktopkit::ButtonSecondary, busy);
                                });
      });
    });
  });
  if (retry && form && !installing) RefreshPluginForm(v, env, p.id, form);
}

}  // namespace zuvi::desktopui::plugins
