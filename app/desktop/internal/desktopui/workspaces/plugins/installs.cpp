#include "app/desktop/internal/desktopui/workspaces/plugins/installs.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/live/live_internal.h"
#include "app/desktop/internal/desktopui/toasts.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/lifecycle.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/plugin_images.h"
#include "base/text.h"

namespace zuvi::desktopui::plugins {
namespace {

constexpr float kToastPictureSize = 20;

// What a task's thread hands back.
struct InstallResult {
  std::string key;
  api::PluginInstallRequest request;
  std::string display_name;
  std::string start_revision;
  std::string start_selected;
  api::Reply<api::PluginInfo> reply;
  std::optional<std::vector<api::PluginInfo>> list;
  api::ConfigState config;
};

bool Has(const std::vector<std::string>& words, std::string_view w) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

// The selected plugin, when it is an installed instance of the same implementation as p.
bool SameImplementation(const ViewState& v, std::string_view selected, const api::PluginInfo& p) {
  if (selected.empty()) return false;
  const api::PluginInfo* s = InstalledExternalPlugin(v, selected);
  return s && CatalogueKey(*s) == CatalogueKey(p);
}

void ReportSuccess(ViewState& v, PluginsModel& m, InstallResult& r, std::string_view task_name) {
  LiveState& live = *v.live;
  const api::PluginInfo& got = r.reply.value;
  PageState& page = m.page;
  if (r.request.replace && page.form && SameImplementation(v, page.id, got)) page.form.reset();
  ApplyPluginInstall(live, r.list, got);
  // The service writes the plugin's place in the configuration whether or not it is enabled: a
  // page that kept the old revision would have its next edit refused as stale. The task's read
  // is taken while nothing else changed the window's configuration meanwhile; a history load in
  // flight may have read it before the install wrote it and is dropped, so that it cannot put
  // the old revision back. Otherwise it is read again once no other job runs.
  if (!r.config.revision.empty() && !live.busy && live.config.revision == r.start_revision) {
    InvalidateSearch(live);
    live.config = std::move(r.config);
  } else {
    m.config_reload_due = true;
  }
  live.next_refresh = 0;
  if (base::TrimSpace(page.manual_repo) == r.request.repository) {
    page.manual_repo.clear();
    page.manual_ref.clear();
    page.manual_path.clear();
  }
  // The name the caller gave, else what the service installed, else the task's own name.
  std::string name = r.display_name;
  if (name.empty() && !got.id.empty()) name = PluginDisplay(v, got).name;
  if (name.empty()) name = std::string(task_name);
  InstallOutcome out = InstallOutcomeFor(v, got, r.request, name);
  page.install_notice = out.text;

  vadorir::ToastOptions o{.ID = InstallToastID(r.key), .Status = out.status};
  std::optional<api::MarketplaceEntry> entry = InstalledPluginCatalog(v, got);
  o.TitleImage =
      InstalledPluginImage(v, m.pictures, got, entry ? &*entry : nullptr, kToastPictureSize);
  if (PluginConfigurable(got) && !got.id.empty()) {
    std::string target = SameImplementation(v, r.start_selected, got) ? r.start_selected : got.id;
    o.DurationMs = kConfigureToastMs;
    ViewState* view = &v;
    std::weak_ptr<PluginsModel> weak = m.self;
    o.Actions.push_back(
        {.Label = Tr(v, "前往配置"), .Variant = "primary", .OnClick = [view, weak, target] {
           if (std::shared_ptr<PluginsModel> mm = weak.lock()) {
             OpenPluginSettings(*view, *mm, target);
           }
         }});
  }
  v.toasts.Show(out.text, std::move(o));
}

void CompleteInstall(ViewState& v, const std::weak_ptr<PluginsModel>& weak,
                     std::shared_ptr<PluginCalls> calls, InstallResult r) {
  std::shared_ptr<PluginsModel> m = weak.lock();
  if (!v.live || !m) return;
  std::optional<InstallTask> task = FinishPluginInstall(*m, r.key);
  bool cancelled = task && task->cancelled && !v.live->core->ctx.Done();
  std::string task_name = task ? task->display_name : r.display_name;
  ImagePtr picture = task ? task->image : nullptr;
  if (!r.reply.ok()) {
    bool update = r.request.replace;
    if (cancelled) {
      v.toasts.Warning(
          TrFormat(v, update ? "已取消更新「%s」" : "已取消安装「%s」", task_name),
          {.ID = InstallToastID(r.key), .TitleImage = picture, .DurationMs = kCancelledToastMs});
      return;
    }
    std::string text = r.reply.error().message();
    m->page.install_error = Tr(v, "安装失败：") + text;
    v.toasts.Error(Tr(v, update ? "更新失败：" : "安装失败：") + task_name,
                   {.ID = InstallToastID(r.key),
                    .Description = text,
                    .TitleImage = picture,
                    .DurationMs = kFailedToastMs});
    return;
  }
  ReportSuccess(v, *m, r, task_name);
  ReloadConfigWhenDue(v, {m, std::move(calls)});
}

}  // namespace

std::string InstallToastID(std::string_view key) { return "plugin-install:" + std::string(key); }

const InstallTask* FindInstallTask(const PluginsModel& m, std::string_view key) {
  if (key.empty()) return nullptr;
  auto it = m.installs.find(std::string(key));
  return it == m.installs.end() ? nullptr : &it->second;
}

bool InstallMarketplacePlugin(ViewState& v, const PluginsEnv& env, std::string display_name,
                              std::string track_id, api::PluginInstallRequest request) {
  if (!v.live || !env.model || !env.calls) return false;
  PluginsModel& m = *env.model;
  std::string key = track_id.empty() ? request.repository : std::move(track_id);
  if (key.empty() || m.installs.contains(key)) return false;
  std::string shown =
      display_name.empty() ? ManualInstallDisplayName(request.repository) : display_name;
  if (shown.empty()) shown = key;

  LiveState& live = *v.live;
  std::shared_ptr<LiveCore> core = live.core;
  auto [ctx, cancel] = base::WithTimeout(core->ctx, kInstallTimeoutMs);
  InstallTask task{.track_id = key,
                   .display_name = shown,
                   .image = SyncPluginImage(v, m.pictures, key, kToastPictureSize),
                   .replace = request.replace,
                   .cancel = cancel};
  m.installs.emplace(key, std::move(task));
  m.install_order.push_back(key);
  m.page.install_notice.clear();
  m.page.install_error.clear();
  m.page.manual_open = false;

  InstallResult base{.key = key,
                     .request = std::move(request),
                     .display_name = std::move(display_name),
                     .start_revision = live.config.revision,
                     .start_selected = m.page.id};
  std::shared_ptr<PluginCalls> calls = env.calls;
  std::weak_ptr<PluginsModel> weak = env.model;
  core->tasks.Spawn([core, calls, weak, ctx, cancel, r = std::move(base)]() mutable {
    r.reply = calls->Install(ctx, r.request);
    cancel();
    if (r.reply.ok()) {
      auto [reload, end] = base::WithTimeout(core->ctx, kInstallReloadTimeoutMs);
      if (api::Reply<std::vector<api::PluginInfo>> list = calls->Plugins(reload); list.ok()) {
        r.list = std::move(list.value);
      }
      if (api::Reply<api::ConfigState> cfg = calls->Config(reload); cfg.ok()) {
        r.config = std::move(cfg.value);
      }
      end();
    }
    core->Post(core->ctx, [weak, calls, r = std::move(r)](ViewState& v) mutable {
      CompleteInstall(v, weak, calls, std::move(r));
    });
  });
  return true;
}

void CancelPluginInstall(PluginsModel& m, std::string_view key) {
  if (key.empty()) return;
  auto it = m.installs.find(std::string(key));
  if (it == m.installs.end() || it->second.cancelling) return;
  it->second.cancelling = true;
  it->second.cancelled = true;
  it->second.cancel();
}

std::optional<InstallTask> FinishPluginInstall(PluginsModel& m, std::string_view key) {
  auto it = m.installs.find(std::string(key));
  std::erase(m.install_order, key);
  if (it == m.installs.end()) return std::nullopt;
  InstallTask t = std::move(it->second);
  m.installs.erase(it);
  return t;
}

void SyncPluginInstallToasts(ViewState& v, const PluginsEnv& env) {
  if (!env.model) return;
  PluginsModel& m = *env.model;
  std::weak_ptr<PluginsModel> weak = env.model;
  for (const std::string& key : m.install_order) {
    const InstallTask* t = FindInstallTask(m, key);
    if (!t) continue;
    std::string action =
        t->cancelling ? Tr(v, "正在取消…") : Tr(v, t->replace ? "取消更新" : "取消安装");
    vadorir::ToastOptions o{
        .Status = "information", .TitleImage = t->image, .Loading = true, .NonDismissible = true};
    o.Actions.push_back({.Label = std::move(action),
                         .Variant = "secondary",
                         .Disabled = t->cancelling,
                         .Busy = t->cancelling,
                         .KeepOpen = true,
                         .OnClick = [weak, key] {
                           if (std::shared_ptr<PluginsModel> mm = weak.lock()) {
                             CancelPluginInstall(*mm, key);
                           }
                         }});
    v.toasts.SyncPersistent(
        InstallToastID(key),
        TrFormat(v, t->replace ? "正在更新「%s」…" : "正在安装「%s」…", t->display_name),
        std::move(o));
  }
}

void ApplyPluginInstall(LiveState& live, const std::optional<std::vector<api::PluginInfo>>& list,
                        const api::PluginInfo& installed) {
  if (installed.id.empty()) return;
  std::vector<api::PluginInfo>& plugins = live.external_plugins;
  if (!list) {
    for (api::PluginInfo& p : plugins) {
      if (p.id == installed.id) {
        p = installed;
        return;
      }
    }
    plugins.push_back(installed);
    return;
  }
  const std::string key = CatalogueKey(installed);
  std::erase_if(plugins, [&](const api::PluginInfo& p) { return CatalogueKey(p) == key; });
  for (const api::PluginInfo& p : *list) {
    if (CatalogueKey(p) == key) plugins.push_back(p);
  }
  std::stable_sort(plugins.begin(), plugins.end(),
                   [](const api::PluginInfo& a, const api::PluginInfo& b) { return a.id < b.id; });
}

InstallOutcome InstallOutcomeFor(const ViewState& v, const api::PluginInfo& installed,
                                 const api::PluginInstallRequest& request, std::string_view name) {
  if (installed.needs_settings) {
    return {std::string(name) + " · " + Tr(v, "需要配置"), "information"};
  }
  std::string_view key;
  if (request.replace && installed.restart_required) {
    key = "已更新「%s」，请重启桌面端生效。";
  } else if (request.replace) {
    key = "已更新「%s」。";
  } else if (request.enable) {
    key = "已安装并启用「%s」，请重启桌面端生效。";
  } else if (!installed.live_start) {
    key = "已安装「%s」，点击「启用」后重启生效。";
  } else {
    key = "已安装「%s」。";
  }
  return {TrFormat(v, key, name), "success"};
}

bool MarketplaceUpdateAvailable(const api::MarketplaceEntry& entry,
                                const api::PluginInfo* installed) {
  return installed && !entry.id.empty() && !entry.version.empty() && !installed->version.empty() &&
         installed->version != entry.version && installed->source != "local";
}

int PluginUpdateCount(const ViewState& v) {
  if (!v.live) return 0;
  // By ID, the first of a name as InstalledExternalPlugin finds it: a catalogue may be long.
  std::unordered_map<std::string_view, const api::PluginInfo*> installed;
  for (const api::PluginInfo& p : v.live->external_plugins) installed.emplace(p.id, &p);
  int n = 0;
  for (const api::MarketplaceEntry& e : v.live->marketplace.plugins) {
    auto it = installed.find(e.id);
    if (it != installed.end() && MarketplaceUpdateAvailable(e, it->second)) ++n;
  }
  return n;
}

api::PluginInstallRequest EntryInstallRequest(const api::MarketplaceEntry& entry, bool replace) {
  return {.repository = entry.repository,
          .ref = entry.ref,
          .path = entry.path,
          .build = entry.build_fallback,
          .replace = replace};
}

void UpdateAllMarketplacePlugins(ViewState& v, const PluginsEnv& env) {
  if (!v.live) return;
  // Starting a task changes no catalogue, but copy the list so the loop never sees it move.
  std::vector<api::MarketplaceEntry> entries = v.live->marketplace.plugins;
  for (const api::MarketplaceEntry& e : entries) {
    const api::PluginInfo* p = InstalledExternalPlugin(v, e.id);
    if (!MarketplaceUpdateAvailable(e, p)) continue;
    InstallMarketplacePlugin(v, env, PluginDisplay(v, *p).name, e.id, EntryInstallRequest(e, true));
  }
}

bool PluginConfigurable(const api::PluginInfo& p) {
  return p.has_settings || p.needs_settings || Has(p.capabilities, "sync_backend");
}

void OpenPluginSettings(ViewState& v, PluginsModel& m, std::string_view id) {
  v.commands.RunIfHandled<cmd::EndDeviceTask>(v);
  v.commands.RunIfHandled<cmd::CloseHistoryDialogs>(v);
  v.page = "plugins";
  m.page = PageState{};
  m.page.id = std::string(id);
}

}  // namespace zuvi::desktopui::plugins

namespace zuvi::desktopui::plugins {

std::shared_ptr<PluginsModel> NewPluginsModel() {
  auto m = std::make_shared<PluginsModel>();
  m->self = m;
  return m;
}

}  // namespace zuvi::desktopui::plugins
