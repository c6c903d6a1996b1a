#include "app/desktop/internal/desktopui/workspaces/plugins/instance_panel.h"

#include "app/desktop/internal/desktopkit/forms.h"
#include "app/desktop/internal/desktopkit/sheet.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/toasts.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/page_state.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/settings_form.h"
#include "base/text.h"

namespace zuvi::desktopui::plugins {

void CreatePluginInstance(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit,
                          const PluginsEnv& env, const api::PluginInfo& p) {
  if (!v.live || !env.model) return;
  PageState& page = env.model->page;
  bool busy = ShowBusy(*v.live);
  const std::vector<api::PluginInfo>& plugins = v.live->external_plugins;
  ui.Row("create-instance-toggle-row").Justify(gui::Justify::kCenter).Children([&] {
    gui::El toggle = ui.Button(gui::Key("create-instance-toggle"));
    kit.DressButton(ui, toggle, Tr(v, "新增同步实例"),
                    {.Variant = desktopkit::ButtonLink,
                     .Size = desktopkit::SizeSmall,
                     .Icon = page.create_instance_open ? "chevronDown" : "chevronRight"});
    if (toggle.Clicked()) {
      page.create_instance_open = !page.create_instance_open;
      if (page.create_instance_open && base::TrimSpace(page.instance_name).empty()) {
        page.instance_name = NextSuggestedInstanceID(p.implementation_id, plugins);
      }
    }
  });
  if (!page.create_instance_open) return;
  std::string suggestion = NextSuggestedInstanceID(p.implementation_id, plugins);
  bool create = false;
  desktopkit::SettingsGroup(kit, ui, Tr(v, "新增同步实例"), nullptr, "", [&] {
    ui.Column("create-instance-row").Children([&] {
      desktopkit::SettingsRow(
          kit, ui, Tr(v, "实例 ID"), Tr(v, "新实例使用独立设置和私有数据。配置并启用后重启生效。"),
          false, nullptr, [&] {
            ui.Row("create-instance-controls").Gap(8).AlignItems(gui::Align::kCenter).Children([&] {
              ui.Box("instance-id").Width(200).Children([&] {
                desktopkit::TextField(kit, ui, Tr(v, "实例 ID"), &page.instance_name, suggestion, 0,
                                      false, false, busy, "");
              });
              gui::El btn = ui.Button(gui::Key("create-instance-btn"));
              kit.DressButton(ui, btn, Tr(v, "创建实例"),
                              {.Variant = desktopkit::ButtonSecondary, .Disabled = busy});
              create = btn.Clicked() && !busy;
            });
          });
    });
  });
  if (!create || v.live->busy) return;
  std::string id(base::TrimSpace(page.instance_name));
  if (id.empty()) id = suggestion;
  page.instance_name.clear();
  api::PluginInstanceCreate request{
      .id = id, .implementation_id = p.implementation_id, .revision = v.live->config.revision};
  std::shared_ptr<PluginCalls> calls = env.calls;
  MutateWithinOnSuccess(
      v,
      [calls, request](const base::Context& ctx) -> base::Status {
        return calls->CreateInstance(ctx, request).status;
      },
      kMutationTimeoutMs,
      [](ViewState& view) {
        view.live->message = "实例已创建。请配置并启用。";
        ToastSuccess(view, Tr(view, view.live->message), {.ID = "live-message"});
      });
}

}  // namespace zuvi::desktopui::plugins
