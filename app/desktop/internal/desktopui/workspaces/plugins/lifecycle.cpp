#include "app/desktop/internal/desktopui/workspaces/plugins/lifecycle.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/live/live_internal.h"
#include "app/desktop/internal/desktopui/live/live_mutations.h"
#include "app/desktop/internal/desktopui/toasts.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/plugin_images.h"

namespace zuvi::desktopui::plugins {
namespace {

constexpr std::string_view kFeedbackToast = "plugin-feedback";

api::PluginInfo* FindPlugin(LiveState& live, std::string_view id) {
  for (api::PluginInfo& p : live.external_plugins) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

// Takes the busy mark and queues job; the mark goes again when the queue refuses it. A history
// load in flight is dropped, as for every mutation: what it read may predate the job's change and
// would otherwise land after the job's reload.
bool StartBusyJob(LiveState& live, Job job) {
  InvalidateSearch(live);
  StartBusy(live);
  if (EnqueueWithin(live, std::move(job), kMutationTimeoutMs)) return true;
  EndBusy(live);
  return false;
}

// A busy job that starts a plugin action, clearing the last action's texts.
bool StartPluginJob(ViewState& v, PluginsModel& m, Job job) {
  m.page.install_notice.clear();
  m.page.install_error.clear();
  return StartBusyJob(*v.live, std::move(job));
}

void StartOrStop(ViewState& v, const PluginsEnv& env, std::string_view id, bool start) {
  if (!v.live || !env.model || v.live->busy) return;
  std::shared_ptr<PluginCalls> calls = env.calls;
  std::weak_ptr<PluginsModel> weak = env.model;
  std::string pid(id);
  StartPluginJob(v, *env.model, [calls, weak, pid, start](const base::Context& ctx) -> Apply {
    api::Reply<api::PluginInfo> r = start ? calls->Start(ctx, pid) : calls->Stop(ctx, pid);
    return [weak, pid, start, r = std::move(r)](ViewState& v) {
      EndBusy(*v.live);
      v.live->next_refresh = 0;
      std::shared_ptr<PluginsModel> m = weak.lock();
      if (!m) return;
      if (!r.ok()) {
        m->page.install_error =
            Tr(v, start ? "启动失败" : "停用失败") + " · " + Tr(v, LiveErrorMessage(r.error()));
        ToastError(v, m->page.install_error, {.ID = std::string(kFeedbackToast)});
        return;
      }
      if (api::PluginInfo* p = FindPlugin(*v.live, pid)) *p = r.value;
      if (start && r.value.needs_settings) {
        m->page.id = pid;
        m->page.view.clear();
        m->page.form.reset();
      }
    };
  });
}

// The reloads after an uninstall, rollback or install; failures leave them absent.
struct Reloaded {
  std::optional<std::vector<api::PluginInfo>> plugins;
  api::ConfigState config;
};

Reloaded Reload(const PluginCalls& calls, const base::Context& ctx, bool plugins, bool config) {
  Reloaded out;
  if (plugins) {
    if (auto list = calls.Plugins(ctx); list.ok()) out.plugins = std::move(list.value);
  }
  if (config) {
    if (auto cfg = calls.Config(ctx); cfg.ok()) out.config = std::move(cfg.value);
  }
  return out;
}

void ApplyReloaded(LiveState& live, Reloaded& re) {
  if (re.plugins) live.external_plugins = std::move(*re.plugins);
  if (!re.config.revision.empty()) live.config = std::move(re.config);
}

}  // namespace

void EditPluginEnabled(config::Config& cfg, std::string_view id, bool lua, bool enabled) {
  config::Plugins& p = cfg.plugins;
  std::erase(p.lua, id);
  std::erase(p.order, id);
  if (auto it = p.instances.find(std::string(id)); it != p.instances.end()) {
    if (enabled) {
      it->second.enabled.reset();
    } else {
      it->second.enabled = false;
    }
  }
  if (!enabled) return;
  // A Lua plugin runs when plugins.lua lists it; the others when plugins.order does.
  (lua ? p.lua : p.order).push_back(std::string(id));
}

void SetExternalPluginEnabled(ViewState& v, const PluginsEnv& env, std::string_view id,
                              bool enabled, const config::Config& cfg) {
  if (!v.live || !env.model || v.live->busy) return;
  LiveState& live = *v.live;
  api::PluginInfo* p = FindPlugin(live, id);
  if (p && p->live_start && enabled && p->running_version.empty()) {
    StartExternalPlugin(v, env, id);
    return;
  }
  if (p && p->live_start && !enabled && !p->running_version.empty()) {
    StopExternalPlugin(v, env, id);
    return;
  }
  config::Config copy = cfg;
  EditPluginEnabled(copy, id, p && p->kind == "lua", enabled);
  std::optional<bool> previous;
  if (p) {
    previous = p->configured_enabled;
    p->configured_enabled = enabled;
  }
  PluginsModel& m = *env.model;
  std::weak_ptr<PluginsModel> weak = env.model;
  SaveLiveConfigThen(v, copy, [weak](ViewState&) {
    if (std::shared_ptr<PluginsModel> mm = weak.lock(); mm && mm->pending_enable) {
      mm->pending_enable->saved = true;
    }
  });
  if (!previous) return;
  m.pending_enable = PluginsModel::PendingEnable{.id = std::string(id), .previous = *previous};
  SettleEnabledSave(v, m);
}

void SettleEnabledSave(ViewState& v, PluginsModel& m) {
  if (!m.pending_enable || !v.live || v.live->busy) return;
  PluginsModel::PendingEnable pending = std::move(*m.pending_enable);
  m.pending_enable.reset();
  if (pending.saved) return;
  if (api::PluginInfo* p = FindPlugin(*v.live, pending.id))
    p->configured_enabled = pending.previous;
}

void StartExternalPlugin(ViewState& v, const PluginsEnv& env, std::string_view id) {
  StartOrStop(v, env, id, true);
}

void StopExternalPlugin(ViewState& v, const PluginsEnv& env, std::string_view id) {
  StartOrStop(v, env, id, false);
}

void UninstallExternalPlugin(ViewState& v, const PluginsEnv& env, std::string_view id,
                             std::string_view name) {
  if (!v.live || !env.model || v.live->busy) return;
  std::shared_ptr<PluginCalls> calls = env.calls;
  std::weak_ptr<PluginsModel> weak = env.model;
  std::string pid(id), shown(name);
  StartPluginJob(v, *env.model, [calls, weak, pid, shown](const base::Context& ctx) -> Apply {
    base::Status st = calls->Uninstall(ctx, pid);
    Reloaded re;
    if (st.has_value()) re = Reload(*calls, ctx, true, true);
    return [weak, pid, shown, st, re = std::move(re)](ViewState& v) mutable {
      EndBusy(*v.live);
      std::shared_ptr<PluginsModel> m = weak.lock();
      if (!m) return;
      m->page.uninstall_open = false;
      if (!st.has_value()) {
        m->page.install_error = Tr(v, "卸载失败：") + st.error().message();
        ToastError(v, m->page.install_error, {.ID = std::string(kFeedbackToast)});
        return;
      }
      ApplyReloaded(*v.live, re);
      if (m->page.id == pid) {
        m->page.id.clear();
        m->page.form.reset();
      }
      m->page.install_notice = TrFormat(v, "已标记卸载「%s」，重启后清理程序文件。", shown);
      ToastInfo(v, m->page.install_notice, {.ID = std::string(kFeedbackToast)});
    };
  });
}

void RollbackExternalPlugin(ViewState& v, const PluginsEnv& env, std::string_view id,
                            std::string_view name) {
  if (!v.live || !env.model || v.live->busy) return;
  std::shared_ptr<PluginCalls> calls = env.calls;
  std::weak_ptr<PluginsModel> weak = env.model;
  std::string pid(id), shown(name);
  StartPluginJob(v, *env.model, [calls, weak, pid, shown](const base::Context& ctx) -> Apply {
    api::Reply<api::PluginInfo> r = calls->Rollback(ctx, pid);
    Reloaded re;
    if (r.ok()) re = Reload(*calls, ctx, true, false);
    return [weak, st = r.status, re = std::move(re), shown](ViewState& v) mutable {
      EndBusy(*v.live);
      std::shared_ptr<PluginsModel> m = weak.lock();
      if (!m) return;
      m->page.rollback_open = false;
      if (!st.has_value()) {
        m->page.install_error = Tr(v, "回滚失败：") + st.error().message();
        ToastError(v, m->page.install_error, {.ID = std::string(kFeedbackToast)});
        return;
      }
      ApplyReloaded(*v.live, re);
      m->page.install_notice = TrFormat(v, "已回滚「%s」，请重启桌面端生效。", shown);
      ToastSuccess(v, m->page.install_notice, {.ID = std::string(kFeedbackToast)});
    };
  });
}

void ReloadConfigWhenDue(ViewState& v, const PluginsEnv& env) {
  if (!v.live || !env.model || !env.calls || !env.model->config_reload_due || v.live->busy) return;
  std::shared_ptr<PluginCalls> calls = env.calls;
  // A refused job stays due and is queued again on a later frame.
  env.model->config_reload_due = !StartBusyJob(*v.live, [calls](const base::Context& ctx) -> Apply {
    Reloaded re = Reload(*calls, ctx, false, true);
    return [re = std::move(re)](ViewState& v) mutable {
      EndBusy(*v.live);
      ApplyReloaded(*v.live, re);
    };
  });
}

}  // namespace zuvi::desktopui::plugins
