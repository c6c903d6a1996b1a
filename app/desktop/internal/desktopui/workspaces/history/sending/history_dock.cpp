#include "app/desktop/internal/desktopui/workspaces/history/sending/history_dock.h"

#include <string>
#include <utility>

#include "app/desktop/internal/desktopkit/actionbar.h"
#include "app/desktop/internal/desktopui/commands.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/entry.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/live/live_mutations.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/history/favorite.h"
#include "app/desktop/internal/desktopui/workspaces/history/sending/dock.h"
#include "app/desktop/internal/desktopui/workspaces/history/sending/dock_state.h"
#include "app/desktop/internal/desktopui/workspaces/history/sending/send.h"

namespace zuvi::desktopui::sending {
namespace {

void PickMenuRow(ViewState& v, const Entry& entry, const std::string& id) {
  constexpr std::string_view kActionPrefix = "action:";
  if (id.starts_with(kActionPrefix)) {
    if (v.live->busy) return;
    RunHistoryAction(v, entry.id, id.substr(kActionPrefix.size()));
  } else if (id == "tags") {
    v.commands.Run<cmd::OpenTagManager>(v);
  } else if (id == "delete") {
    AskToDeleteEntries(v, {entry.id});
  }
}

}  // namespace

std::vector<desktopkit::MenuEntry> DockMoreMenu(const ViewState& v, const Entry& entry,
                                                const DockHooks& hooks) {
  std::vector<desktopkit::MenuEntry> menu;
  if (hooks.plugin_actions) menu = hooks.plugin_actions(v, entry);
  if (!menu.empty()) {
    desktopkit::MenuEntry sep = desktopkit::MenuSeparator();
    sep.ID = "dock-act-sep";
    menu.push_back(std::move(sep));
  }
  menu.push_back({.ID = "tags", .Label = Tr(v, "管理标签"), .Icon = "tag"});
  menu.push_back({.ID = "delete", .Label = Tr(v, "删除"), .Icon = "delete", .Destructive = true});
  return menu;
}

void HistoryDock(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit, const Entry* entry,
                 const DockHooks& hooks) {
  if (!entry || !v.live) return;
  LiveState& live = *v.live;
  int64_t now = live.Now();
  const SendDockState& dock = SendDock(std::as_const(v));
  bool copied = dock.copied_id == entry->id && now < dock.copied_until;
  if (copied) ui.RequestFrameAfter(dock.copied_until - now + kCopiedRedrawSlackMs);

  std::vector<desktopkit::ActionDockTarget> targets = DockTargets(v);
  for (desktopkit::ActionDockTarget& t : targets) t.LinkTag = Tr(v, t.LinkTag);
  bool busy = ShowBusy(live);
  desktopkit::ActionDockProps props{
      .Floating = true,
      .CopyLabel = Tr(v, "复制"),
      .CopiedLabel = Tr(v, "已复制"),
      .CopyShortcut = "↩",
      .Copied = copied,
      .SendLabel = Tr(v, "发送到…"),
      .QuickSendPrefix = Tr(v, "发给 "),
      .AllDevicesLabel = Tr(v, "所有设备"),
      .OnlineLabel = Tr(v, "在线设备"),
      .OfflineLabel = Tr(v, "离线设备"),
      .RecentLabel = Tr(v, "最近"),
      .CloseLabel = Tr(v, "关闭"),
      .LastTargetID = SendDock(v).last_target,
      .Targets = std::move(targets),
      .SendDisabled = live.send.running(),
      .PickerOpen = &SendDock(v).picker_open,
      .ShowPin = true,
      .Pinned = entry->pinned,
      .PinLabel = Tr(v, entry->pinned ? "取消收藏" : "收藏"),
      .PinDisabled = busy,
      .MoreLabel = Tr(v, "更多动作"),
      .MoreIcon = "more",
      .MoreMenu = DockMoreMenu(v, *entry, hooks),
      .MoreDisabled = busy,
      .Transfer = ActionDockTransfer(v, entry->id),
  };
  Entry shown = *entry;  // the answers below may change the list the entry lives in
  desktopkit::ActionDockResult r = desktopkit::ActionDock(kit, ui, props);

  if (r.CopyClicked) UseEntry(v);
  if (!r.SendTo.empty()) {
    if (r.SendTo != "all") SendDock(v).last_target = r.SendTo;
    SendTo(v, r.SendTo);
  }
  if (r.PinToggled) history::TogglePin(v);
  if (r.CancelClicked) CancelWindowSend(v);
  if (!r.MoreAction.empty()) PickMenuRow(v, shown, r.MoreAction);
}

void ToggleDockPicker(ViewState& v) { SendDock(v).picker_open = !SendDock(v).picker_open; }
void CloseDockPicker(ViewState& v) { SendDock(v).picker_open = false; }
bool DockPickerOpen(const ViewState& v) { return SendDock(v).picker_open; }

void InstallDockCommands(ViewState& v) {
  v.commands.Handle<cmd::EntryCopied>([](ViewState& view, std::string_view id) {
    if (!view.live) return;
    SendDockState& dock = SendDock(view);
    dock.copied_id = std::string(id);
    dock.copied_until = view.live->Now() + kDockCopiedMs;
  });
}

}  // namespace zuvi::desktopui::sending
