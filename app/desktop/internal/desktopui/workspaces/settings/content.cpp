#include "app/desktop/internal/desktopkit/indicator.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live_mutations.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/settings/backup.h"
#include "app/desktop/internal/desktopui/workspaces/settings/pages.h"
#include "app/desktop/internal/desktopui/workspaces/settings/sections.h"
#include "app/desktop/internal/desktopui/workspaces/settings/state.h"

namespace zuvi::desktopui::settings {
namespace {

void DrawHook(const PageHook& hook, PageFrame& f) {
  if (hook.draw) hook.draw(f);
}

void Unavailable(PageFrame& f) {
  desktopkit::ContentUnavailable(f.kit, f.ui, "", Tr(f.v, "此设置暂不可用"),
                                 Tr(f.v, "当前版本尚不支持此设置。"));
}

void DrawPage(PageFrame& f, std::string_view id, const SettingsHooks& hooks,
              const PageStates& states) {
  if (id == "general") return GeneralPage(f, hooks, states.cli);
  if (id == "appearance") return AppearancePage(f);
  if (id == "quickPanel") {
    QuickPanelPage(f, hooks, *states.stack_preview);
    return DrawHook(hooks.shortcut_permission, f);
  }
  if (id == "sync") return SyncPage(f, hooks);
  if (id == "storage") {
    DrawHook(hooks.storage_budget, f);
    RetentionGroup(f, hooks);
    BackupGroup(f, hooks.backup, states.backup);
    return DrawHook(hooks.storage_data, f);
  }
  for (const SectionSpec& s : SectionTable()) {
    for (const ItemSpec& it : s.items) {
      if (it.id != id || !it.hooked || !ItemListed(it, hooks)) continue;
      return hooks.pages.find(id)->second.draw(f);
    }
  }
  Unavailable(f);
}

}  // namespace

void LiveSettingsContent(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit, bool dark,
                         const SettingsHooks& hooks, const PageStates& states) {
  if (!v.live || !v.live->loaded) {
    kit.Text(ui, Tr(v, "正在读取设置…"),
             {.Kind = desktopkit::TextBody, .Tone = desktopkit::TextSecondary});
    return;
  }
  // The working copy: a value copy, so the pages never touch the live configuration (the
  // excluded-tag list included).
  config::Config cfg = v.live->config.config;
  bool changed = false;
  PageFrame f{ui, v, kit, dark, cfg, changed};
  DrawPage(f, EffectiveSelection(Pages(v).sections.Value), hooks, states);
  if (changed) SaveLiveConfig(v, cfg);
}

}  // namespace zuvi::desktopui::settings
