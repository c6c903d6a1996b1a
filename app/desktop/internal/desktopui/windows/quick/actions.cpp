#include "app/desktop/internal/desktopui/windows/quick/actions.h"

#include <algorithm>
#include <iterator>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/keyboard/strokes.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/live/live_mutations.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/windows/quick/filters.h"
#include "app/desktop/internal/desktopui/windows/quick/merge.h"
#include "app/desktop/internal/desktopui/windows/quick/multi.h"
#include "app/desktop/internal/desktopui/windows/quick/navigation.h"
#include "app/desktop/internal/desktopui/workspaces/history/favorite.h"
#include "app/desktop/internal/desktopui/workspaces/history/itemmenu/item_menu.h"
#include "app/desktop/internal/quickpanel/controller.h"

namespace zuvi::desktopui::quickpanel {
namespace {

using ::zuvi::quickpanel::Controller;

// Where plugins place the actions this menu offers, and the prefix of their menu IDs.
constexpr std::string_view kQuickPanelPlacement = "quick_panel";
constexpr std::string_view kPluginActionPrefix = "action:";

Controller* System(const PanelState& s) { return s.live ? s.live->system.get() : nullptr; }

bool LiveBusy(const PanelState& s) { return s.live && s.live->view().live->busy; }

bool CanAct(const PanelState& s) {
  const Controller* c = System(s);
  return Active(s) != nullptr && !LiveBusy(s) && (c == nullptr || !c->Busy());
}

bool CanPaste(const PanelState& s) {
  const Controller* c = System(s);
  return CanAct(s) && c != nullptr && c->CanPaste();
}

bool TextKind(std::string_view kind) { return kind == "文本" || kind == "富文本"; }

// The plugin actions placed in the panel that accept the entry's kind, in the service's order.
// Their labels come translated; translating them again when drawn leaves them as they are.
std::vector<PanelAction> PluginActions(const PanelState& s, const PanelEntry* e, bool act) {
  std::vector<PanelAction> out;
  if (!s.live || !e) return out;
  for (desktopkit::MenuEntry& m : itemmenu::HistoryActionsFor(
           s.live->view(), e->id, kPluginActionPrefix, {kQuickPanelPlacement})) {
    out.push_back({std::move(m.ID), std::move(m.Label), "", act});
  }
  return out;
}

void RunPluginAction(PanelState& s, const PanelEntry& e, std::string_view key) {
  if (!s.live || LiveBusy(s)) return;
  s.paste_failure.clear();
  RunHistoryAction(s.live->view(), e.id, std::string(key));
  s.plugin_action_running = s.live->view().live->action_running;
}

std::string StackDisplayMode(const PanelState& s) {
  if (!s.live) return "cursor";
  return s.live->view().live->config.config.desktop.stack.DisplayModeOrDefault();
}

}  // namespace

std::string FavoritesToggleTooltip(const PanelState& s) {
  desktopkeys::Overrides none;
  const std::string keys =
      keyboard::ShortcutHint(s.live ? s.live->view().live->config.config.desktop.shortcuts : none,
                             "quickPanel.favoritesFilter");
  const std::string label = Tr(s, "仅看已收藏");
  return keys.empty() ? label : label + " (" + keys + ")";
}

std::vector<PanelAction> Actions(const PanelState& s) {
  std::string p = CommandLabel(s);
  const Controller* c = System(s);
  if (!InMultiSelect(s)) {
    const PanelEntry* e = Active(s);
    bool act = CanAct(s), paste = CanPaste(s);
    desktopkeys::Overrides none;
    const desktopkeys::Overrides& keys =
        s.live ? s.live->view().live->config.config.desktop.shortcuts : none;
    std::vector<PanelAction> list = {
        {"paste", "粘贴到原应用", "⏎", paste},
        {"plain", "纯文本粘贴", "⇧⏎", paste && e && TextKind(e->kind)},
        {"keep", "粘贴并保持面板", p + "⏎", paste},
        {"copy", "复制到剪贴板", p + "C", act},
        {"enter_multi", "进入多选模式", "Space", !LiveBusy(s)},
        {"favorite", e && e->favorite ? "取消收藏" : "收藏",
         keyboard::ShortcutHint(keys, "quickPanel.favorite"), act},
        {"delete", "删除", p + "⇧⌫", act},
        {"main", "打开主窗口", p + "⇧O", true},
        {"settings", "设置…", p + ",", true},
    };
    std::ranges::move(PluginActions(s, e, act), std::back_inserter(list));
    return list;
  }
  bool idle = !ShowMergeBusy(s);
  bool eligible = CanMerge(s) && MergeEligibility(s).empty();
  size_t picked = s.multi_ids.size();
  return {
      {"merge_paste", "合并并粘贴", "⏎", eligible && idle && c && c->CanPaste()},
      {"merge_copy", "合并并复制", p + "C", eligible && idle},
      {"start_stack", "悬浮", "⇧⏎", idle},
      {"toggle_stack_mode",
       StackDisplayMode(s) == "cue" ? "悬浮形态：切换到跟随光标" : "悬浮形态：切换到底部固定胶囊",
       "", idle},
      {"reverse_multi", "反转已选顺序", "", picked >= 2 && idle},
      {"clear_multi", "清空已选条目", "Esc", picked >= 1 && idle},
      {"exit_multi", "退出多选模式", "", idle},
  };
}

void OpenActions(PanelState& s) {
  if (s.focus_input) s.focus_input();
  if (!InMultiSelect(s) && !Active(s)) return;
  if (s.query_due != 0) return;
  if (!s.menu.empty()) {
    s.menu.clear();
    SchedulePreview(s);
  } else {
    s.menu = "main";
    s.expanded = true;
    s.preview_due = 0;
    std::vector<PanelAction> list = Actions(s);
    auto it = std::ranges::find_if(list, &PanelAction::enabled);
    s.cursor = it == list.end() ? 0 : static_cast<int>(it - list.begin());
  }
  Update(s);
}

void RunAction(PanelState& s, std::string_view id) {
  if (id == "enter_multi") {
    EnterMultiSelect(s);
    return;
  }
  if (id == "merge_paste" || id == "merge_copy") {
    s.menu.clear();
    MergeAndApply(s, id == "merge_paste", false);
    return;
  }
  if (id == "exit_multi" || id == "start_stack" || id == "clear_multi" || id == "reverse_multi" ||
      id == "toggle_stack_mode") {
    s.menu.clear();
    if (id == "toggle_stack_mode") ToggleStackDisplayMode(s);
    if (id == "exit_multi") ExitMultiSelect(s);
    if (id == "start_stack") StartFloatingStack(s);
    if (id == "clear_multi") ClearMultiSelection(s);
    if (id == "reverse_multi") ReverseMultiSelect(s);
    return;
  }
  LiveAction(s, id);
}

void LiveAction(PanelState& s, std::string_view id) {
  if (id == "main" || id == "settings") {
    Host(s, id);
    return;
  }
  const PanelEntry* e = Active(s);
  Controller* c = System(s);
  if (!e || (c && c->Busy())) return;
  std::string entry_id = e->id;
  if (id == "delete" && s.live) DeleteLiveEntries(s.live->view(), {entry_id});
  if (id == "favorite" && s.live) history::ToggleFavorites(s.live->view(), {entry_id});
  if (id == "copy") Restore(s, false, false, false);
  if (id == "paste") Restore(s, true, false, false);
  if (id == "plain") Restore(s, true, true, false);
  if (id == "keep") Restore(s, true, false, true);
  if (id.starts_with(kPluginActionPrefix))
    RunPluginAction(s, *e, id.substr(kPluginActionPrefix.size()));
  s.menu.clear();
  Update(s);
}

void FollowPluginAction(PanelState& s) {
  if (!s.plugin_action_running || !s.live) return;
  ViewState& v = s.live->view();
  if (v.live->action_running) return;
  s.plugin_action_running = false;
  std::string result = "succeeded", reason = "none";
  for (const vadorir::ToastStore::Record& t : v.toasts.items()) {
    if (t.id != kActionRunToast) continue;
    if (t.options.Status == "error" || t.options.Status == "warning") {
      // A warning is a result that could not be put on the clipboard.
      result = "failed";
      reason = t.options.Status == "error" ? "internal" : "clipboard";
      s.paste_failure = t.options.Description.empty()
                            ? t.title
                            : TrFormat(v, "%s：%s", {t.title, t.options.Description});
    }
  }
  if (Controller* c = System(s)) c->ReportPluginAction(result, reason);
  // The panel draws no toasts: the outcome is shown in its failure line or not at all.
  v.toasts.Dismiss(kActionRunToast);
  Update(s);
}

void Restore(PanelState& s, bool paste, bool plain, bool keep_open) {
  const PanelEntry* e = Active(s);
  Controller* c = System(s);
  if (LiveBusy(s) || !e || s.query_due != 0 || c == nullptr) return;
  if (plain && !TextKind(e->kind)) return;
  s.paste_failure.clear();
  s.acted = true;
  // The controller reports a refusal through its message and callbacks.
  (void)c->Start(e->id, plain, paste, keep_open);
  s.menu.clear();
  Update(s);
}

void Host(PanelState& s, std::string_view route) {
  if (Controller* c = System(s)) c->Dismiss(false);
  if (s.live && s.live->root) s.live->root(route);
  s.visible = false;
  Update(s);
}

void Escape(PanelState& s) {
  if (!s.menu.empty()) {
    s.menu.clear();
    SchedulePreview(s);
  } else if (!Suggestions(s).empty()) {
    s.suggest_open = false;
    s.suggest_focused = false;
  } else if (HasActiveFilter(s)) {
    Clear(s);
  } else if (!s.multi_ids.empty()) {
    ClearMultiSelection(s);
  } else if (s.multi_mode) {
    ExitMultiSelect(s);
  } else {
    InvalidateMerge(s);
    if (Controller* c = System(s)) c->Dismiss(true);
    s.visible = false;
  }
  Update(s);
}

}  // namespace zuvi::desktopui::quickpanel
