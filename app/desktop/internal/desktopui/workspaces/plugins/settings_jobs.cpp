#include "app/desktop/internal/desktopui/workspaces/plugins/settings_jobs.h"

#include <utility>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/toasts.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/plugin_images.h"

namespace zuvi::desktopui::plugins {
namespace {

void FormFailure(ViewState& v, PluginSettingsForm& form, std::string_view text) {
  form.message = std::string(text);
  ToastError(v, Tr(v, text), {.ID = std::string(kSettingsFeedbackToast)});
}

// The form and plugin a toast action or an answer belongs to are still the page's.
bool StillOpen(const PluginsModel& m, std::string_view plugin_id,
               const std::shared_ptr<PluginSettingsForm>& form) {
  return m.page.form == form && m.page.id == plugin_id;
}

const api::PluginInfo* ListedPlugin(const ViewState& v, std::string_view id) {
  if (!v.live) return nullptr;
  for (const api::PluginInfo& p : v.live->external_plugins) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

}  // namespace

bool RefreshPluginForm(ViewState& v, const PluginsEnv& env, std::string plugin_id,
                       std::shared_ptr<PluginSettingsForm> form,
                       std::optional<api::PluginSettingsEdit> edit) {
  if (!v.live || !env.model || !form || v.live->busy) return false;
  LiveState& live = *v.live;
  StartBusy(live);
  std::shared_ptr<PluginCalls> calls = env.calls;
  std::weak_ptr<PluginsModel> weak = env.model;
  std::weak_ptr<PluginSettingsForm> weak_form = form;
  bool queued = EnqueueWithin(
      live,
      [calls, weak, weak_form, plugin_id,
       edit = std::move(edit)](const base::Context& ctx) -> Apply {
        api::Reply<api::PluginSettings> r =
            edit ? calls->SaveSettings(ctx, plugin_id, *edit) : calls->Settings(ctx, plugin_id);
        const bool saved = edit.has_value() && r.ok();
        return [weak, weak_form, plugin_id, saved, r = std::move(r)](ViewState& v) {
          EndBusy(*v.live);
          // A saved form can change what the plugin's list entry says (a missing setting, a
          // restart to come): the list is read again now, not at the next scheduled refresh.
          if (saved) v.live->next_refresh = 0;
          std::shared_ptr<PluginsModel> m = weak.lock();
          std::shared_ptr<PluginSettingsForm> form = weak_form.lock();
          if (!m || !form || !StillOpen(*m, plugin_id, form)) return;
          if (r.ok() && form->Load(r.value)) return;
          bool conflict = !r.ok() && api::ReasonOf(r.status) == "conflict";
          FormFailure(
              v, *form,
              conflict ? "数据已变化。请刷新后重试。" : "无法应用插件设置。请检查字段后重试。");
        };
      },
      kMutationTimeoutMs);
  if (!queued) EndBusy(live);
  return queued;
}

bool SavePluginForm(ViewState& v, const PluginsEnv& env, std::string plugin_id,
                    std::shared_ptr<PluginSettingsForm> form) {
  if (!form || !form->ready || !v.live || v.live->busy) return false;
  std::optional<std::string> bytes = SaveBytes(*form);
  if (!bytes) {
    FormFailure(v, *form, "插件设置超过大小限制。");
    return false;
  }
  api::PluginSettingsEdit edit{.revision = form->state.revision, .values = {std::move(*bytes)}};
  return RefreshPluginForm(v, env, std::move(plugin_id), std::move(form), std::move(edit));
}

void SyncPluginUnsavedToast(ViewState& v, const PluginsEnv& env) {
  if (!env.model) return;
  PageState& page = env.model->page;
  if (v.page != "plugins" || !page.view.empty() || page.id.empty()) {
    page.form.reset();
    v.toasts.Dismiss(kSettingsUnsavedToast);
    return;
  }
  std::shared_ptr<PluginSettingsForm> form = page.form;
  const api::PluginInfo* p = ListedPlugin(v, page.id);
  if (!form || !form->ready || !form->IsDirty() || !p) {
    v.toasts.Dismiss(kSettingsUnsavedToast);
    return;
  }
  bool installing = env.model->installs.contains(CatalogueKey(*p));
  bool busy = (v.live && ShowBusy(*v.live)) || installing;
  bool valid = form->last_valid;
  std::string id = page.id;
  std::weak_ptr<PluginsModel> weak = env.model;
  ViewState* view = &v;
  PluginsEnv e = env;
  vadorir::ToastOptions o{
      .ID = std::string(kSettingsUnsavedToast),
      .Status = "information",
      .DurationMs = -1,
      .NonDismissible = true,
  };
  o.Actions.push_back({.Label = Tr(v, "放弃"),
                       .Variant = "secondary",
                       .Disabled = busy,
                       .OnClick = [view, e, id, form] {
                         if (StillOpen(*e.model, id, form)) RefreshPluginForm(*view, e, id, form);
                       }});
  o.Actions.push_back({.Label = Tr(v, "保存"),
                       .Variant = "primary",
                       .Disabled = !valid || busy,
                       .KeepOpen = true,
                       .OnClick = [view, e, id, form] {
                         if (StillOpen(*e.model, id, form) && form->last_valid) {
                           SavePluginForm(*view, e, id, form);
                         }
                       }});
  v.toasts.SyncPersistent(
      kSettingsUnsavedToast,
      Tr(v, valid ? "有未保存的更改，点击保存以应用设置。" : "请修正无效配置项后再保存。"),
      std::move(o));
}

}  // namespace zuvi::desktopui::plugins
